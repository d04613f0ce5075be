// librivelant: the C interface over the player's own host code. Tracks are decoded through
// the decoder module exactly as rivelant decodes them (player/track_decoder); this layer turns
// exceptions into codes and messages and hands out frames in the caller's block sizes.
#include "lib/rivelant.h"

#include <dlfcn.h>
#include <strings.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "host/module_name.h"
#include "host/settings_guids.h"
#include "player/collector_options.h"
#include "player/host_services.h"
#include "player/module_loader.h"
#include "player/track_decoder.h"
#include "sdk/cfg_var.h"
#include "sdk/code_page.h"
#include "sdk/foobar2000.h"

namespace {

// In the static TLS block even when the library is loaded with dlopen (a GStreamer plugin's
// dependency): leak checkers cannot scan the dynamic TLS of a loaded library's threads.
thread_local std::string t_message __attribute__((tls_model("initial-exec")));

// Indexed directly by error code in `rivelant_error_string`, so the order of the texts has to
// follow the numbering of the codes.
const char* const error_texts[] = {
    "No error",       "Invalid argument", "Out of memory",      "Cannot load the decoder module",
    "File not found", "Access denied",    "Input/output error", "Not a GSF file",
    "Invalid GSF",    "Missing library",  "User abort",         "Decoding failed",
};

// Stores the message for the calling thread only and passes the code through, so a caller can
// return the result in one statement.
int fail(int code, const std::string& message) {
  t_message = message;
  return code;
}

// The code of a failure the module or the host reported.
int code_of(const std::exception& e) {
  // The order matters: the specific I/O exceptions derive from `exception_io`, so testing that one
  // earlier would turn a missing file into a plain I/O error.
  if (dynamic_cast<const exception_aborted*>(&e)) return RIVELANT_ERROR_ABORTED;
  if (dynamic_cast<const exception_io_not_found*>(&e)) return RIVELANT_ERROR_NOT_FOUND;
  if (dynamic_cast<const exception_io_denied*>(&e)) return RIVELANT_ERROR_ACCESS;
  if (dynamic_cast<const exception_io_data*>(&e)) {
    // Both cases arrive as the same exception type, so only the text tells a file of another
    // format from a damaged GSF. A change of that wording in the decoder would turn the first into
    // the second.
    return std::strcmp(e.what(), "Not a GSF file") == 0 ? RIVELANT_ERROR_NOT_GSF
                                                        : RIVELANT_ERROR_INVALID;
  }
  if (dynamic_cast<const exception_io*>(&e)) return RIVELANT_ERROR_IO;
  if (dynamic_cast<const std::bad_alloc*>(&e)) return RIVELANT_ERROR_MEMORY;
  // The host's own refusal of a path no input of the module takes.
  if (std::strcmp(e.what(), "Unsupported file type") == 0) return RIVELANT_ERROR_NOT_GSF;
  return RIVELANT_ERROR_DECODE;
}

// The decoder module: tolvane.so beside this library (as in the build), else in rivelant/
// beside it (as installed), unless RIVELANT_MODULE names another, as for rivelant.
std::string module_path() {
  // An empty variable counts as unset. A path given here is returned without checking that it
  // exists.
  if (const char* env = std::getenv("RIVELANT_MODULE"); env && *env) return env;
  Dl_info self{};
  if (!dladdr(reinterpret_cast<void*>(&module_path), &self) || !self.dli_fname)
    return tolvane_module_file_name;
  std::error_code ec;
  // Symbolic links are resolved first, so "beside" refers to the real library file and not to a
  // link to it. If that fails, the path from the loader is used as it is.
  std::filesystem::path here = std::filesystem::canonical(self.dli_fname, ec);
  if (ec) here = self.dli_fname;
  const std::filesystem::path beside = here.parent_path() / tolvane_module_file_name;
  if (std::filesystem::exists(beside, ec)) return beside.string();
  // Returned without an existence check; a module missing from here too shows up as a load failure
  // in `module()`.
  return (here.parent_path() / "rivelant" / tolvane_module_file_name).string();
}

std::mutex g_module_lock;
player::component_module* g_module = nullptr;  // loaded once, kept for the process

// The module, loaded on first use; nullptr after setting the failure's message.
player::component_module* module() {
  // Held through the whole load, so two threads that open their first tracks at once get the same
  // module and the second one waits for it.
  std::lock_guard<std::mutex> hold(g_module_lock);
  if (g_module) return g_module;
  try {
    // Applied before the module is constructed. A name that is not supported is ignored and the
    // load goes on.
    if (const char* page = std::getenv("RIVELANT_CODE_PAGE");
        page && *page && code_page_supported(page)) {
      player::set_code_page(page);
    }
    g_module = new player::component_module(module_path());
  } catch (const std::exception& e) {
    // `g_module` stays null after a failure, so the next call tries the load again.
    fail(RIVELANT_ERROR_MODULE, e.what());
  }
  return g_module;
}

// Asks the caller's abort callback.
class user_abort final : public abort_callback {
 public:
  int (*ask)(void*) = nullptr;
  void* user = nullptr;
  // Without a callback the answer is always false. Any nonzero result from the callback means
  // abort.
  bool is_aborting() const override { return ask && ask(user) != 0; }
};

// The caller's I/O and the names it could not open, shared by the track and its files.
struct io_source {
  rivelant_io io{};
  // The handle passed to `read`, `seek` and `tell` for the track's own file. For a track in memory
  // it is the address of this very struct.
  void* main = nullptr;
  // Passed only to `open` and `close`; the other callbacks get the file handle instead.
  void* user = nullptr;
  // Filled by the directory handler in `open_source`. `open_track` names the first entry when the
  // open fails.
  std::vector<std::string> missing;
  bool failed = false;          // a callback failed
  std::vector<uint8_t> memory;  // the track's bytes, for a track opened from memory
  int64_t memory_at = 0;
};

// A file read through the callbacks. Each read seeks first: the track's own file may be open
// twice while a chain loads.
class io_file : public file {
 public:
  // `owned` is true for handles that came from the `open` callback, which are closed with this
  // object. The track's own handle belongs to the caller and is left open. The shared pointer
  // keeps the callbacks usable for as long as a file exists.
  io_file(std::shared_ptr<io_source> source, void* handle, bool owned)
      : source_(std::move(source)), handle_(handle), owned_(owned) {}
  ~io_file() {
    if (owned_ && source_->io.close) source_->io.close(source_->user, handle_);
  }

  // Keeps asking until the request is met or the callback returns 0, so short reads are fine: 4096
  // bytes from a callback that gives 1000 at a time take five calls. The result is less than
  // `bytes` only at the end of the file.
  size_t read(void* buffer, size_t bytes, abort_callback& abort) override {
    abort.check();
    if (source_->io.seek(handle_, int64_t(position_), SEEK_SET) != 0) failed("seek");
    size_t done = 0;
    while (done < bytes) {
      const int64_t n = source_->io.read(handle_, static_cast<char*>(buffer) + done, bytes - done);
      // A count above what was asked for is treated as a failure too, since going on with it would
      // move `done` past the end of the buffer.
      if (n < 0 || uint64_t(n) > bytes - done) failed("read");
      if (n == 0) break;
      done += size_t(n);
    }
    // Moved only after the whole read succeeded; a failed read leaves the position where it was.
    position_ += done;
    return done;
  }
  void write(const void*, size_t, abort_callback&) override {
    throw exception_io_denied("The file is read-only");
  }
  void seek_ex(int64_t offset, t_seek_mode mode, abort_callback& abort) override {
    abort.check();
    const int64_t base = mode == seek_from_beginning ? 0
                         : mode == seek_from_current ? int64_t(position_)
                                                     : int64_t(get_size(abort));
    // Both tests are arranged so that they cannot overflow themselves. From a base of 100, an
    // offset of -100 gives 0 and -101 is refused. Positions beyond the end are accepted, and no
    // callback is called to move there.
    if (offset < -base || offset > INT64_MAX - base) throw exception_io("Seek offset out of range");
    position_ = uint64_t(base + offset);
  }
  uint64_t get_position(abort_callback& abort) override {
    abort.check();
    return position_;
  }
  // Leaves the handle at its end. That does not disturb `position_`, because `read` seeks to its
  // own position before each transfer.
  uint64_t get_size(abort_callback& abort) override {
    abort.check();
    if (source_->io.seek(handle_, 0, SEEK_END) != 0) failed("seek");
    const int64_t size = source_->io.tell(handle_);
    if (size < 0) failed("tell");
    return uint64_t(size);
  }
  t_filetimestamp get_timestamp(abort_callback&) override { return filetimestamp_invalid; }
  void reopen(abort_callback& abort) override { seek_ex(0, seek_from_beginning, abort); }
  void truncate(abort_callback&) override { throw exception_io_denied("The file is read-only"); }
  void flush(abort_callback&) override {}

 private:
  [[noreturn]] void failed(const char* what) {
    // The flag outlives the exception, which may be replaced on its way through the decoder.
    // `open_track` checks it to report an I/O error whatever type arrives there.
    source_->failed = true;
    throw exception_io(std::string("The ") + what + " callback failed");
  }

  std::shared_ptr<io_source> source_;
  void* handle_;
  bool owned_;
  uint64_t position_ = 0;
};

// The I/O of a track opened from memory.
int64_t memory_read(void* f, void* buffer, size_t size) {
  auto* s = static_cast<io_source*>(f);
  // Negative when an earlier seek went past the end; the read then returns 0, like one exactly at
  // the end.
  const int64_t left = int64_t(s->memory.size()) - s->memory_at;
  const int64_t n = left <= 0 ? 0 : std::min<int64_t>(left, int64_t(size));
  if (n > 0) std::memcpy(buffer, s->memory.data() + s->memory_at, size_t(n));
  s->memory_at += n;
  return n;
}
int memory_seek(void* f, int64_t offset, int whence) {
  auto* s = static_cast<io_source*>(f);
  const int64_t base = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? s->memory_at
                                            : int64_t(s->memory.size());
  // Refuses only positions before the start: with `memory_at` at 10, a relative offset of -10
  // gives 0 and -11 fails.
  if (offset < -base) return -1;
  s->memory_at = base + offset;
  return 0;
}
int64_t memory_tell(void* f) { return static_cast<io_source*>(f)->memory_at; }

// The name the track's own file has in its served directory; no tag names a file so.
constexpr const char* served_track_name = ".rivelant-track.gsf";

// Atomic, so that tracks opened on different threads get different directories.
std::atomic<uint64_t> g_served_count{0};

// The settings by name, in the order of `rivelant config`.
struct setting_entry {
  const char* name;
  const GUID* guid;
  int low, high;
};
// `rivelant_set_setting` refuses values outside these inclusive limits before it touches the
// module. The range of `silence_seconds` is the one in `settings_limits`.
const setting_entry setting_table[] = {
    {"loop_forever", &settings_guids::loop_forever, 0, 1},
    {"default_length", &settings_guids::default_length, 0, INT32_MAX},
    {"default_fade", &settings_guids::default_fade, 0, INT32_MAX},
    {"skip_opening_silence", &settings_guids::skip_opening_silence, 0, 1},
    {"stop_on_silence", &settings_guids::stop_on_silence, 0, 1},
    {"silence_seconds", &settings_guids::silence_seconds, 1, 300},
    {"interpolation", &settings_guids::interpolation, 0, 1},
    {"declick", &settings_guids::declick, 0, 1},
};

// The match is exact, including case. A null name gives nullptr, just like an unknown one.
const setting_entry* find_setting(const char* name) {
  if (!name) return nullptr;
  for (const auto& s : setting_table)
    if (std::strcmp(s.name, name) == 0) return &s;
  return nullptr;
}

// A setting's value; false when the module has none under that GUID.
bool read_setting(player::component_module& m, const GUID& guid, int& value) {
  // No setting is ever this value: it stands for none.
  constexpr int32_t absent = INT32_MIN;
  // The sentinel lies below the lowest limit in `setting_table`, so it cannot be confused with a
  // value set through this interface. `value` is written only on success.
  const int32_t v = player::setting_value(m, guid, absent);
  if (v == absent) return false;
  value = v;
  return true;
}

}  // namespace

// Frames go from `decoder` into `chunk`, through `stage` when the rate is converted, and out by
// way of `pending`. Opening fills in the setup and tags, reading moves the pending block on, and a
// seek discards it and starts a new count from `base_seconds`.
struct rivelant_track {
  std::unique_ptr<player::track_decoder> decoder;
  player::decode_setup setup;  // what the decoder was asked for beyond its usual decode
  user_abort abort;
  player::collector_options collect;
  std::unique_ptr<player::rate_stage> stage;
  std::shared_ptr<io_source> source;  // tracks read through callbacks or from memory
  std::string served;                 // their directory
  std::vector<std::pair<std::string, std::string>> tags;

  audio_chunk chunk;
  // Points into `chunk` or at the block returned by `stage`, so neither may be asked for more
  // until `pending_frames` is 0.
  const float* pending = nullptr;  // frames decoded and not yet handed out
  size_t pending_frames = 0;
  // The decoder has no more blocks, though the rate stage may still have frames to flush. `ended`
  // follows once those have been handed out too.
  bool decoder_done = false;
  bool ended = false;
  bool restart = false;  // a seek was cut short: the next read waits for another
  int error = 0;

  double duration = 0;  // 0: no end
  // Counted at the output rate; -1 goes with a duration of 0.
  int64_t duration_frames = -1;
  double base_seconds = 0;  // track time of the last seek
  uint64_t frames_out = 0;  // frames handed out since then

  ~rivelant_track() {
    // Done by hand because `decoder` is declared first and would otherwise be destroyed last,
    // after `abort` and `source`. It also lets go of the decoder before its directory stops being
    // served.
    decoder.reset();
    if (!served.empty()) player::stop_serving(served);
  }

  unsigned rate() const { return collect.output_rate(); }

  // The decoder's blocks end exactly at the track's end (player/track_end.h); converted, the
  // rate stage cuts its output at the same track time, as render's does.
  void make_stage() {
    stage.reset();
    // Without conversion there is no stage, and `read_frames` hands out the decoder's blocks
    // directly.
    if (!collect.converts()) return;
    stage = std::make_unique<player::rate_stage>(
        collect, duration > 0 ? player::frames_for(duration - base_seconds, rate()) : 0);
  }
};

namespace {

// For failures of one track: the code stays readable through `rivelant_track_error`, while the
// message goes to the calling thread.
int track_fail(rivelant_track* t, int code, const std::string& message) {
  t->error = code;
  return fail(code, message);
}

// Library tags of a track opened from a path whose files are not beside it.
std::string missing_beside(player::component_module& m, const std::string& path) {
  std::string names;
  try {
    service_ptr_t<input_entry> entry = m.input_for(path.c_str());
    if (!entry) return names;
    abort_callback_dummy never;
    service_ptr_t<input_info_reader> reader;
    entry->open_for_info_read(reader, file_ptr(), path.c_str(), never);
    file_info info;
    reader->get_info(0, info, never);
    const auto directory = std::filesystem::path(path).parent_path();
    for (size_t i = 0; i < info.info_get_count(); ++i) {
      // Compares the first four characters without regard to case, so numbered tags such as
      // `_lib2` are included.
      if (strncasecmp(info.info_enum_name(i), "_lib", 4) != 0) continue;
      std::error_code ec;
      if (!std::filesystem::is_regular_file(directory / info.info_enum_value(i), ec))
        names += std::string(names.empty() ? "" : ", ") + info.info_enum_value(i);
    }
  } catch (const std::exception&) {
  }
  return names;
}

// Checks the options before loading the module, then builds the track and its tags. A failure at
// any point gives nullptr, with the code in `error` and the message in the thread's text. On
// success the caller owns the track and releases it with `rivelant_close`.
rivelant_track* open_track(const std::string& path, const rivelant_options* given,
                           std::shared_ptr<io_source> source, std::string served, int* error) {
  // `error` is optional, so every exit that fails goes through here instead of writing to it
  // directly.
  auto give = [&](int code) -> rivelant_track* {
    if (error) *error = code;
    return nullptr;
  };
  rivelant_options o;
  rivelant_options_init(&o);
  if (given) {
    // The size must at least cover the `struct_size` field itself, or nothing in the struct can be
    // relied on.
    if (given->struct_size < offsetof(rivelant_options, struct_size) + sizeof(size_t))
      return give(fail(RIVELANT_ERROR_ARGUMENT, "rivelant_options: struct_size is not set"));
    // Copies no more than both sides have. A caller with a shorter struct leaves the remaining
    // fields at zero, and the extra fields of a longer one are ignored.
    std::memcpy(&o, given, std::min(given->struct_size, sizeof o));
    o.struct_size = sizeof o;
  }
  if (o.rate != 0 && (o.rate < 8000 || o.rate > 192000))
    return give(fail(RIVELANT_ERROR_ARGUMENT, "rate: 8000 to 192000 frames a second, or 0"));
  // Any bit outside the six channels is refused rather than dropped.
  if (o.channel_mask & ~uint32_t(RIVELANT_CHANNELS_ALL))
    return give(fail(RIVELANT_ERROR_ARGUMENT, "channel_mask: bits of the six channels only"));
  player::component_module* m = module();
  // `module()` has already set the message, so only the code is passed on.
  if (!m) return give(RIVELANT_ERROR_MODULE);

  std::unique_ptr<rivelant_track> t;
  try {
    t = std::make_unique<rivelant_track>();
    t->source = std::move(source);
    t->served = std::move(served);
    t->abort.ask = o.abort;
    t->abort.user = o.abort_user;
    t->collect.exact_rate = o.exact_rate != 0;
    t->collect.rate = o.rate;
    // Zero and the full mask both mean the usual decode and leave the setup untouched. A track
    // opened that way accepts later mask changes only with `live_channels`.
    if (o.channel_mask != 0 && o.channel_mask != RIVELANT_CHANNELS_ALL)
      t->setup.channel_mask = o.channel_mask;
    t->setup.live_channels = o.live_channels != 0;
    t->setup.track_rate = t->collect.track_rate();
    // The constructor opens the file and may throw any of the host's exceptions; they are sorted
    // out in the handler below. `abort` is part of the track, so it stays valid for as long as the
    // decoder does.
    t->decoder = std::make_unique<player::track_decoder>(
        *m, path, o.playback ? input_flag_playback : input_flag_no_looping, t->abort, t->setup);

    const file_info& info = t->decoder->info();
    // No end: endless playback, or no length of its own and a default length of 0.
    int value = 0;
    const bool endless =
        o.playback && read_setting(*m, settings_guids::loop_forever, value) && value != 0;
    // A track has a length if its own is not zero or the default is not zero. With "0" here and a
    // default of 0 the duration becomes 0.0, meaning no end. If the default cannot be read, the
    // track counts as having a length.
    const char* tagged = info.info_get("gsf_length");
    const bool has_length =
        (tagged && std::atol(tagged) != 0) ||
        !(read_setting(*m, settings_guids::default_length, value) && value == 0);
    t->duration = endless || !has_length ? 0.0 : t->decoder->length();
    if (t->duration > 0) {
      // Converted output is counted at the output rate; otherwise the decoder's own exact count is
      // used.
      t->duration_frames = t->collect.converts()
                               ? int64_t(player::frames_for(t->duration, t->rate()))
                               : t->decoder->length_frames();
    }
    // Has to follow the duration, from which the stage gets its frame limit.
    t->make_stage();

    for (size_t i = 0; i < info.meta_get_count(); ++i) {
      // A tag with several values becomes several entries of the same name, in order.
      for (size_t v = 0; v < info.meta_enum_value_count(i); ++v)
        t->tags.emplace_back(info.meta_enum_name(i), info.meta_enum_value(i, v));
    }
    // ReplayGain values are kept apart from the other tags, so those present are added as text to
    // be found by the same lookups.
    const replaygain_info rg = info.get_replaygain();
    if (rg.is_track_gain_present())
      t->tags.emplace_back("replaygain_track_gain", replaygain_info::format_gain(rg.track_gain));
    if (rg.is_track_peak_present())
      t->tags.emplace_back("replaygain_track_peak", replaygain_info::format_peak(rg.track_peak));
    if (rg.is_album_gain_present())
      t->tags.emplace_back("replaygain_album_gain", replaygain_info::format_gain(rg.album_gain));
    if (rg.is_album_peak_present())
      t->tags.emplace_back("replaygain_album_peak", replaygain_info::format_peak(rg.album_peak));
  } catch (const std::exception& e) {
    int code = code_of(e);
    std::string message = e.what();
    // A failed callback is checked first, because it can also make a library look missing or the
    // data look invalid.
    if (t && t->source && t->source->failed) {
      code = RIVELANT_ERROR_IO;
      message = "Input/output error: an I/O callback failed";
    } else if (t && t->source && !t->source->missing.empty()) {
      code = RIVELANT_ERROR_MISSING_LIBRARY;
      message += ": missing library " + t->source->missing.front();
    } else if (!t || !t->source) {
      // Only tracks opened from a path get here. The tags are read again just for invalid files,
      // where an absent library is a likely cause.
      if (code == RIVELANT_ERROR_INVALID) {
        const std::string names = missing_beside(*m, path);
        if (!names.empty()) {
          code = RIVELANT_ERROR_MISSING_LIBRARY;
          message += ": missing library " + names;
        }
      }
      if (code == RIVELANT_ERROR_NOT_FOUND || code == RIVELANT_ERROR_ACCESS)
        message = path + ": " + message;
    }
    return give(fail(code, message));
  }
  if (error) *error = RIVELANT_OK;
  return t.release();
}

// A track read through `source`: its file and its libraries are served from a directory of
// its own, which no file on the disk can be under.
rivelant_track* open_source(std::shared_ptr<io_source> source, const rivelant_options* options,
                            int* error) {
  const std::string directory = "/dev/null/rivelant-" + std::to_string(++g_served_count) + "/";
  std::weak_ptr<io_source> weak = source;
  // The handler holds only a weak pointer, so the registration does not keep the source alive. The
  // track and its open files do that.
  player::serve_directory(directory, [weak](const std::string& name, abort_callback&) {
    std::shared_ptr<io_source> s = weak.lock();
    if (!s) throw exception_io_not_found();
    if (name == served_track_name) return file_ptr(fb2k_service_new<io_file>(s, s->main, false));
    // Without an `open` callback, or with an empty name, the library counts as missing just as if
    // the caller had refused it.
    void* handle = s->io.open && !name.empty() ? s->io.open(s->user, name.c_str()) : nullptr;
    if (!handle) {
      s->missing.push_back(name);
      throw exception_io_not_found();
    }
    return file_ptr(fb2k_service_new<io_file>(s, handle, true));
  });
  rivelant_track* t =
      open_track(directory + served_track_name, options, std::move(source), directory, error);
  // Needed for failures that come before a track takes over the directory, such as an option out
  // of range.
  if (!t) player::stop_serving(directory);
  return t;
}

// Returns the frames written, two samples each. A short count means either the end or a failure;
// `rivelant_track_error` tells them apart, being 0 at the end. Frames copied before a failure are
// still counted and remain valid.
template <typename Sample>
size_t read_frames(rivelant_track* t, Sample* out, size_t frames) {
  // A null buffer is accepted when no frames are asked for.
  if (!t || (!out && frames > 0)) {
    if (t) t->error = RIVELANT_ERROR_ARGUMENT;
    fail(RIVELANT_ERROR_ARGUMENT, "no track or no buffer");
    return 0;
  }
  t->error = 0;
  size_t done = 0;
  try {
    while (done < frames && !t->ended) {
      if (t->restart) {
        track_fail(t, RIVELANT_ERROR_ABORTED, "The last seek was stopped: seek again");
        break;
      }
      // Fetches one block and goes round again, because a block may be empty: the rate stage can
      // take input without giving output yet. Only a decoder that is done, with nothing pending,
      // ends the track.
      if (t->pending_frames == 0) {
        if (t->decoder_done) {
          t->ended = true;
          break;
        }
        size_t n = 0;
        const float* block = nullptr;
        if (t->decoder->next(t->chunk, t->abort)) {
          block = t->stage ? t->stage->process(t->chunk.get_data(), t->chunk.get_sample_count(), n)
                           : t->chunk.get_data();
          if (!t->stage) n = t->chunk.get_sample_count();
        } else {
          // The rate stage is flushed exactly once, at the end of the decoder's output. The next
          // pass hands out what it gave, and the one after that ends the track.
          t->decoder_done = true;
          if (t->stage) block = t->stage->flush(n);
        }
        t->pending = block;
        t->pending_frames = n;
        continue;
      }
      // A block larger than the caller's buffer is handed out over several calls; `pending` marks
      // where the next one continues.
      const size_t n = std::min(frames - done, t->pending_frames);
      const float* in = t->pending;
      for (size_t i = 0; i < 2 * n; ++i) {
        if constexpr (std::is_same_v<Sample, float>) {
          out[2 * done + i] = in[i];
        } else {
          // The decoder's floats are its 16-bit samples / 32768: this gives them back exactly.
          const long v = std::lrint(in[i] * 32768.0f);
          // A float of 1.0 gives 32768, one more than fits, and becomes 32767; -1.0 gives exactly
          // -32768. Rate conversion can also produce values beyond the range.
          out[2 * done + i] = int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
        }
      }
      t->pending += 2 * n;
      t->pending_frames -= n;
      t->frames_out += n;
      done += n;
    }
  } catch (const std::exception& e) {
    // An abort keeps what the decoder rendered as not yet played: reading on is exact.
    track_fail(t, code_of(e), e.what());
  }
  return done;
}

}  // namespace

extern "C" {

const char* rivelant_version(void) {
#define RIVELANT_TEXT(x) #x
// The second macro is needed because `#` takes its argument unexpanded: applied directly, it would
// give the text "RIVELANT_VERSION_MAJOR" instead of the number.
#define RIVELANT_VERSION_TEXT(a, b, c) RIVELANT_TEXT(a) "." RIVELANT_TEXT(b) "." RIVELANT_TEXT(c)
  return RIVELANT_VERSION_TEXT(RIVELANT_VERSION_MAJOR, RIVELANT_VERSION_MINOR,
                               RIVELANT_VERSION_PATCH);
}

const char* rivelant_error_string(int error) {
  // The negative test comes first, since the cast to `size_t` is only meaningful for values of 0
  // and above.
  if (error < 0 || size_t(error) >= sizeof error_texts / sizeof error_texts[0])
    return "Unknown error";
  return error_texts[error];
}

// The text belongs to the calling thread, so it must be asked for on the thread where the call
// failed. Copy it before the next call that sets or clears the message.
const char* rivelant_error_message(void) { return t_message.c_str(); }

void rivelant_options_init(rivelant_options* options) {
  if (!options) return;
  // Zero is the default of every option, which is also what a field absent from a shorter caller's
  // struct ends up as.
  std::memset(options, 0, sizeof *options);
  options->struct_size = sizeof *options;
}

rivelant_track* rivelant_open(const char* path, int* error) {
  return rivelant_open_ex(path, nullptr, error);
}

rivelant_track* rivelant_open_ex(const char* path, const rivelant_options* options, int* error) {
  // Cleared at the start of each open, so that a message from an earlier failure is not taken for
  // this one's.
  t_message.clear();
  if (!path || !*path) {
    if (error) *error = RIVELANT_ERROR_ARGUMENT;
    fail(RIVELANT_ERROR_ARGUMENT, "no path");
    return nullptr;
  }
  return open_track(path, options, nullptr, std::string(), error);
}

rivelant_track* rivelant_open_memory(const void* data, size_t size, const rivelant_options* options,
                                     int* error) {
  t_message.clear();
  if (!data && size > 0) {
    if (error) *error = RIVELANT_ERROR_ARGUMENT;
    fail(RIVELANT_ERROR_ARGUMENT, "no data");
    return nullptr;
  }
  try {
    auto source = std::make_shared<io_source>();
    // The bytes are copied, so the caller may free its buffer as soon as this returns.
    source->memory.assign(static_cast<const uint8_t*>(data),
                          static_cast<const uint8_t*>(data) + size);
    source->io.read = memory_read;
    source->io.seek = memory_seek;
    source->io.tell = memory_tell;
    // A plain pointer, because a shared one inside the struct itself would keep it alive forever.
    source->main = source.get();
    return open_source(std::move(source), options, error);
  } catch (const std::bad_alloc&) {
    if (error) *error = RIVELANT_ERROR_MEMORY;
    fail(RIVELANT_ERROR_MEMORY, "Out of memory");
    return nullptr;
  }
}

rivelant_track* rivelant_open_io(const rivelant_io* io, void* file, void* user,
                                 const rivelant_options* options, int* error) {
  t_message.clear();
  // `open` and `close` may be null: without `open` the libraries count as missing, and without
  // `close` their handles are left alone.
  if (!io || !io->read || !io->seek || !io->tell) {
    if (error) *error = RIVELANT_ERROR_ARGUMENT;
    fail(RIVELANT_ERROR_ARGUMENT, "rivelant_io: read, seek and tell are needed");
    return nullptr;
  }
  try {
    auto source = std::make_shared<io_source>();
    // The callback table is copied, so the caller's struct need not outlive the call. `file` and
    // `user` have to stay valid until the track is closed.
    source->io = *io;
    source->main = file;
    source->user = user;
    return open_source(std::move(source), options, error);
  } catch (const std::bad_alloc&) {
    if (error) *error = RIVELANT_ERROR_MEMORY;
    fail(RIVELANT_ERROR_MEMORY, "Out of memory");
    return nullptr;
  }
}

// A null track is allowed, as `delete` ignores it.
void rivelant_close(rivelant_track* track) { delete track; }

size_t rivelant_read_s16(rivelant_track* track, int16_t* out, size_t frames) {
  return read_frames(track, out, frames);
}

size_t rivelant_read_float(rivelant_track* track, float* out, size_t frames) {
  return read_frames(track, out, frames);
}

int rivelant_seek(rivelant_track* t, double seconds) {
  if (!t) return fail(RIVELANT_ERROR_ARGUMENT, "no track");
  t->error = 0;
  // Written as a negated comparison so that NaN is refused as well. This comes before `restart` is
  // set, so a bad argument leaves the position usable.
  if (!(seconds >= 0) || !std::isfinite(seconds))
    return track_fail(t, RIVELANT_ERROR_ARGUMENT, "seek: not a time of 0 or more seconds");
  try {
    // A seek cut short leaves the decoder ready to go back for the next one, which is exact
    // and keeps the decoder's snapshots.
    t->restart = true;
    // If this throws, `restart` stays true and `read_frames` refuses to give out frames from a
    // position between the old and the new one.
    t->decoder->seek(seconds, t->abort);
    t->restart = false;
  } catch (const std::exception& e) {
    return track_fail(t, code_of(e), e.what());
  }
  // Frames decoded before the seek are dropped only now that it has succeeded.
  t->pending = nullptr;
  t->pending_frames = 0;
  t->decoder_done = false;
  t->ended = false;
  t->error = 0;
  // With a duration of 170 seconds, a seek to 200 sets the position to 170. Without an end the
  // time is taken as given.
  t->base_seconds = t->duration > 0 ? std::min(seconds, t->duration) : seconds;
  t->frames_out = 0;
  // Must come after `base_seconds` is set, since the frame limit is the time left from there. A
  // new stage also starts without samples from before the seek.
  t->make_stage();
  return RIVELANT_OK;
}

double rivelant_duration(const rivelant_track* t) { return t ? t->duration : 0.0; }

int64_t rivelant_duration_frames(const rivelant_track* t) { return t ? t->duration_frames : -1; }

// The time of the frames handed out, not of those decoded ahead: 22050 frames after a seek to 60
// seconds, at 44100 a second, give 60.5.
double rivelant_position(const rivelant_track* t) {
  return t ? t->base_seconds + double(t->frames_out) / t->rate() : 0.0;
}

unsigned rivelant_rate(const rivelant_track* t) { return t ? t->rate() : 0; }

int rivelant_track_error(const rivelant_track* t) { return t ? t->error : RIVELANT_ERROR_ARGUMENT; }

int rivelant_set_channel_mask(rivelant_track* t, uint32_t mask) {
  if (!t) return fail(RIVELANT_ERROR_ARGUMENT, "no track");
  if (mask & ~uint32_t(RIVELANT_CHANNELS_ALL))
    return fail(RIVELANT_ERROR_ARGUMENT, "channel mask: bits of the six channels only");
  // The mask can change only on a track whose setup asked for it at opening, through a partial
  // mask or `live_channels`.
  if (!t->decoder || (!t->setup.channel_mask && !t->setup.live_channels))
    return fail(RIVELANT_ERROR_ARGUMENT, "the track was opened without live_channels");
  try {
    t->decoder->set_channel_mask(mask);
  } catch (const std::exception& e) {
    return fail(code_of(e), e.what());
  }
  return RIVELANT_OK;
}

// Case is ignored and the first match wins. Further values of the same tag are reached by index.
const char* rivelant_tag(const rivelant_track* t, const char* name) {
  if (!t || !name) return nullptr;
  for (const auto& [n, v] : t->tags)
    if (strcasecmp(n.c_str(), name) == 0) return v.c_str();
  return nullptr;
}

size_t rivelant_tag_count(const rivelant_track* t) { return t ? t->tags.size() : 0; }

const char* rivelant_tag_name(const rivelant_track* t, size_t index) {
  // An index past the end gives null, so a caller can also loop until that happens instead of
  // asking for the count.
  return t && index < t->tags.size() ? t->tags[index].first.c_str() : nullptr;
}

const char* rivelant_tag_value(const rivelant_track* t, size_t index) {
  return t && index < t->tags.size() ? t->tags[index].second.c_str() : nullptr;
}

const char* rivelant_info(const rivelant_track* t, const char* name) {
  return t && name && t->decoder ? t->decoder->info().info_get(name) : nullptr;
}

int rivelant_get_setting(const char* name, int* value) {
  const setting_entry* s = find_setting(name);
  if (!s || !value)
    return fail(RIVELANT_ERROR_ARGUMENT, "no setting named " + std::string(name ? name : "(null)"));
  player::component_module* m = module();
  if (!m) return RIVELANT_ERROR_MODULE;
  try {
    // The caller's `value` is untouched when the module has no such setting.
    if (!read_setting(*m, *s->guid, *value))
      return fail(RIVELANT_ERROR_MODULE, m->path() + " has no setting " + s->name);
  } catch (const std::exception& e) {
    return fail(code_of(e), e.what());
  }
  return RIVELANT_OK;
}

int rivelant_set_setting(const char* name, int value) {
  const setting_entry* s = find_setting(name);
  if (!s)
    return fail(RIVELANT_ERROR_ARGUMENT, "no setting named " + std::string(name ? name : "(null)"));
  if (value < s->low || value > s->high) {
    return fail(RIVELANT_ERROR_ARGUMENT, std::string(s->name) + ": " + std::to_string(value) +
                                             " is out of range (" + std::to_string(s->low) +
                                             " to " + std::to_string(s->high) + ")");
  }
  player::component_module* m = module();
  if (!m) return RIVELANT_ERROR_MODULE;
  try {
    // The record is a 16-byte GUID, the data size as four little-endian bytes and then the value
    // itself. The vector starts zeroed, so setting byte 16 is enough to write the size 4.
    std::vector<uint8_t> record(20 + 4);
    guid_to_bytes(*s->guid, record.data());
    record[16] = 4;
    // Lowest byte first, whatever the machine's own order: 300 is stored as 44, 1, 0, 0.
    for (int i = 0; i < 4; ++i) record[20 + i] = uint8_t(uint32_t(value) >> (8 * i));
    abort_callback_dummy never;
    m->client().set_config(record.data(), record.size(), never);
  } catch (const std::exception& e) {
    return fail(code_of(e), e.what());
  }
  return RIVELANT_OK;
}

}  // extern "C"
