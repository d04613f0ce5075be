// Loop detection over many tracks: rivelant detect, tag --auto-length, and the lengths of
// render --loops and play --loops.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "player/loop_detector.h"

class abort_callback;

namespace player {

class context;
class component_module;

constexpr int default_auto_loops = 2;
constexpr double default_auto_fade = 10.0;

struct detected_track {
  std::string path;
  std::optional<loop_result> result;  // none when the track could not be analysed
  std::string error;
};

// Analyses the files, `jobs` at once (0: one per core), with a progress bar per track on a
// terminal. Errors are kept per track. Throws the SDK's exception_aborted when `abort` was
// set meanwhile.
std::vector<detected_track> detect_tracks(context& ctx, const std::vector<std::string>& files,
                                          const detect_options& options, unsigned jobs,
                                          abort_callback& abort);

struct auto_length_options {
  std::vector<std::string> inputs;
  int loops = default_auto_loops;
  double fade = default_auto_fade;  // seconds
  bool missing_only = false;
  bool dry_run = false;
  unsigned jobs = 0;
  double max_seconds = 900;
};

// rivelant tag --auto-length: exit status 0 when every track got its length.
int run_auto_length(context& ctx, const auto_length_options& options);

// render --loops and play --loops: for each track that loops, its length (loop start + `loops`
// passes) and `fade_ms`, in milliseconds of a track time of `track_rate` frames a second,
// keyed by path. Each track's finding is said on standard error (a track without a loop keeps
// its own length). Throws the SDK's exception_aborted when `abort` was set meanwhile.
std::map<std::string, std::pair<int32_t, int32_t>> loop_lengths(
    context& ctx, const std::vector<std::string>& files, int loops, int32_t fade_ms,
    unsigned track_rate, unsigned jobs, abort_callback& abort);

// The fade of this run: the default fade setting (as --default-fade leaves it), in ms.
int32_t run_fade_ms(component_module& module);

// The --loops option of render and play.
void add_loops_option(CLI::App& sub, int& loops);

// "1:32.520", or "1:02:03.250" from an hour on.
std::string precise_time_text(double seconds);

}  // namespace player
