// Playlist model, M3U reading and writing.
#include "desktop/playlist.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace desktop {
namespace fs = std::filesystem;

// Keeps the ordered list of tracks and turns it into M3U text and back. Files, folder contents and
// M3U lines all become entries through make_entry, which stores the reader's message instead of
// failing, so an unreadable track still gets a row. Rows shift as entries are inserted, removed or
// moved; code that must follow a track holds its id and asks row_of for the current row. Nothing
// here locks, so calls that change the list must not overlap with others.
playlist::playlist(info_reader reader, track_filter is_track)
    : reader_(std::move(reader)), is_track_(std::move(is_track)) {}

std::optional<size_t> playlist::row_of(uint64_t id) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].id == id) return i;
  }
  return std::nullopt;
}

// The id is used up even when the reader throws. The info then keeps its defaults, so the number
// stays LONG_MAX and the entry sorts behind numbered tracks.
playlist_entry playlist::make_entry(const std::string& path) {
  playlist_entry e;
  e.id = next_id_++;
  e.path = path;
  try {
    e.info = reader_(path);
  } catch (const std::exception& ex) {
    e.error = ex.what();
  }
  return e;
}

size_t playlist::add(const std::vector<std::string>& paths, size_t row) {
  // The default SIZE_MAX becomes the end of the list. The row then advances past each insertion,
  // so the paths keep the order given.
  row = std::min(row, entries_.size());
  const size_t before = entries_.size();
  for (const std::string& path : paths) {
    std::error_code ec;
    // A path that does not exist is not a directory either, so it is listed like a file, with any
    // error the reader throws.
    if (!fs::is_directory(path, ec)) {
      entries_.insert(entries_.begin() + std::ptrdiff_t(row++), make_entry(path));
      continue;
    }
    // Gathered apart from the list, so that a folder that cannot be opened adds nothing and the
    // sort touches only this folder's tracks.
    std::vector<playlist_entry> found;
    fs::directory_iterator it(path, ec), end;
    if (ec) throw std::runtime_error(path + ": " + ec.message());
    for (; it != end; it.increment(ec)) {
      if (ec) throw std::runtime_error(path + ": " + ec.message());
      if (!it->is_regular_file(ec) || !is_track_(it->path().string())) continue;
      found.push_back(make_entry(it->path().string()));
    }
    std::sort(found.begin(), found.end(), [](const playlist_entry& a, const playlist_entry& b) {
      // Compared as numbers: tracks 10, none and 2 come out as 2, 10, none, since none is
      // LONG_MAX.
      if (a.info.number != b.info.number) return a.info.number < b.info.number;
      return fs::path(a.path).filename() < fs::path(b.path).filename();
    });
    for (auto& e : found) entries_.insert(entries_.begin() + std::ptrdiff_t(row++), std::move(e));
  }
  return entries_.size() - before;
}

void playlist::remove(std::vector<size_t> rows) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  // From the highest row down, so that an erasure does not shift the rows still to go: {3, 1, 3}
  // is reduced to 1, 3, and row 3 goes before row 1.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (*it < entries_.size()) entries_.erase(entries_.begin() + std::ptrdiff_t(*it));
  }
}

void playlist::move(size_t from, size_t to) {
  if (from >= entries_.size() || to >= entries_.size() || from == to) return;
  playlist_entry e = std::move(entries_[from]);
  entries_.erase(entries_.begin() + std::ptrdiff_t(from));
  // The target counts in the shortened list: moving 0 to 2 in A B C D leaves B C D, then gives B C
  // A D.
  entries_.insert(entries_.begin() + std::ptrdiff_t(to), std::move(e));
}

void playlist::clear() { entries_.clear(); }

void playlist::set_error(uint64_t id, const std::string& error) {
  if (auto row = row_of(id)) entries_[*row].error = error;
}

// Borrows make_entry for its error handling and copies only info and error, so a failed read also
// resets the shown fields to their defaults.
void playlist::reread(size_t row) {
  if (row >= entries_.size()) return;
  playlist_entry fresh = make_entry(entries_[row].path);
  --next_id_;  // the entry keeps its id
  entries_[row].info = fresh.info;
  entries_[row].error = fresh.error;
}

std::string playlist::to_m3u() const {
  std::string out = "#EXTM3U\n";
  for (const playlist_entry& e : entries_) {
    const track_info& i = e.info;
    std::string name = i.title.empty() ? fs::path(e.path).stem().string() : i.title;
    if (!i.artist.empty()) name = i.artist + " - " + name;
    // A length of 0 is written as -1; 83.5 seconds is rounded to 84.
    long seconds = i.length > 0 ? std::lround(i.length) : -1;
    out += "#EXTINF:" + std::to_string(seconds) + "," + name + "\n";
    std::error_code ec;
    fs::path absolute = fs::absolute(e.path, ec);
    out += (ec ? e.path : absolute.lexically_normal().string()) + "\n";
  }
  return out;
}

namespace {

// %XX escapes of a file:// URI.
std::string uri_to_path(const std::string& uri) {
  // Skips the seven characters of the scheme, which the caller has already matched.
  std::string rest = uri.substr(7);
  // file://host/path: only the local host is ours.
  if (!rest.empty() && rest[0] != '/') {
    size_t slash = rest.find('/');
    rest = slash == std::string::npos ? "" : rest.substr(slash);
  }
  std::string out;
  for (size_t i = 0; i < rest.size(); ++i) {
    // A percent sign without two hex digits after it is copied as it stands. The casts matter
    // because isxdigit is undefined for negative char values.
    if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit((unsigned char)rest[i + 1]) &&
        std::isxdigit((unsigned char)rest[i + 2])) {
      out += char(std::strtol(rest.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += rest[i];
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> parse_m3u(const std::string& text, const std::string& base_dir) {
  std::vector<std::string> paths;
  std::istringstream in(text);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    // The byte order mark has to go before the test for '#', or a marked #EXTM3U line would be
    // taken for a path.
    if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    first = false;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.pop_back();
    }
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    line.erase(0, start);
    if (line.compare(0, 7, "file://") == 0) {
      paths.push_back(uri_to_path(line));
    } else if (line[0] == '/') {
      paths.push_back(line);
    } else {
      // With base /music/lists, the line ../a.gsf becomes /music/a.gsf.
      paths.push_back((fs::path(base_dir) / line).lexically_normal().string());
    }
  }
  return paths;
}

void playlist::load_m3u(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::string> paths = parse_m3u(text.str(), fs::path(file).parent_path().string());
  // Cleared only after the file was read and parsed, so a file that cannot be opened leaves the
  // list alone. next_id_ runs on, so old ids match no new entry.
  entries_.clear();
  // Listed as the file lists them: a folder named in a playlist is not expanded.
  for (const std::string& p : paths) entries_.push_back(make_entry(p));
}

void playlist::save_m3u(const std::string& file) const {
  std::error_code ec;
  fs::path target(file);
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  // Beside the target, so that the rename stays within one file system; the process id keeps two
  // running players off each other's temporary file.
  std::string temporary = file + ".part-" + std::to_string(getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << to_m3u();
    // Flushed before the test, so that a write failure still sitting in the buffer shows up while
    // the old playlist is untouched.
    out.flush();
    if (!out) {
      out.close();
      fs::remove(temporary, ec);
      throw std::runtime_error("cannot write " + file);
    }
  }
  fs::rename(temporary, target, ec);
  if (ec) {
    fs::remove(temporary, ec);
    throw std::runtime_error("cannot write " + file + ": " + ec.message());
  }
}

std::string saved_playlist_path() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is passed over, like an empty one, and HOME decides.
  if (state && *state == '/') return std::string(state) + "/rivelant/playlist.m3u";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.local/state/rivelant/playlist.m3u";
  return "";
}

}  // namespace desktop
