// Naming the cause of a track's failure.
#include "player/track_errors.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "psf/psf.h"

namespace player {
namespace {

namespace fs = std::filesystem;

// Turns a failed open into a message that names the cause. explain_failure() tries the quick
// checks of file_problem() first, then looks for absent libraries, and falls back on the decoder's
// own text when both find nothing. The library search is a recursion in find_missing(), with
// collect_libraries() gathering the names from one file at a time.
constexpr int gsf_version = 0x22;
// Deeper chains than this are not followed: the decoder refuses them anyway.
constexpr int max_chain_depth = 10;

// The prefix test takes _lib, _lib2 and so on in either case. The value is copied because the
// reader frees its tags before it returns.
int collect_libraries(void* context, const char* name, const char* value) {
  if (strncasecmp(name, "_lib", 4) == 0 && value && *value) {
    static_cast<std::vector<std::string>*>(context)->push_back(value);
  }
  return 0;
}

void find_missing(const fs::path& file, int depth, std::set<std::string>& seen,
                  std::vector<missing_library>& missing) {
  std::vector<std::string> names;
  // Without a program callback the reader gives this one file's tags and follows no library, hence
  // the recursion below. A file it cannot read adds nothing.
  if (psf_open_chain(file.c_str(), &psf_stdio_io, 0, nullptr, nullptr, collect_libraries, &names) <
      0) {
    return;
  }
  const fs::path folder = file.parent_path();
  for (const std::string& name : names) {
    const fs::path library = folder / name;
    std::error_code ec;
    if (!fs::is_regular_file(library, ec)) {
      missing.push_back({name, folder.empty() ? "." : folder.string()});
    } else if (depth < max_chain_depth && seen.insert(fs::weakly_canonical(library, ec)).second) {
      // Reached once per canonical path, so libraries that name each other end the walk.
      find_missing(library, depth + 1, seen, missing);
    }
  }
}

}  // namespace

std::string file_problem(const std::string& path) {
  std::error_code ec;
  // Checked before fopen, which on Linux opens a directory for reading without complaint.
  fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return "not found";
  if (status.type() == fs::file_type::directory) return "is a directory";
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::strerror(errno);
  unsigned char head[4] = {};
  size_t n = std::fread(head, 1, 4, f);
  std::fclose(f);
  if (n < 4 || std::memcmp(head, "PSF", 3) != 0 || head[3] != gsf_version) return "Not a GSF file";
  return {};
}

std::vector<missing_library> missing_libraries(const std::string& path) {
  std::vector<missing_library> missing;
  std::set<std::string> seen;
  find_missing(path, 0, seen, missing);
  return missing;
}

std::string missing_library_text(const std::string& path) {
  return missing_library_text(missing_libraries(path));
}

std::string missing_library_text(const std::vector<missing_library>& missing) {
  std::string text;
  for (const missing_library& m : missing) {
    // Two entries read "missing library a (looked in .); missing library b (looked in .)".
    text += (text.empty() ? "" : "; ") +
            ("missing library " + m.name + " (looked in " + m.folder + ")");
  }
  return text;
}

std::string explain_failure(const std::string& path, const std::string& what) {
  std::string problem = file_problem(path);
  if (!problem.empty()) return problem;
  std::string libraries = missing_library_text(path);
  return libraries.empty() ? what : libraries;
}

}  // namespace player
