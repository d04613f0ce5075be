// The desktop player's main window on GTK 3: the playlist, the transport, the channel toggles
// and the menus, over the window-independent logic of desktop/ (playlist, playback engine,
// channel toggles, MPRIS properties).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "desktop/playback_engine.h"
#include "desktop/playlist.h"

namespace desktop {

// What the window gets from the player.
struct window_services {
  playlist::info_reader read_info;
  playlist::track_filter is_track;
  track_opener* opener = nullptr;
  sound_output* output = nullptr;  // nullptr: no audio device
  std::string output_error;        // why there is none
  std::function<void(float)> set_volume;
  bool endless = false;  // the settings' endless play: tracks have no end

  // All fields of a track, names and values: its tags, then the technical fields (the
  // libraries of its chain among them). Throws std::exception with the reader's message.
  std::function<std::vector<std::pair<std::string, std::string>>(const std::string&)> read_tags;
  // The preferences page over the window (a GtkWindow*), until closed.
  std::function<void(void* parent)> preferences;
  // The Edit length dialog over the tracks; the paths that failed, with their errors.
  std::function<std::vector<std::pair<std::string, std::string>>(const std::vector<std::string>&)>
      edit_length;
  // The command line that runs this player's own commands (render, tag --replaygain) for the
  // window's jobs: the executable and its common options.
  std::vector<std::string> self_command;
};

// Opens the window with `files` (files, folders or M3U playlists; none: the playlist of the
// last run) and runs until it is closed. Returns the exit status.
int run_main_window(window_services& services, const std::vector<std::string>& files);

}  // namespace desktop
