// Line reader shared by the album tools: "#" comments, continuation lines that begin with
// white space, and "key=value" words.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace album {

struct source_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One logical line: its first line number and its text with continuations joined.
struct logical_line {
  int number;
  std::string text;
};

inline std::vector<logical_line> read_logical_lines(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw source_error(path + ": cannot open");
  std::vector<logical_line> lines;
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    number++;
    if (auto hash = raw.find('#'); hash != std::string::npos) raw.erase(hash);
    if (raw.find_first_not_of(" \t\r") == std::string::npos) continue;
    const bool continues = raw[0] == ' ' || raw[0] == '\t';
    if (continues && !lines.empty()) {
      lines.back().text += ' ' + raw;
    } else {
      lines.push_back({number, raw});
    }
  }
  return lines;
}

inline std::vector<std::string> split_words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// MIDI note number of a name such as "c4", "f#3" or "bb2" (c4 = 60); -1 when it is none.
inline int note_number(const std::string& name) {
  static const int base[7] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
  if (name.size() < 2 || name[0] < 'a' || name[0] > 'g') return -1;
  int note = base[name[0] - 'a'];
  size_t i = 1;
  if (name[i] == '#' || name[i] == '+') note++, i++;
  else if (name[i] == 'b' || name[i] == '-') note--, i++;
  if (i >= name.size()) return -1;
  char* end = nullptr;
  const long octave = std::strtol(name.c_str() + i, &end, 10);
  if (*end != 0 || octave < -1 || octave > 9) return -1;
  return int(12 * (octave + 1) + note);
}

}  // namespace album
