// The demo album as the build lays it out, for the tests and benchmarks that play it.
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace testing_support {

// The paths of the album's tracks in album order, from its songs.txt; empty when the album in
// `album_dir` was not built.
inline std::vector<std::string> albumTracks(const std::string& album_dir) {
  std::ifstream list(album_dir + "/songs.txt");
  std::vector<std::string> tracks;
  for (std::string line; std::getline(list, line);)
    if (!line.empty()) tracks.push_back(album_dir + "/" + line);
  return tracks;
}

}  // namespace testing_support
