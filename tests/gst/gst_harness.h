// Runs GStreamer pipelines against the plugin in the build, with a private registry and an
// empty configuration directory, and collects what they deliver.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace gst_testing {

// Points GStreamer at the build's plugin and the system's plugins only (not the user's
// installed ones, nor the user's registry), gives the module an empty configuration
// directory, and initialises GStreamer. Idempotent.
void init();

// The configuration directory the module reads (XDG_CONFIG_HOME of this process).
std::filesystem::path config_home();

struct Outcome {
  std::string error;        // text of the first error message; empty when there was none
  std::string error_debug;  // its debug text
  GQuark error_domain = 0;
  int error_code = 0;
  bool eos = false;
  std::vector<int16_t> samples;  // interleaved stereo from the sink named "out"
  std::string caps;              // caps of the first sample
  GstClockTime first_pts = GST_CLOCK_TIME_NONE;
  GstTagList* tags = nullptr;  // every tag message, merged
  gint64 duration = -1;        // duration query after preroll (of "dec" when there is one), ns
  gint64 position = -1;        // position query of the decoder after the last paused seek, ns

  Outcome() = default;
  Outcome(const Outcome&) = delete;
  Outcome& operator=(const Outcome&) = delete;
  Outcome(Outcome&& other) noexcept;
  ~Outcome();
};

struct RunOptions {
  // Flushing, accurate seeks after preroll, one after the other, each prerolled again.
  std::vector<GstClockTime> seeks;
  // The stop position of those seeks; none plays to the end.
  GstClockTime stop = GST_CLOCK_TIME_NONE;
  // Flushing, accurate seeks while playing: (frames pulled so far, position). The samples
  // before each are dropped, so the outcome holds what followed the last one.
  std::vector<std::pair<size_t, GstClockTime>> seeks_while_playing;
  bool pull_samples = true;  // the pipeline ends in an appsink named "out"
};

// gst_parse_launch(description), prerolled, optionally seeked, then played to EOS or error.
Outcome run(const std::string& description, const RunOptions& options = {});

// Quotes a path for a pipeline description.
std::string quoted(const std::filesystem::path& path);

}  // namespace gst_testing
