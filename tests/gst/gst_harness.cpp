// The pipeline harness.
#include "tests/gst/gst_harness.h"

#include <gst/app/gstappsink.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace gst_testing {
namespace {

// In wait_async() this limits the wait for each single message, so a pipeline that keeps posting
// can take longer in total. In the playing loop of run() it limits the whole of playback.
constexpr GstClockTime kStepTimeout = 60 * GST_SECOND;

// Empty until init() has run.
std::filesystem::path g_config_home;

// Keeps the first error only, since later ones are often just consequences of it. A non-empty text
// marks that one is already stored. The debug text may be null and is then kept as an empty
// string.
void remember_error(Outcome& out, GstMessage* message) {
  if (!out.error.empty()) return;
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  out.error = error->message;
  out.error_domain = error->domain;
  out.error_code = error->code;
  out.error_debug = debug ? debug : "";
  g_error_free(error);
  g_free(debug);
}

// Handles one bus message; true when the run is over (error or EOS).
bool handle(Outcome& out, GstMessage* message) {
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
      remember_error(out, message);
      return true;
    case GST_MESSAGE_EOS:
      out.eos = true;
      return true;
    case GST_MESSAGE_TAG: {
      GstTagList* tags = nullptr;
      // Parsing gives the caller a list to release. The first one passes to the Outcome, whose
      // destructor drops it; later ones are merged into it and released here.
      gst_message_parse_tag(message, &tags);
      if (!out.tags) {
        out.tags = tags;
      } else {
        gst_tag_list_insert(out.tags, tags, GST_TAG_MERGE_APPEND);
        gst_tag_list_unref(tags);
      }
      return false;
    }
    default:
      return false;
  }
}

// Waits for the end of an asynchronous state change; false on error or timeout.
bool wait_async(GstElement* pipeline, Outcome& out) {
  // Messages that arrive before ASYNC_DONE go through handle(), so tags and errors posted during
  // preroll are collected and not lost. An error or end of stream leaves done false, and run()
  // then skips the remaining seeks and playback.
  GstBus* bus = gst_element_get_bus(pipeline);
  bool done = false;
  for (;;) {
    GstMessage* message = gst_bus_timed_pop(bus, kStepTimeout);
    if (!message) {
      ADD_FAILURE() << "pipeline did not preroll in time";
      break;
    }
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ASYNC_DONE) {
      gst_message_unref(message);
      done = true;
      break;
    }
    bool over = handle(out, message);
    gst_message_unref(message);
    if (over) break;
  }
  gst_object_unref(bus);
  return done;
}

// Takes over the sample and releases it at the end, after the unmapping, because the sample keeps
// the buffer alive. The caps are recorded once, while first_pts is taken again whenever run() has
// reset it.
void append(Outcome& out, GstSample* sample) {
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (out.caps.empty()) {
    gchar* text = gst_caps_to_string(gst_sample_get_caps(sample));
    out.caps = text;
    g_free(text);
  }
  if (out.first_pts == GST_CLOCK_TIME_NONE) out.first_pts = GST_BUFFER_PTS(buffer);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_READ);
  const size_t at = out.samples.size();
  // Whole 16-bit values only: a buffer of 4097 bytes adds 2048 values and copies 4096 bytes. The
  // old size is kept as an index because resizing may move the storage.
  out.samples.resize(at + map.size / 2);
  if (map.size >= 2) std::memcpy(out.samples.data() + at, map.data, map.size / 2 * 2);
  gst_buffer_unmap(buffer, &map);
  gst_sample_unref(sample);
}

}  // namespace

// The tag list is taken out of the source, which is left with null, so that only one of the two
// destructors releases it.
Outcome::Outcome(Outcome&& other) noexcept
    : error(std::move(other.error)),
      error_debug(std::move(other.error_debug)),
      error_domain(other.error_domain),
      error_code(other.error_code),
      eos(other.eos),
      samples(std::move(other.samples)),
      caps(std::move(other.caps)),
      first_pts(other.first_pts),
      tags(std::exchange(other.tags, nullptr)),
      duration(other.duration),
      position(other.position) {}

Outcome::~Outcome() {
  if (tags) gst_tag_list_unref(tags);
}

void init() {
  static std::once_flag once;
  std::call_once(once, [] {
    // GStreamer reads these variables while it initialises, so they all have to be set before
    // gst_init.
    setenv("GST_REGISTRY", GST_TEST_REGISTRY, 1);
    setenv("GST_PLUGIN_PATH_1_0", GST_TEST_PLUGIN_DIR, 1);
    setenv("GST_PLUGIN_SYSTEM_PATH_1_0", GST_SYSTEM_PLUGIN_DIR, 1);
    unsetenv("GST_PLUGIN_PATH");
    unsetenv("RIVELANT_MODULE");
    // Settings the user saved must not change what the tests hear.
    g_config_home = std::filesystem::temp_directory_path() /
                    ("rivelant-gst-config-" + std::to_string(getpid()));
    std::filesystem::create_directories(g_config_home);
    // Registered after g_config_home was constructed, so it runs before that path is destroyed.
    // The error_code overload keeps a failed removal from throwing during exit. The process id in
    // the name keeps test programs running in parallel apart.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(g_config_home, ec);
    });
    setenv("XDG_CONFIG_HOME", g_config_home.c_str(), 1);
    gst_init(nullptr, nullptr);
  });
}

std::filesystem::path config_home() { return g_config_home; }

// The path is inserted without escaping, so it must not contain double quotes or backslashes.
std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

Outcome run(const std::string& description, const RunOptions& options) {
  init();
  Outcome out;
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  // A parse can return a pipeline and an error together, so each is released if present.
  if (!pipeline || error) {
    ADD_FAILURE() << "bad pipeline " << description << ": " << (error ? error->message : "");
    if (error) g_error_free(error);
    if (pipeline) gst_object_unref(pipeline);
    return out;
  }
  GstElement* sink = options.pull_samples ? gst_bin_get_by_name(GST_BIN(pipeline), "out") : nullptr;
  // Unsynchronised, and with a short queue, so that the decoder keeps pace with the pulls.
  if (sink) g_object_set(sink, "sync", FALSE, "max-buffers", 8u, nullptr);

  bool ok = gst_element_set_state(pipeline, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE;
  // After a refused state change there is no ASYNC_DONE to wait for, so the messages already on
  // the bus are drained without blocking to pick up the error.
  if (!ok) {
    GstBus* bus = gst_element_get_bus(pipeline);
    while (GstMessage* message = gst_bus_pop(bus)) {
      handle(out, message);
      gst_message_unref(message);
    }
    gst_object_unref(bus);
  }
  ok = ok && wait_async(pipeline, out);
  {
    // The decoder itself when it is named "dec": it knows the duration even when playback
    // failed to start.
    GstElement* dec = gst_bin_get_by_name(GST_BIN(pipeline), "dec");
    gint64 duration = -1;
    if (gst_element_query_duration(dec ? dec : pipeline, GST_FORMAT_TIME, &duration))
      out.duration = duration;
    if (dec) gst_object_unref(dec);
  }
  for (GstClockTime position : options.seeks) {
    if (!ok) break;
    ok = gst_element_seek(
        pipeline, 1.0, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
        GST_SEEK_TYPE_SET, gint64(position),
        GST_CLOCK_TIME_IS_VALID(options.stop) ? GST_SEEK_TYPE_SET : GST_SEEK_TYPE_NONE,
        GST_CLOCK_TIME_IS_VALID(options.stop) ? gint64(options.stop) : -1);
    EXPECT_TRUE(ok) << "seek refused";
    // A flushing seek makes the sinks preroll again. Waiting here lets each seek finish before the
    // next one starts and before the position is queried.
    ok = ok && wait_async(pipeline, out);
    GstElement* dec = gst_bin_get_by_name(GST_BIN(pipeline), "dec");
    if (dec) {
      gint64 now = -1;
      if (gst_element_query_position(dec, GST_FORMAT_TIME, &now)) out.position = now;
      gst_object_unref(dec);
    }
  }
  if (ok) {
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    bool over = false;
    size_t next_seek = 0;
    // The clock counts microseconds: 60 s in nanoseconds divided by GST_USECOND is 60,000,000.
    const gint64 deadline = g_get_monotonic_time() + gint64(kStepTimeout / GST_USECOND);
    while (!over) {
      if (g_get_monotonic_time() > deadline) {
        ADD_FAILURE() << "pipeline did not finish in time";
        break;
      }
      if (sink) {
        if (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 20 * GST_MSECOND))
          append(out, sample);
      }
      // Two values make a stereo frame. The count starts again after every seek because the
      // samples are cleared, so {20000, 6 s} followed by {30000, 1 s} seeks back once 30000 frames
      // from the 6 s position have arrived. A count of 0 is due at once, at one seek per pass.
      if (next_seek < options.seeks_while_playing.size() &&
          out.samples.size() / 2 >= options.seeks_while_playing[next_seek].first) {
        const GstClockTime position = options.seeks_while_playing[next_seek++].second;
        EXPECT_TRUE(gst_element_seek_simple(
            pipeline, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
            gint64(position)));
        // The flush has emptied the sink: what comes now starts at the new position.
        out.samples.clear();
        out.first_pts = GST_CLOCK_TIME_NONE;
      }
      while (GstMessage* message = gst_bus_pop(bus)) {
        // handle() stands first so that it still runs for messages queued behind the one that
        // ended the run.
        over = handle(out, message) || over;
        gst_message_unref(message);
      }
      // Without a sink there is no timed pull to pace the loop, so this wait keeps it from
      // spinning.
      if (!sink && !over) {
        if (GstMessage* message = gst_bus_timed_pop(bus, 20 * GST_MSECOND)) {
          over = handle(out, message);
          gst_message_unref(message);
        }
      }
    }
    // What the sink still holds at the end of stream.
    while (sink && out.error.empty()) {
      GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 0);
      if (!sample) break;
      append(out, sample);
    }
    gst_object_unref(bus);
  }
  // Elements must be back in the NULL state before their last reference is dropped.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  if (sink) gst_object_unref(sink);
  gst_object_unref(pipeline);
  return out;
}

}  // namespace gst_testing
