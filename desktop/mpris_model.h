// What the player shows on D-Bus as an MPRIS 2 media player (org.mpris.MediaPlayer2.rivelant):
// the Player interface's properties taken from the playback and the playlist, which of them
// changed (for PropertiesChanged), and the rules of Seek and SetPosition. No D-Bus here: the
// window's D-Bus service turns these into messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/playback_engine.h"
#include "desktop/playlist.h"

namespace desktop {

struct mpris_properties {
  std::string playback_status = "Stopped";  // "Playing", "Paused", "Stopped"
  // Metadata of the current track; track_id is the NoTrack path without one.
  std::string track_id = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
  std::string url, title, album, artist;
  long track_number = 0;  // 0: none
  int64_t length_us = 0;  // 0: none (endless play or no length)
  double volume = 1.0;
  bool can_go_next = false, can_go_previous = false, can_play = false, can_pause = false,
       can_seek = false;

  bool operator==(const mpris_properties&) const = default;
};

// The properties for the playback state, the entry heard (or the one that would play), whether
// the tracks have an end (endless play off) and the volume.
mpris_properties mpris_properties_for(playback_state state, const playlist& list,
                                      std::optional<uint64_t> current, bool endless, double volume);

// The names of the properties that differ ("PlaybackStatus", "Metadata", "Volume", "CanGoNext",
// "CanGoPrevious", "CanPlay", "CanPause", "CanSeek").
std::vector<std::string> mpris_changed(const mpris_properties& before,
                                       const mpris_properties& after);

// The object path of a playlist entry's track, and back.
std::string mpris_track_path(uint64_t id);
std::optional<uint64_t> mpris_track_from_path(const std::string& path);

// Seek(offset): where to go, or nullopt for the next track (a target past the end); a target
// before the start is the start. `length` 0: the track has no end.
std::optional<double> mpris_seek_target(double position, int64_t offset_us, double length);
// SetPosition(track, position): the seconds to seek to, or nullopt when the call is to be
// ignored (another track, a position outside the track).
std::optional<double> mpris_set_position(uint64_t current, const std::string& track_path,
                                         int64_t position_us, double length);

}  // namespace desktop
