// MPRIS 2 properties and rules.
#include "desktop/mpris_model.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace desktop {

namespace {
// Turns the playback state and the playlist into one plain snapshot of MPRIS properties and
// compares two snapshots to name what changed. Entry ids go out as object paths and come back
// through the reverse parser, with which mpris_set_position drops calls meant for another track.
// The functions keep no state between calls; D-Bus times are microseconds, while the playback
// positions are seconds.
constexpr const char* track_prefix = "/org/rivelant/track/";

// file:// URI of an absolute path, reserved bytes escaped.
std::string file_uri(const std::string& path) {
  std::error_code ec;
  std::string absolute = std::filesystem::absolute(path, ec).lexically_normal().string();
  if (ec) absolute = path;
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  // The bytes are taken unsigned, as isalnum and the index into hex need. A space, 0x20, becomes
  // %20, and each byte of a UTF-8 letter is escaped on its own.
  for (unsigned char c : absolute) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}
}  // namespace

mpris_properties mpris_properties_for(playback_state state, const playlist& list,
                                      std::optional<uint64_t> current, bool endless,
                                      double volume) {
  mpris_properties p;
  p.volume = volume;
  p.playback_status = state == playback_state::playing  ? "Playing"
                      : state == playback_state::paused ? "Paused"
                                                        : "Stopped";
  p.can_play = list.size() > 0;
  p.can_pause = state != playback_state::stopped;
  std::optional<size_t> row = current ? list.row_of(*current) : std::nullopt;
  // Without a listed entry the defaults stay: the NoTrack path and no next, previous or seek.
  if (!row) return p;
  const playlist_entry& e = list[*row];
  p.track_id = mpris_track_path(e.id);
  p.url = file_uri(e.path);
  p.title = e.info.title.empty() ? std::filesystem::path(e.path).stem().string() : e.info.title;
  p.album = e.info.game;
  p.artist = e.info.artist;
  // LONG_MAX counts as no track number and becomes 0.
  p.track_number = e.info.number == LONG_MAX ? 0 : e.info.number;
  p.length_us = endless ? 0 : int64_t(std::llround(e.info.length * 1e6));
  p.can_go_next = *row + 1 < list.size();
  p.can_go_previous = *row > 0;
  p.can_seek = state != playback_state::stopped;
  return p;
}

std::vector<std::string> mpris_changed(const mpris_properties& a, const mpris_properties& b) {
  std::vector<std::string> names;
  if (a.playback_status != b.playback_status) names.push_back("PlaybackStatus");
  if (a.track_id != b.track_id || a.url != b.url || a.title != b.title || a.album != b.album ||
      a.artist != b.artist || a.track_number != b.track_number || a.length_us != b.length_us) {
    names.push_back("Metadata");
  }
  if (a.volume != b.volume) names.push_back("Volume");
  if (a.can_go_next != b.can_go_next) names.push_back("CanGoNext");
  if (a.can_go_previous != b.can_go_previous) names.push_back("CanGoPrevious");
  if (a.can_play != b.can_play) names.push_back("CanPlay");
  if (a.can_pause != b.can_pause) names.push_back("CanPause");
  if (a.can_seek != b.can_seek) names.push_back("CanSeek");
  return names;
}

std::string mpris_track_path(uint64_t id) { return track_prefix + std::to_string(id); }

std::optional<uint64_t> mpris_track_from_path(const std::string& path) {
  const std::string prefix = track_prefix;
  if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size()) {
    return std::nullopt;
  }
  uint64_t id = 0;
  for (size_t i = prefix.size(); i < path.size(); ++i) {
    // Checked before the multiplication so that it cannot wrap: the largest id let through is
    // 1844674407370955160, and ten times that plus 9 still fits.
    if (path[i] < '0' || path[i] > '9' || id > UINT64_MAX / 10 - 1) return std::nullopt;
    id = id * 10 + uint64_t(path[i] - '0');
  }
  return id;
}

std::optional<double> mpris_seek_target(double position, int64_t offset_us, double length) {
  const double target = position + double(offset_us) / 1e6;
  // At 170 s of 180, an offset of 20 s gives nullopt; at 10 s, an offset of -15 s gives 0. Landing
  // exactly on the length counts as past the end.
  if (length > 0 && target >= length) return std::nullopt;
  return std::max(0.0, target);
}

std::optional<double> mpris_set_position(uint64_t current, const std::string& track_path,
                                         int64_t position_us, double length) {
  // A path that does not parse gives nullopt, which differs from every id, so the call is ignored.
  // Unlike in a seek, a position equal to the length is accepted.
  if (mpris_track_from_path(track_path) != current || position_us < 0) return std::nullopt;
  const double seconds = double(position_us) / 1e6;
  if (length > 0 && seconds > length) return std::nullopt;
  return seconds;
}

}  // namespace desktop
