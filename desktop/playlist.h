// The desktop player's playlist: entries with stable ids and the fields the list shows, added
// from files and folders (a folder's tracks by track number, then by name), removed, moved and
// cleared; read from and written to M3U files. No toolkit here: the window shows this model.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

// What the list shows of a track. `number` is LONG_MAX when the track has none.
struct track_info {
  std::string title, game, artist;
  long number = LONG_MAX;
  double length = 0;  // length plus fade in seconds; 0 for none
};

struct playlist_entry {
  uint64_t id = 0;  // never reused within a run
  std::string path;
  track_info info;
  std::string error;  // why the track cannot be played; empty when it can (or is untried)
};

class playlist {
 public:
  // Reads a track's fields; throws std::exception with the reader's message for a file it cannot
  // read (the entry is listed all the same, with that message as its error).
  using info_reader = std::function<track_info(const std::string& path)>;
  // Whether a file in a folder is a track (files named one by one are always taken).
  using track_filter = std::function<bool(const std::string& path)>;

  playlist(info_reader reader, track_filter is_track);

  size_t size() const { return entries_.size(); }
  const playlist_entry& operator[](size_t row) const { return entries_[row]; }
  const std::vector<playlist_entry>& entries() const { return entries_; }
  std::optional<size_t> row_of(uint64_t id) const;

  // Files as they are and folders as their tracks (not descending into subfolders), inserted
  // before `row` (at the end by default). Returns the number of entries added. Throws
  // std::runtime_error for a folder that cannot be read; what came before it stays added.
  size_t add(const std::vector<std::string>& paths, size_t row = SIZE_MAX);
  // Removes the rows given (any order, repeats allowed).
  void remove(std::vector<size_t> rows);
  // Moves one row so that it ends up at `to` (both in range).
  void move(size_t from, size_t to);
  void clear();
  void set_error(uint64_t id, const std::string& error);
  // Reads the entry's fields again (after its tags were written); its error is cleared or
  // replaced by the reader's.
  void reread(size_t row);

  // The playlist as an extended M3U: absolute paths, #EXTINF with length and "artist - title".
  std::string to_m3u() const;
  // Replaces the entries with the tracks of an M3U file (paths relative to its folder, or
  // file:// URIs). Throws std::runtime_error when the file cannot be read.
  void load_m3u(const std::string& file);
  // Written under a temporary name and renamed into place. Throws std::runtime_error.
  void save_m3u(const std::string& file) const;

 private:
  playlist_entry make_entry(const std::string& path);

  info_reader reader_;
  track_filter is_track_;
  std::vector<playlist_entry> entries_;
  uint64_t next_id_ = 1;
};

// The paths an M3U text names, in order: comments and blank lines skipped, relative paths
// taken from `base_dir`, file:// URIs decoded.
std::vector<std::string> parse_m3u(const std::string& text, const std::string& base_dir);

// Where the playlist is kept between runs: $XDG_STATE_HOME/rivelant/playlist.m3u, by default
// ~/.local/state/rivelant/playlist.m3u. Empty when neither variable is set.
std::string saved_playlist_path();

}  // namespace desktop
