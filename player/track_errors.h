// Why a track cannot be played, in words that name the cause. The decoder's own messages are
// short ("Invalid GSF" for any chain that fails to load); every command that opens tracks
// (render, play, inspect, tag, detect, info) reports its failures through these, so a file
// that is not there, a text file named .gsf or a missing library reads the same in each.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "sdk/exceptions.h"

namespace player {

struct missing_library {
  std::string name;    // as the _lib tag gives it
  std::string folder;  // where it was looked for: the folder of the file that names it
};

// What is wrong with `path` that shows without decoding: "not found", "is a directory", a
// file that is no PSF file of the GSF kind ("Not a GSF file"), or an unreadable one. Empty when
// it looks like a GSF file.
std::string file_problem(const std::string& path);

// The libraries of the file's chain (its _lib tags, and those of the libraries found) whose
// files are not there.
std::vector<missing_library> missing_libraries(const std::string& path);

// "missing library NAME (looked in FOLDER)", one per library and joined by "; "; empty when
// every library is there.
std::string missing_library_text(const std::string& path);
std::string missing_library_text(const std::vector<missing_library>& missing);

// The message for a track that failed to open or decode with the decoder's message `what`:
// the cause when one can be named, else `what` itself.
std::string explain_failure(const std::string& path, const std::string& what);

// Opens a track with `open` (a decoder's construction, returned as it is); what it throws
// comes out as std::runtime_error with the cause named. An abort passes unchanged.
template <typename Open>
auto open_explained(const std::string& path, Open&& open) -> decltype(open()) {
  try {
    return open();
  } catch (const exception_aborted&) {
    throw;
  } catch (const std::exception& e) {
    throw std::runtime_error(explain_failure(path, e.what()));
  }
}

}  // namespace player
