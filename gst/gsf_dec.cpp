// The gsfdec element.
//
// Upstream hands over the file in pieces; at its end of stream a task on the source pad
// starts. It opens the track through librivelant, reading the bytes received as the track's
// file and the "_lib" files beside the upstream file through the library's I/O callbacks, and
// then reads one block per iteration. Every call into the library runs on that task's thread;
// seeks only record where to go and the task performs them.
#include "gst/gsf_dec.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gst/track_tags.h"
#include "lib/rivelant.h"

GST_DEBUG_CATEGORY_STATIC(gsf_dec_debug);
#define GST_CAT_DEFAULT gsf_dec_debug

namespace gst_rivelant {
namespace {

constexpr int output_rate = 44100;
constexpr int output_channels = 2;
constexpr int bytes_per_frame = 4;
constexpr size_t block_frames = 4096;
// Far above any rip (the console's whole cartridge space is 32 MB, compressed in the file);
// a stream that keeps going past it is not a GSF file.
constexpr size_t max_file_bytes = size_t(64) << 20;

// What the library's I/O reads: bytes held in memory, the track's as received and each
// library's, read whole from beside the upstream file when the track names it.
struct byte_source {
  explicit byte_source(const std::vector<uint8_t>* from) : bytes(from) {}
  const std::vector<uint8_t>* bytes;
  int64_t at = 0;
  std::vector<uint8_t> own;  // a library's
};

// Everything the element holds besides its pads. Fields marked "object lock" are also read
// by queries on other threads.
struct decoder_state {
  // Upstream side: the file as it arrives; read by the track while it is open.
  std::vector<uint8_t> bytes;
  std::atomic<bool> failed = false;  // an error was posted; nothing more until a reset

  // The track, opened by the task; used on the task's thread only.
  rivelant_track* track = nullptr;
  std::string location;  // local file of the stream, empty when it has none
  std::string uri;
  std::atomic<bool> aborting = false;  // interrupts a long library call for a flush or a stop
  byte_source source{&bytes};          // the track's file for the library
  bool need_start = true;              // stream-start and caps not sent yet
  bool tags_sent = false;              // sticky downstream: sent once, after the first segment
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

GstClockTime frames_to_time(uint64_t frames) {
  return gst_util_uint64_scale_int(frames, GST_SECOND, output_rate);
}

int64_t read_bytes(void* file, void* buffer, size_t size) {
  auto& f = *static_cast<byte_source*>(file);
  const int64_t left = int64_t(f.bytes->size()) - f.at;
  const int64_t n = left <= 0 ? 0 : std::min<int64_t>(left, int64_t(size));
  if (n > 0) std::memcpy(buffer, f.bytes->data() + f.at, size_t(n));
  f.at += n;
  return n;
}
int seek_bytes(void* file, int64_t offset, int whence) {
  auto& f = *static_cast<byte_source*>(file);
  const int64_t base = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? f.at
                                            : int64_t(f.bytes->size());
  if (offset < -base) return -1;
  f.at = base + offset;
  return 0;
}
int64_t tell_bytes(void* file) { return static_cast<byte_source*>(file)->at; }
// A library beside the upstream file, named as the track's tag names it, as rivelant finds
// it; none for a stream without a local file.
void* open_library(void* user, const char* name) {
  const std::string& location = *static_cast<const std::string*>(user);
  if (location.empty()) return nullptr;
  const std::filesystem::path path = std::filesystem::path(location).parent_path() / name;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
  FILE* in = std::fopen(path.c_str(), "rbe");
  if (!in) return nullptr;
  auto* f = new byte_source(nullptr);
  f->bytes = &f->own;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0)
    f->own.insert(f->own.end(), chunk, chunk + n);
  const bool failed = std::ferror(in);
  std::fclose(in);
  if (failed) {
    delete f;
    return nullptr;
  }
  return f;
}
void close_library(void*, void* file) { delete static_cast<byte_source*>(file); }

constexpr rivelant_io byte_io = {read_bytes, seek_bytes, tell_bytes, open_library, close_library};

int asked_to_stop(void* user) { return static_cast<std::atomic<bool>*>(user)->load(); }

// Once the track is open its end is known to the frame; the duration is the time of exactly
// the frames it will hand out. Endless play keeps the tagged length.
void set_duration(RivelantGsfDec* self) {
  decoder_state& st = *self->state;
  GstClockTime duration = GST_CLOCK_TIME_NONE;
  const int64_t frames = rivelant_duration_frames(st.track);
  if (frames >= 0) {
    duration = frames_to_time(uint64_t(frames));
  } else if (const char* length = rivelant_info(st.track, "gsf_length")) {
    const char* fade = rivelant_info(st.track, "gsf_fade");
    const long long ms = std::atoll(length) + (fade ? std::atoll(fade) : 0);
    if (std::atoll(length) > 0 && ms > 0) duration = GstClockTime(ms) * GST_MSECOND;
  }
  GST_OBJECT_LOCK(self);
  st.duration = duration;
  GST_OBJECT_UNLOCK(self);
  gst_element_post_message(GST_ELEMENT(self), gst_message_new_duration_changed(GST_OBJECT(self)));
}

// Posts the error of a failed open, seek or read with the library's message; a missing
// library is a resource not found.
void post_track_error(RivelantGsfDec* self, int error) {
  decoder_state& st = *self->state;
  const std::string message = rivelant_error_message();
  if (error == RIVELANT_ERROR_MISSING_LIBRARY) {
    const std::string why =
        st.location.empty() ? " (the stream has no local file to find it beside)" : std::string();
    const std::string debug =
        st.location.empty()
            ? std::string("libraries are looked up beside the track's file")
            : "looked in " + std::filesystem::path(st.location).parent_path().string();
    post_error(self, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND, message + why, debug);
  } else if (error == RIVELANT_ERROR_MODULE) {
    post_error(self, GST_LIBRARY_ERROR, GST_LIBRARY_ERROR_INIT, message, std::string());
  } else if (error == RIVELANT_ERROR_NOT_GSF || error == RIVELANT_ERROR_INVALID) {
    post_error(self, GST_STREAM_ERROR, GST_STREAM_ERROR_WRONG_TYPE, message,
               "opening " + (st.uri.empty() ? st.location : st.uri));
  } else {
    post_error(self, GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE, message, st.location);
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

  if (!st.track) {
    // Played as a player plays: endless when the loop_forever setting says so.
    rivelant_options options;
    rivelant_options_init(&options);
    options.playback = 1;
    options.abort = asked_to_stop;
    options.abort_user = &st.aborting;
    int error = RIVELANT_OK;
    GST_DEBUG_OBJECT(self, "opening %zu bytes of %s", st.bytes.size(),
                     st.uri.empty() ? "a stream" : st.uri.c_str());
    st.source = byte_source(&st.bytes);
    st.track = rivelant_open_io(&byte_io, &st.source, &st.location, &options, &error);
    if (!st.track) {
      if (error == RIVELANT_ERROR_ABORTED) {
        paused_by_abort(self);
      } else {
        post_track_error(self, error);
        stop_with_error(self);
      }
      return;
    }
    set_duration(self);
  }
  if (!st.tags_sent) {
    st.tags_sent = true;
    GstTagList* tags = track_tags(st.track);
    gst_tag_list_set_scope(tags, GST_TAG_SCOPE_GLOBAL);
    gst_pad_push_event(self->srcpad, gst_event_new_tag(tags));
  }

  GST_OBJECT_LOCK(self);
  const bool seek = st.seek_pending;
  const GstClockTime target = st.seek_target;
  GST_OBJECT_UNLOCK(self);
  if (seek) {
    // Cut short, the seek stays pending: the library starts over when it is made again.
    const int error = rivelant_seek(st.track, double(target) / double(GST_SECOND));
    if (error == RIVELANT_ERROR_ABORTED) {
      paused_by_abort(self);
      return;
    }
    if (error != RIVELANT_OK) {
      post_track_error(self, error);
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

  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, block_frames * bytes_per_frame, nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  uint64_t frames = rivelant_read_s16(st.track, reinterpret_cast<int16_t*>(map.data), block_frames);
  gst_buffer_unmap(buffer, &map);
  const int error = rivelant_track_error(st.track);
  if (error == RIVELANT_ERROR_ABORTED && frames == 0) {
    // What was rendered before the cut is kept as not yet played: reading on is exact.
    gst_buffer_unref(buffer);
    paused_by_abort(self);
    return;
  }
  if (error != RIVELANT_OK && error != RIVELANT_ERROR_ABORTED) {
    gst_buffer_unref(buffer);
    post_track_error(self, error);
    stop_with_error(self);
    return;
  }
  if (frames == 0) {
    gst_buffer_unref(buffer);
    push_end(self);
    gst_pad_pause_task(self->srcpad);
    return;
  }
  const uint64_t first = st.frames_since_base;
  const GstClockTime begin = st.block_base + frames_to_time(first);
  if (GST_CLOCK_TIME_IS_VALID(stop)) {
    if (begin >= stop) {
      gst_buffer_unref(buffer);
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

  gst_buffer_set_size(buffer, gssize(frames * bytes_per_frame));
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
  st.aborting = true;
  GST_PAD_STREAM_LOCK(self->srcpad);
  st.aborting = false;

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
  st.aborting = true;
  gboolean stopped = gst_pad_stop_task(pad);
  st.aborting = false;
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
      st.location = upstream_location(self, st.uri);
      GST_OBJECT_LOCK(self);
      st.opened = true;
      GST_OBJECT_UNLOCK(self);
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
  rivelant_close(st.track);
  st.track = nullptr;
  st.bytes = {};
  st.uri.clear();
  st.location.clear();
  st.failed = false;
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
    case GST_STATE_CHANGE_NULL_TO_READY: {
      // The library loads the decoder module (with the stored settings) once for the process;
      // asking for a setting loads it now, so that a module that cannot load fails the start.
      int value;
      if (rivelant_get_setting("loop_forever", &value) != RIVELANT_OK) {
        post_error(self, GST_LIBRARY_ERROR, GST_LIBRARY_ERROR_INIT, rivelant_error_message(),
                   std::string());
        return GST_STATE_CHANGE_FAILURE;
      }
      break;
    }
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
