// The gsfdec element.
//
// Upstream hands over the file in pieces; at its end of stream the element opens the track
// through the module's input entry with the bytes as the track's file and the upstream file
// location as its path, so that "_lib" files are found beside it. From then on a task on the
// source pad drives the module's decoder, one block per iteration. Every call into the module
// runs on that task's thread; seeks only record where to go and the task performs them.
#include "gst/gsf_dec.h"

#include <dlfcn.h>
#include <strings.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gst/memory_file.h"
#include "gst/track_tags.h"
#include "host/module_name.h"
#include "player/module_loader.h"
#include "player/track_end.h"
#include "sdk/foobar2000.h"

GST_DEBUG_CATEGORY_STATIC(gsf_dec_debug);
#define GST_CAT_DEFAULT gsf_dec_debug

namespace gst_rivelant {
namespace {

constexpr int output_rate = 44100;
constexpr int output_channels = 2;
constexpr int bytes_per_frame = 4;
// Far above any rip (the console's whole cartridge space is 32 MB, compressed in the file);
// a stream that keeps going past it is not a GSF file.
constexpr size_t max_file_bytes = size_t(64) << 20;

// Everything the element holds besides its pads. Fields marked "object lock" are also read
// by queries on other threads.
struct decoder_state {
  std::unique_ptr<player::component_module> module;  // READY and above

  // Upstream side: the file as it arrives.
  std::vector<uint8_t> bytes;
  std::atomic<bool> failed = false;  // an error was posted; nothing more until a reset

  // The track, opened at upstream's end of stream; used on the task's thread only.
  service_ptr_t<input_decoder> decoder;
  std::unique_ptr<player::track_blocks> blocks;  // the decoder's blocks, cut at the track's end
  file_info info;
  std::string location;  // local file of the stream, empty when it has none
  bool initialized = false;
  abort_callback_impl abort;  // interrupts a long module call for a flush or a stop
  audio_chunk chunk;
  std::vector<int16_t> samples;
  bool need_start = true;  // stream-start and caps not sent yet
  bool tags_sent = false;  // sticky downstream: sent once, after the first segment
  bool discont = true;
  GstClockTime block_base = 0;  // stream time of the decoder's position after the last seek
  uint64_t frames_since_base = 0;

  // object lock
  bool opened = false;
  GstClockTime duration = GST_CLOCK_TIME_NONE;
  GstSegment segment;
  bool need_segment = true;
  bool seek_pending = false;  // the decoder must go to seek_target first
  GstClockTime seek_target = 0;
  guint32 seqnum = 0;
};

}  // namespace

struct RivelantGsfDec {
  GstElement parent;
  GstPad* sinkpad;
  GstPad* srcpad;
  decoder_state* state;
};

struct RivelantGsfDecClass {
  GstElementClass parent_class;
};

G_DEFINE_TYPE(RivelantGsfDec, rivelant_gsf_dec, GST_TYPE_ELEMENT)

namespace {

GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-gsf"));

GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format = (string) S16LE, layout = (string) interleaved, "
                    "rate = (int) 44100, channels = (int) 2"));

RivelantGsfDec* self_of(GstObject* parent) { return reinterpret_cast<RivelantGsfDec*>(parent); }

// tolvane.so beside this plugin's file (the build) or in rivelant/ beside its directory (as
// installed), unless RIVELANT_MODULE names another, as for rivelant.
std::string module_path() {
  if (const char* env = std::getenv("RIVELANT_MODULE"); env && *env) return env;
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&module_path), &self) && self.dli_fname) {
    // Beside the plugin's real file: a plugin directory may hold a link to it.
    std::error_code ec;
    std::filesystem::path here = std::filesystem::canonical(self.dli_fname, ec);
    if (ec) here = self.dli_fname;
    // Installed, the plugin lies in gstreamer-1.0/ and the module in rivelant/ beside it.
    const std::filesystem::path beside = here.parent_path() / tolvane_module_file_name;
    if (!std::filesystem::exists(beside, ec))
      return (here.parent_path().parent_path() / "rivelant" / tolvane_module_file_name).string();
    return beside.string();
  }
  return tolvane_module_file_name;
}

void post_error(RivelantGsfDec* self, GQuark domain, int code, const std::string& text,
                const std::string& debug) {
  gst_element_message_full(
      GST_ELEMENT(self), GST_MESSAGE_ERROR, domain, code, g_strdup(text.c_str()),
      debug.empty() ? nullptr : g_strdup(debug.c_str()), __FILE__, GST_FUNCTION, __LINE__);
}

// The local file behind upstream's URI, or empty text; `uri` gets the URI when there is one.
std::string upstream_location(RivelantGsfDec* self, std::string& uri) {
  std::string location;
  GstQuery* query = gst_query_new_uri();
  if (gst_pad_peer_query(self->sinkpad, query)) {
    gchar* text = nullptr;
    gst_query_parse_uri(query, &text);
    if (text) {
      uri = text;
      if (gchar* name = g_filename_from_uri(text, nullptr, nullptr)) {
        location = name;
        g_free(name);
      }
      g_free(text);
    }
  }
  gst_query_unref(query);
  return location;
}

// Library tags of the track whose files are not there. Without a local location every one
// counts as missing: there is no directory to look in.
std::vector<std::string> missing_libraries(const file_info& info, const std::string& location) {
  std::vector<std::string> missing;
  const std::filesystem::path directory = std::filesystem::path(location).parent_path();
  for (size_t i = 0; i < info.info_get_count(); ++i) {
    if (strncasecmp(info.info_enum_name(i), "_lib", 4) != 0) continue;
    const std::string name = info.info_enum_value(i);
    std::error_code ec;
    if (location.empty() || !std::filesystem::is_regular_file(directory / name, ec))
      missing.push_back(name);
  }
  return missing;
}

GstClockTime frames_to_time(uint64_t frames) {
  return gst_util_uint64_scale_int(frames, GST_SECOND, output_rate);
}

// Opens the track from the bytes received; false after posting an error.
bool open_track(RivelantGsfDec* self) {
  decoder_state& st = *self->state;
  std::string uri;
  st.location = upstream_location(self, uri);
  // A stream without a local file still needs a path for the module. This one is unique to
  // the element and lies under a device, so no library can ever be found beside it.
  std::string path = st.location;
  if (path.empty())
    path = "/dev/null/gsfdec-" + std::to_string(reinterpret_cast<uintptr_t>(self)) + "/stream.gsf";
  GST_DEBUG_OBJECT(self, "opening %zu bytes as %s (uri %s)", st.bytes.size(), path.c_str(),
                   uri.c_str());
  try {
    // The module's GSF input, whatever the stream's own name is.
    service_ptr_t<input_entry> entry = st.module->input_for("track.gsf");
    if (!entry) throw std::runtime_error(st.module->path() + " offers no GSF input");
    file_ptr track = fb2k_service_new<memory_file>(std::move(st.bytes));
    st.bytes = {};
    service_ptr_t<input_decoder> decoder;
    entry->open_for_decoding(decoder, track, path.c_str(), st.abort);
    decoder->get_info(0, st.info, st.abort);
    st.decoder = decoder;
    st.blocks = std::make_unique<player::track_blocks>(*st.module, decoder);
  } catch (const std::exception& e) {
    post_error(self, GST_STREAM_ERROR, GST_STREAM_ERROR_WRONG_TYPE, e.what(),
               "opening " + (uri.empty() ? path : uri));
    return false;
  }
  double seconds = st.info.get_length();
  GST_OBJECT_LOCK(self);
  st.opened = true;
  st.duration = seconds > 0 && std::isfinite(seconds)
                    ? GstClockTime(std::llround(seconds * double(GST_SECOND)))
                    : GST_CLOCK_TIME_NONE;
  GST_OBJECT_UNLOCK(self);
  gst_element_post_message(GST_ELEMENT(self), gst_message_new_duration_changed(GST_OBJECT(self)));
  return true;
}

// Once the decoder is set up it knows the end to the frame; the duration becomes the time of
// exactly the frames it will hand out. Endless play keeps the tagged length.
void set_exact_duration(RivelantGsfDec* self) {
  decoder_state& st = *self->state;
  const int64_t frames = st.blocks->length_frames();
  if (frames < 0) return;
  GST_OBJECT_LOCK(self);
  const GstClockTime exact = frames_to_time(uint64_t(frames));
  const bool changed = st.duration != exact;
  st.duration = exact;
  GST_OBJECT_UNLOCK(self);
  if (changed) {
    gst_element_post_message(GST_ELEMENT(self), gst_message_new_duration_changed(GST_OBJECT(self)));
  }
}

void push_end(RivelantGsfDec* self) {
  decoder_state& st = *self->state;
  GST_OBJECT_LOCK(self);
  const bool segment_seek = (st.segment.flags & GST_SEGMENT_FLAG_SEGMENT) != 0;
  const gint64 position = gint64(st.segment.position);
  const guint32 seqnum = st.seqnum;
  GST_OBJECT_UNLOCK(self);
  if (segment_seek) {
    GstMessage* message = gst_message_new_segment_done(GST_OBJECT(self), GST_FORMAT_TIME, position);
    gst_message_set_seqnum(message, seqnum);
    gst_element_post_message(GST_ELEMENT(self), message);
    GstEvent* event = gst_event_new_segment_done(GST_FORMAT_TIME, position);
    gst_event_set_seqnum(event, seqnum);
    gst_pad_push_event(self->srcpad, event);
  } else {
    GstEvent* event = gst_event_new_eos();
    if (seqnum) gst_event_set_seqnum(event, seqnum);
    gst_pad_push_event(self->srcpad, event);
  }
}

// Ends the stream after an error the element has posted.
void stop_with_error(RivelantGsfDec* self) {
  self->state->failed = true;
  gst_pad_push_event(self->srcpad, gst_event_new_eos());
  gst_pad_pause_task(self->srcpad);
}

void post_playback_error(RivelantGsfDec* self, const std::exception& e) {
  decoder_state& st = *self->state;
  std::vector<std::string> missing = missing_libraries(st.info, st.location);
  if (missing.empty()) {
    post_error(self, GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE, e.what(), st.location);
    return;
  }
  std::string names;
  for (const auto& name : missing) names += (names.empty() ? "" : ", ") + name;
  const std::string why =
      st.location.empty() ? " (the stream has no local file to find it beside)" : std::string();
  const std::string debug =
      st.location.empty()
          ? std::string("libraries are looked up beside the track's file")
          : "looked in " + std::filesystem::path(st.location).parent_path().string();
  post_error(self, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND,
             std::string(e.what()) + ": missing library " + names + why, debug);
}

void send_start(RivelantGsfDec* self) {
  decoder_state& st = *self->state;
  gchar* stream_id = gst_pad_create_stream_id(self->srcpad, GST_ELEMENT(self), nullptr);
  GstEvent* start = gst_event_new_stream_start(stream_id);
  gst_event_set_group_id(start, gst_util_group_id_next());
  g_free(stream_id);
  gst_pad_push_event(self->srcpad, start);
  GstCaps* caps = gst_static_pad_template_get_caps(&src_template);
  gst_pad_push_event(self->srcpad, gst_event_new_caps(caps));
  gst_caps_unref(caps);
  st.need_start = false;
}

// A flush or a stop interrupted a module call. The task waits until the seek that caused it
// restarts it; running on at once would take the stream lock again and again before the
// seeking thread gets it.
void paused_by_abort(RivelantGsfDec* self) {
  GST_DEBUG_OBJECT(self, "decoder call interrupted");
  gst_pad_pause_task(self->srcpad);
}

void decode_loop(gpointer data) {
  auto* self = static_cast<RivelantGsfDec*>(data);
  decoder_state& st = *self->state;
  if (st.failed) {
    gst_pad_pause_task(self->srcpad);
    return;
  }
  if (st.need_start) send_start(self);

  GST_OBJECT_LOCK(self);
  GstEvent* segment_event = nullptr;
  if (st.need_segment) {
    segment_event = gst_event_new_segment(&st.segment);
    if (st.seqnum) gst_event_set_seqnum(segment_event, st.seqnum);
    st.need_segment = false;
  }
  const GstClockTime stop = st.segment.stop;
  GST_OBJECT_UNLOCK(self);
  if (segment_event) gst_pad_push_event(self->srcpad, segment_event);
  if (!st.tags_sent) {
    st.tags_sent = true;
    GstTagList* tags = track_tags(st.info);
    gst_tag_list_set_scope(tags, GST_TAG_SCOPE_GLOBAL);
    gst_pad_push_event(self->srcpad, gst_event_new_tag(tags));
  }

  try {
    if (!st.initialized) {
      st.blocks->initialize(input_flag_playback, st.abort);
      st.initialized = true;
      set_exact_duration(self);
    }
  } catch (const exception_aborted&) {
    paused_by_abort(self);
    return;
  } catch (const std::exception& e) {
    post_playback_error(self, e);
    stop_with_error(self);
    return;
  }

  GST_OBJECT_LOCK(self);
  const bool seek = st.seek_pending;
  const GstClockTime target = st.seek_target;
  GST_OBJECT_UNLOCK(self);
  if (seek) {
    try {
      st.blocks->seek(double(target) / double(GST_SECOND), st.abort);
    } catch (const exception_aborted&) {
      // Cut short, the decoder's position is unknown: start over before the next seek.
      st.initialized = false;
      paused_by_abort(self);
      return;
    } catch (const std::exception& e) {
      post_error(self, GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE, e.what(), st.location);
      stop_with_error(self);
      return;
    }
    st.block_base = target;
    st.frames_since_base = 0;
    st.discont = true;
    GST_OBJECT_LOCK(self);
    st.seek_pending = false;
    GST_OBJECT_UNLOCK(self);
  }

  bool more = false;
  try {
    more = st.blocks->next(st.chunk, st.abort);
  } catch (const exception_aborted&) {
    // The decoder keeps what it rendered before the cut as not yet played, so a seek from
    // here is still exact.
    paused_by_abort(self);
    return;
  } catch (const std::exception& e) {
    post_error(self, GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE, e.what(), st.location);
    stop_with_error(self);
    return;
  }

  if (!more) {
    push_end(self);
    gst_pad_pause_task(self->srcpad);
    return;
  }
  if (st.chunk.get_srate() != output_rate || st.chunk.get_channels() != output_channels) {
    post_error(self, GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE,
               "The decoder module delivered an unexpected audio format",
               std::to_string(st.chunk.get_srate()) + " Hz, " +
                   std::to_string(st.chunk.get_channels()) + " channels");
    stop_with_error(self);
    return;
  }

  uint64_t frames = st.chunk.get_sample_count();
  const uint64_t first = st.frames_since_base;
  const GstClockTime begin = st.block_base + frames_to_time(first);
  if (GST_CLOCK_TIME_IS_VALID(stop)) {
    if (begin >= stop) {
      push_end(self);
      gst_pad_pause_task(self->srcpad);
      return;
    }
    const uint64_t limit =
        gst_util_uint64_scale_int_ceil(stop - st.block_base, output_rate, GST_SECOND);
    if (first + frames > limit) frames = limit - first;
  }
  st.frames_since_base = first + frames;
  const GstClockTime end = st.block_base + frames_to_time(first + frames);

  // The module's floats are its 16-bit samples divided by 32768, so this gives them back
  // exactly.
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, frames * bytes_per_frame, nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  auto* out = reinterpret_cast<int16_t*>(map.data);
  const float* in = st.chunk.get_data();
  for (uint64_t i = 0; i < frames * output_channels; ++i) {
    long v = std::lrint(in[i] * 32768.0f);
    out[i] = static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
  }
  gst_buffer_unmap(buffer, &map);
  GST_BUFFER_PTS(buffer) = begin;
  GST_BUFFER_DURATION(buffer) = end - begin;
  GST_BUFFER_OFFSET(buffer) = gst_util_uint64_scale_int(begin, output_rate, GST_SECOND);
  GST_BUFFER_OFFSET_END(buffer) = GST_BUFFER_OFFSET(buffer) + frames;
  if (st.discont) {
    GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    st.discont = false;
  }
  GST_OBJECT_LOCK(self);
  st.segment.position = end;
  GST_OBJECT_UNLOCK(self);

  GstFlowReturn flow = gst_pad_push(self->srcpad, buffer);
  if (flow == GST_FLOW_OK) return;
  GST_DEBUG_OBJECT(self, "pausing: %s", gst_flow_get_name(flow));
  gst_pad_pause_task(self->srcpad);
  if (flow == GST_FLOW_EOS) {
    push_end(self);
  } else if (flow == GST_FLOW_NOT_LINKED || flow < GST_FLOW_EOS) {
    GST_ELEMENT_FLOW_ERROR(self, flow);
    gst_pad_push_event(self->srcpad, gst_event_new_eos());
  }
}

void start_task(RivelantGsfDec* self) {
  gst_pad_start_task(self->srcpad, decode_loop, self, nullptr);
}

gboolean handle_seek(RivelantGsfDec* self, GstEvent* event) {
  decoder_state& st = *self->state;
  gdouble rate;
  GstFormat format;
  GstSeekFlags flags;
  GstSeekType start_type, stop_type;
  gint64 start, stop;
  gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
  if (format == GST_FORMAT_DEFAULT) {
    // Sample frames, as audio sinks and editors may ask for.
    if (start_type != GST_SEEK_TYPE_NONE && start >= 0)
      start = gint64(frames_to_time(uint64_t(start)));
    if (stop_type != GST_SEEK_TYPE_NONE && stop >= 0) stop = gint64(frames_to_time(uint64_t(stop)));
    format = GST_FORMAT_TIME;
  }
  if (format != GST_FORMAT_TIME) {
    GST_DEBUG_OBJECT(self, "refusing a seek in %s", gst_format_get_name(format));
    return FALSE;
  }
  if (rate <= 0.0) {
    GST_DEBUG_OBJECT(self, "refusing a seek with rate %f: the decoder only plays forward", rate);
    return FALSE;
  }
  const bool flush = (flags & GST_SEEK_FLAG_FLUSH) != 0;
  const guint32 seqnum = gst_event_get_seqnum(event);

  if (flush) {
    GstEvent* flush_start = gst_event_new_flush_start();
    gst_event_set_seqnum(flush_start, seqnum);
    gst_pad_push_event(self->srcpad, flush_start);
  } else {
    gst_pad_pause_task(self->srcpad);
  }
  // A block or a seek in progress can take a while: cut it short, then wait for the task.
  st.abort.abort();
  GST_PAD_STREAM_LOCK(self->srcpad);
  st.abort.reset();

  GST_OBJECT_LOCK(self);
  GstSegment segment = st.segment;
  gboolean update = FALSE;
  const bool ok = gst_segment_do_seek(&segment, rate, format, flags, start_type, start, stop_type,
                                      stop, &update);
  if (ok) {
    st.segment = segment;
    st.seek_pending = true;
    st.seek_target = segment.position;
    st.need_segment = true;
    st.seqnum = seqnum;
  }
  const bool playing = st.opened;
  GST_OBJECT_UNLOCK(self);

  if (flush) {
    GstEvent* flush_stop = gst_event_new_flush_stop(TRUE);
    gst_event_set_seqnum(flush_stop, seqnum);
    gst_pad_push_event(self->srcpad, flush_stop);
  }
  if (playing && !st.failed) start_task(self);
  GST_PAD_STREAM_UNLOCK(self->srcpad);
  return ok;
}

gboolean src_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  RivelantGsfDec* self = self_of(parent);
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
    gboolean ok = handle_seek(self, event);
    gst_event_unref(event);
    return ok;
  }
  return gst_pad_event_default(pad, parent, event);
}

gboolean src_query(GstPad* pad, GstObject* parent, GstQuery* query) {
  RivelantGsfDec* self = self_of(parent);
  decoder_state& st = *self->state;
  switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_DURATION: {
      GstFormat format;
      gst_query_parse_duration(query, &format, nullptr);
      GST_OBJECT_LOCK(self);
      const GstClockTime duration = st.duration;
      GST_OBJECT_UNLOCK(self);
      if (!GST_CLOCK_TIME_IS_VALID(duration)) return FALSE;
      if (format == GST_FORMAT_TIME) {
        gst_query_set_duration(query, format, gint64(duration));
      } else if (format == GST_FORMAT_DEFAULT) {
        gst_query_set_duration(
            query, format, gint64(gst_util_uint64_scale_int(duration, output_rate, GST_SECOND)));
      } else {
        return FALSE;
      }
      return TRUE;
    }
    case GST_QUERY_POSITION: {
      GstFormat format;
      gst_query_parse_position(query, &format, nullptr);
      GST_OBJECT_LOCK(self);
      const bool opened = st.opened;
      const GstClockTime position = st.segment.position;
      GST_OBJECT_UNLOCK(self);
      if (!opened || !GST_CLOCK_TIME_IS_VALID(position)) return FALSE;
      if (format == GST_FORMAT_TIME) {
        gst_query_set_position(query, format, gint64(position));
      } else if (format == GST_FORMAT_DEFAULT) {
        gst_query_set_position(
            query, format, gint64(gst_util_uint64_scale_int(position, output_rate, GST_SECOND)));
      } else {
        return FALSE;
      }
      return TRUE;
    }
    case GST_QUERY_SEEKING: {
      GstFormat format;
      gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
      if (format != GST_FORMAT_TIME && format != GST_FORMAT_DEFAULT) {
        gst_query_set_seeking(query, format, FALSE, -1, -1);
        return TRUE;
      }
      GST_OBJECT_LOCK(self);
      GstClockTime duration = st.duration;
      GST_OBJECT_UNLOCK(self);
      gint64 end = -1;
      if (GST_CLOCK_TIME_IS_VALID(duration))
        end = format == GST_FORMAT_TIME
                  ? gint64(duration)
                  : gint64(gst_util_uint64_scale_int(duration, output_rate, GST_SECOND));
      gst_query_set_seeking(query, format, TRUE, 0, end);
      return TRUE;
    }
    case GST_QUERY_SEGMENT: {
      GST_OBJECT_LOCK(self);
      const GstSegment segment = st.segment;
      GST_OBJECT_UNLOCK(self);
      gint64 start = gint64(gst_segment_to_stream_time(&segment, GST_FORMAT_TIME, segment.start));
      gint64 stop =
          GST_CLOCK_TIME_IS_VALID(segment.stop)
              ? gint64(gst_segment_to_stream_time(&segment, GST_FORMAT_TIME, segment.stop))
              : -1;
      gst_query_set_segment(query, segment.rate, GST_FORMAT_TIME, start, stop);
      return TRUE;
    }
    default:
      return gst_pad_query_default(pad, parent, query);
  }
}

gboolean src_activate_mode(GstPad* pad, GstObject* parent, GstPadMode mode, gboolean active) {
  if (mode != GST_PAD_MODE_PUSH) return FALSE;
  if (active) return TRUE;
  decoder_state& st = *self_of(parent)->state;
  st.abort.abort();
  gboolean stopped = gst_pad_stop_task(pad);
  st.abort.reset();
  return stopped;
}

GstFlowReturn sink_chain(GstPad*, GstObject* parent, GstBuffer* buffer) {
  RivelantGsfDec* self = self_of(parent);
  decoder_state& st = *self->state;
  GST_OBJECT_LOCK(self);
  const bool opened = st.opened;
  GST_OBJECT_UNLOCK(self);
  if (st.failed || opened) {
    gst_buffer_unref(buffer);
    return st.failed ? GST_FLOW_ERROR : GST_FLOW_EOS;
  }
  const size_t size = gst_buffer_get_size(buffer);
  if (size > max_file_bytes - st.bytes.size()) {
    gst_buffer_unref(buffer);
    st.failed = true;
    post_error(self, GST_STREAM_ERROR, GST_STREAM_ERROR_WRONG_TYPE, "Not a GSF file",
               "the stream is larger than " + std::to_string(max_file_bytes >> 20) + " MB");
    return GST_FLOW_ERROR;
  }
  const size_t at = st.bytes.size();
  st.bytes.resize(at + size);
  gst_buffer_extract(buffer, 0, st.bytes.data() + at, size);
  gst_buffer_unref(buffer);
  return GST_FLOW_OK;
}

gboolean sink_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  RivelantGsfDec* self = self_of(parent);
  decoder_state& st = *self->state;
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_EOS: {
      gst_event_unref(event);
      GST_OBJECT_LOCK(self);
      const bool opened = st.opened;
      GST_OBJECT_UNLOCK(self);
      if (st.failed || opened) return TRUE;
      if (!open_track(self)) {
        st.failed = true;
        return FALSE;
      }
      start_task(self);
      return TRUE;
    }
    case GST_EVENT_STREAM_START:
    case GST_EVENT_CAPS:
    case GST_EVENT_SEGMENT:
    case GST_EVENT_TAG:
    case GST_EVENT_FLUSH_START:
    case GST_EVENT_FLUSH_STOP:
      // Upstream's stream is bytes of a file; the element starts its own audio stream.
      gst_event_unref(event);
      return TRUE;
    default:
      return gst_pad_event_default(pad, parent, event);
  }
}

void reset_stream(decoder_state& st) {
  st.blocks.reset();
  st.decoder.release();
  st.info.reset();
  st.bytes = {};
  st.location.clear();
  st.failed = false;
  st.initialized = false;
  st.need_start = true;
  st.tags_sent = false;
  st.discont = true;
  st.block_base = 0;
  st.frames_since_base = 0;
  st.opened = false;
  st.duration = GST_CLOCK_TIME_NONE;
  gst_segment_init(&st.segment, GST_FORMAT_TIME);
  st.need_segment = true;
  st.seek_pending = false;
  st.seek_target = 0;
  st.seqnum = 0;
}

}  // namespace

static GstStateChangeReturn rivelant_gsf_dec_change_state(GstElement* element,
                                                          GstStateChange transition) {
  RivelantGsfDec* self = reinterpret_cast<RivelantGsfDec*>(element);
  decoder_state& st = *self->state;
  switch (transition) {
    case GST_STATE_CHANGE_NULL_TO_READY:
      try {
        // Elements of different pipelines may start on different threads; setting up the
        // module (paths, stored settings) is done for one at a time.
        static std::mutex loading;
        std::lock_guard<std::mutex> hold(loading);
        st.module = std::make_unique<player::component_module>(module_path());
      } catch (const std::exception& e) {
        post_error(self, GST_LIBRARY_ERROR, GST_LIBRARY_ERROR_INIT, e.what(), std::string());
        return GST_STATE_CHANGE_FAILURE;
      }
      break;
    case GST_STATE_CHANGE_READY_TO_PAUSED:
      GST_OBJECT_LOCK(self);
      reset_stream(st);
      GST_OBJECT_UNLOCK(self);
      break;
    default:
      break;
  }
  GstStateChangeReturn result =
      GST_ELEMENT_CLASS(rivelant_gsf_dec_parent_class)->change_state(element, transition);
  switch (transition) {
    case GST_STATE_CHANGE_PAUSED_TO_READY:
      // The pads are inactive and the task has stopped: the track can go.
      GST_OBJECT_LOCK(self);
      reset_stream(st);
      GST_OBJECT_UNLOCK(self);
      break;
    case GST_STATE_CHANGE_READY_TO_NULL:
      st.module.reset();
      break;
    default:
      break;
  }
  return result;
}

static void rivelant_gsf_dec_finalize(GObject* object) {
  RivelantGsfDec* self = reinterpret_cast<RivelantGsfDec*>(object);
  delete self->state;
  G_OBJECT_CLASS(rivelant_gsf_dec_parent_class)->finalize(object);
}

static void rivelant_gsf_dec_class_init(RivelantGsfDecClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  object_class->finalize = rivelant_gsf_dec_finalize;
  element_class->change_state = rivelant_gsf_dec_change_state;
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(
      element_class, "GSF decoder", "Codec/Decoder/Audio",
      "Plays Game Boy Advance sound rips (GSF, MINIGSF) by emulating the console, through the "
      "Rivelant decoder module",
      "Rivelant developers");
  GST_DEBUG_CATEGORY_INIT(gsf_dec_debug, "gsfdec", 0, "GSF decoder");
}

static void rivelant_gsf_dec_init(RivelantGsfDec* self) {
  self->state = new decoder_state;
  gst_segment_init(&self->state->segment, GST_FORMAT_TIME);

  self->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
  gst_pad_set_chain_function(self->sinkpad, sink_chain);
  gst_pad_set_event_function(self->sinkpad, sink_event);
  gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);

  self->srcpad = gst_pad_new_from_static_template(&src_template, "src");
  gst_pad_set_event_function(self->srcpad, src_event);
  gst_pad_set_query_function(self->srcpad, src_query);
  gst_pad_set_activatemode_function(self->srcpad, src_activate_mode);
  gst_pad_use_fixed_caps(self->srcpad);
  gst_element_add_pad(GST_ELEMENT(self), self->srcpad);
}

gboolean register_gsf_dec(GstPlugin* plugin) {
  return gst_element_register(plugin, "gsfdec", GST_RANK_PRIMARY, rivelant_gsf_dec_get_type());
}

}  // namespace gst_rivelant
