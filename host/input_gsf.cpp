// The GSF decoder object: open, information, playback, file statistics and file-type checks.
#include "host/input_gsf.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <unordered_map>

#include "emu/machine.h"
#include "host/gsf_tag_writer.h"
#include "host/gsf_tags.h"
#include "host/mul_div.h"
#include "host/psf_io.h"
#include "host/settings.h"
#include "psf/psf.h"
#include "sdk/decoder_options.h"

namespace {
constexpr int gsf_version = 0x22;
constexpr int32_t output_rate = 44100;
constexpr uint32_t bytes_per_frame = 4;
constexpr uint32_t block_frames = 1024;
// The silence window, in seconds. The preferences page stores only 1 to 300; a stored
// value outside this range is clamped, so the ring is never empty and never absurdly large.
using settings_limits::max_silence_seconds;
using settings_limits::min_silence_seconds;
// Every slice is longer than a sound frame, so a console with working sound always hands
// over samples; one that hands over nothing for this many slices in a row has stopped
// producing sound, and the track ends instead of running on without end.
constexpr int max_empty_slices = 64;
// No decode_run call runs the console for more than this many slices (about 7 minutes of
// emulated time), whatever the program does. Filling the largest silence window takes fewer.
constexpr int32_t max_slices_per_run = 32768;
// Snapshots lie this far apart in track time at first (further once thinned), and a forward
// seek returns to one only when it lies at least this far beyond the current position.
constexpr int32_t snapshot_seconds = 2;
constexpr uint32_t min_forward_jump_frames = 44100 / 2;
// After a seek into a stretch known to be loud, each block fills the look-ahead by this many
// frames until it is full again.
constexpr uint32_t lookahead_catch_up_frames = 4 * block_frames;
// Loudness is kept for the first 2^24 stretches of a build's stream (some 100 hours).
constexpr size_t max_loud_chunks = size_t(1) << 24;
// Seek targets beyond this cannot be expressed as a 32-bit millisecond position.
constexpr double max_seek_seconds = 2147483.0;

int32_t saturate32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The sound part's mask for a decoder_options mask.
int32_t sound_mask(uint32_t mask) {
  return int32_t((mask & 0x0F) | ((mask & 0x30) << 4));
}

std::mutex& registry_lock() {
  static std::mutex m;
  return m;
}
std::unordered_map<const input_decoder*, input_gsf*>& registry() {
  static std::unordered_map<const input_decoder*, input_gsf*> r;
  return r;
}
}  // namespace

void gsf_sound_out::write(const void* bytes, size_t count) {
  if (filled_bytes + count > data.size() * sizeof(int16_t)) {
    data.resize((filled_bytes + count + 1) / sizeof(int16_t));
  }
  std::memcpy(reinterpret_cast<uint8_t*>(data.data()) + filled_bytes, bytes, count);
  filled_bytes += static_cast<uint32_t>(count);
}

void sample_ring::resize(uint32_t n) {
  size = n;
  storage.resize(n, 0);
  clear();
}

bool sample_ring::write(const int16_t* src, uint32_t n) {
  if (n > size - used) return false;
  const uint32_t first = std::min(n, size - write_pos);
  std::memcpy(storage.data() + write_pos, src, first * sizeof(int16_t));
  std::memcpy(storage.data(), src + first, (n - first) * sizeof(int16_t));
  used += n;
  write_pos = size ? (write_pos + n) % size : 0;
  return true;
}

uint32_t sample_ring::read(int16_t* dst, uint32_t n) {
  const uint32_t count = std::min(n, used);
  const uint32_t first = std::min(count, size - read_pos);
  std::memcpy(dst, storage.data() + read_pos, first * sizeof(int16_t));
  std::memcpy(dst + first, storage.data(), (count - first) * sizeof(int16_t));
  used -= count;
  read_pos = size ? (read_pos + count) % size : 0;
  return count;
}

uint32_t sample_ring::skip(uint32_t n) {
  const uint32_t count = std::min(n, used);
  used -= count;
  read_pos = size ? (read_pos + count) % size : 0;
  return count;
}

uint32_t sample_ring::quiet_tail(uint32_t n) const {
  n = std::min(n, used) & ~1u;
  auto quiet = [](int16_t v) { return uint32_t(int32_t(v) + 8) <= 16u; };
  uint32_t frames = 0;
  while (frames * 2 < n) {
    const uint32_t at = (read_pos + n - 2 * (frames + 1)) % size;
    if (!quiet(storage[at]) || !quiet(storage[at + 1])) break;
    ++frames;
  }
  return frames;
}

bool sample_ring::all_quiet() {
  if (size == 0) return false;
  auto loud = [](int16_t v) { return uint32_t(int32_t(v) + 8) > 16u; };
  // From the end in chunks that the compiler can vectorise: the newest sound usually sits
  // close to the end, and a quiet stretch is scanned at memory speed.
  constexpr uint32_t chunk = 64;
  const int16_t* p = storage.data();
  uint32_t end = size;
  while (end >= chunk) {
    bool any = false;
    for (uint32_t i = end - chunk; i < end; ++i) any |= loud(p[i]);
    if (any) return false;
    end -= chunk;
  }
  for (uint32_t i = 0; i < end; ++i) {
    if (loud(p[i])) return false;
  }
  return true;
}

void input_gsf::attach(const input_decoder* decoder) {
  std::lock_guard<std::mutex> hold(registry_lock());
  registry()[decoder] = this;
  attached = decoder;
}

input_gsf* input_gsf::from_decoder(const input_decoder* decoder) {
  std::lock_guard<std::mutex> hold(registry_lock());
  auto it = registry().find(decoder);
  return it == registry().end() ? nullptr : it->second;
}

void input_gsf::set_channel_mask(uint32_t mask) {
  requested_mask = mask & decoder_channels_all;
  mask_requested = true;
}

void input_gsf::apply_channel_mask() {
  const uint32_t mask = requested_mask;
  if (mask == applied_mask || system == nullptr) return;
  // Snapshots taken from now on would carry sound of both masks.
  stop_snapshots();
  setMachineChannelMask(system, sound_mask(mask));
  applied_mask = mask;
}

input_gsf::~input_gsf() {
  if (attached) {
    std::lock_guard<std::mutex> hold(registry_lock());
    registry().erase(attached);
  }
  if (!path.empty()) psf_file_container::global().remove(path.c_str());
  release_system();
  // The members then go in reverse order: info, path, file, sink, image, buffers.
}

void input_gsf::release_system() {
  stop_snapshots();
  if (system) {
    destroyMachine(system);
    system = nullptr;
  }
  if (full) {
    destroyMachine(full);
    full = nullptr;
  }
}

void input_gsf::open(file_ptr f, const char* track_path, t_input_open_reason reason,
                     abort_callback& abort) {
  if (f.is_empty()) {
    switch (reason) {
      case input_open_info_read:
      case input_open_decode:
        filesystem::g_open(f, track_path, filesystem::open_mode_read, abort);
        break;
      case input_open_info_write:
        filesystem::g_open(f, track_path, filesystem::open_mode_write_existing, abort);
        break;
      default:
        uBugCheck();
    }
  } else {
    f->reopen(abort);
  }
  path = track_path;
  psf_file_container::global().add(path.c_str(), f);

  gsf_tag_context context;
  context.target = &info;
  if (psf_open_chain(path.c_str(), &gsf_psf_io, gsf_version, nullptr, nullptr, gsf_tag_callback,
                     &context) <= 0) {
    throw exception_io_data("Not a GSF file");
  }
  if (!context.utf8) gsf_convert_code_page(info, ansi_code_page_name());

  length_ms = context.length;
  fade_ms = context.fade;
  if (length_ms == 0) {
    length_ms = cfg_default_length;
    fade_ms = cfg_default_fade;
  }
  set_length(length_ms, fade_ms);
  info.info_set_int("samplerate", 44100);
  info.info_set_int("channels", 2);
  file = f;
}

void input_gsf::set_length(int32_t new_length_ms, int32_t new_fade_ms) {
  length_ms = new_length_ms;
  fade_ms = new_fade_ms;
  info.set_length(static_cast<double>(static_cast<int32_t>(
                      static_cast<uint32_t>(length_ms) + static_cast<uint32_t>(fade_ms))) *
                  0.001);
}

void input_gsf::get_info(file_info& out, abort_callback&) { out = info; }

t_filestats input_gsf::get_file_stats(abort_callback& abort) { return file->get_stats(abort); }

void input_gsf::emulate_slice() {
  runMachineSlice(system);
  if (full) runMachineSlice(full);
}

uint32_t input_gsf::render_slice() {
  if (!system) return 0;
  if (carry_frames == 0 && store.due(stream_frames)) take_snapshot();
  while (empty_slices < max_empty_slices &&
         (slice_budget < 0 || call_slices < slice_budget)) {
    ++call_slices;
    sink.filled_bytes = 0;
    full_sink.filled_bytes = 0;
    emulate_slice();
    if (full && full_sink.filled_bytes != sink.filled_bytes) {
      // The two consoles run the same program and cannot drift apart; should they ever, the
      // played sound decides alone rather than being cut to a wrong length.
      destroyMachine(full);
      full = nullptr;
      stop_snapshots();
    }
    const uint32_t frames = sink.filled_bytes / bytes_per_frame;
    if (frames > 0) {
      empty_slices = 0;
      if (stream_started) note_loudness(stream_frames, frames);
      stream_frames += frames;
      takeMachineChannelLevels(system, last_slice_levels);
      push_levels(stream_frames - frames, stream_frames, last_slice_levels);
      return frames;
    }
    ++empty_slices;
  }
  return 0;
}

void input_gsf::push_levels(uint64_t start, uint64_t end, const float* level) {
  if (levels_ring.empty()) return;
  slice_levels& e = levels_ring[levels_next];
  e.start = start;
  e.end = end;
  std::copy(level, level + 6, e.level);
  levels_next = (levels_next + 1) % levels_ring.size();
  levels_used = std::min(levels_used + 1, levels_ring.size());
}

void input_gsf::levels_of_block(uint64_t first, uint32_t count) {
  std::fill(std::begin(block_levels), std::end(block_levels), 0.0f);
  // From the latest slice back; slices that have dropped out of the ring read as quiet.
  for (size_t n = 0; n < levels_used; ++n) {
    const slice_levels& e =
        levels_ring[(levels_next + levels_ring.size() - 1 - n) % levels_ring.size()];
    if (e.end <= first) break;
    if (e.start >= first + count) continue;
    for (int c = 0; c < 6; ++c) block_levels[c] = std::max(block_levels[c], e.level[c]);
  }
}

void input_gsf::note_loudness(uint64_t first, uint32_t frames) {
  if (!store.enabled() || first + frames <= loudness_end || first > loudness_end) return;
  const int16_t* s = decision_sink().samples();
  auto loud = [](int16_t v) { return uint32_t(int32_t(v) + 8) > 16u; };
  for (uint64_t f = loudness_end; f < first + frames;) {
    const uint64_t chunk = f / loudness_chunk;
    if (chunk >= max_loud_chunks) break;
    const uint64_t chunk_end = std::min<uint64_t>((chunk + 1) * loudness_chunk, first + frames);
    if (loud_chunks.size() <= chunk / 64) loud_chunks.resize(chunk / 64 + 1024, 0);
    if (!(loud_chunks[chunk / 64] >> (chunk % 64) & 1)) {
      for (uint64_t i = 2 * (f - first); i < 2 * (chunk_end - first); ++i) {
        if (loud(s[i])) {
          loud_chunks[chunk / 64] |= uint64_t(1) << (chunk % 64);
          break;
        }
      }
    }
    f = chunk_end;
    loudness_end = f;
  }
}

bool input_gsf::known_loud(uint64_t from, uint32_t window) const {
  if (!store.enabled() || from + window > loudness_end) return false;
  // Stretches wholly inside the window.
  for (uint64_t c = (from + loudness_chunk - 1) / loudness_chunk;
       (c + 1) * loudness_chunk <= from + window; ++c) {
    if (loud_chunks[c / 64] >> (c % 64) & 1) return true;
  }
  return false;
}

void input_gsf::keep_frames(uint32_t from, uint32_t count) {
  int16_t* s = sink.samples();
  std::memmove(s, s + 2 * from, count * bytes_per_frame);
  if (full) {
    int16_t* f = full_sink.samples();
    std::memmove(f, f + 2 * from, count * bytes_per_frame);
  }
}

void input_gsf::set_fade_window() {
  length_samples = mul_div(saturate32(int64_t(length_ms) - seek_base_ms), track_rate, 1000);
  fade_samples = mul_div(fade_ms, track_rate, 1000);
}

input_gsf::console_key input_gsf::current_key() const {
  return {
      cfg_interpolation != 0,
      cfg_declick != 0,
      cfg_skip_opening_silence != 0,
      std::clamp<int>(cfg_silence_seconds, min_silence_seconds, max_silence_seconds) * output_rate,
      next_track_rate,
      mask_requested,
      mask_requested ? uint32_t(requested_mask) : decoder_channels_all};
}

void input_gsf::decode_initialize(unsigned flags, abort_callback& abort) {
  release_system();
  if (image.bytes == nullptr) {
    if (psf_open_chain(path.c_str(), &gsf_psf_io, gsf_version, gsf_rom_image_add, &image,
                       nullptr, nullptr) < 0) {
      // A chain that failed half-way must not be taken for a loaded one next time.
      image.clear();
      throw exception_io_data("Invalid GSF");
    }
  }
  built_key = current_key();
  const GBAMachineOptions options{cfg_interpolation != 0, cfg_declick != 0, &sink};
  system = createMachine(image.bytes, image.capacity, image.entry, options);
  if (!system) throw exception_io_data("Invalid GSF");
  applied_mask = decoder_channels_all;
  if (mask_requested) {
    GBAMachineOptions full_options = options;
    full_options.sink = &full_sink;
    full = createMachine(image.bytes, image.capacity, image.entry, full_options);
    if (!full) {
      release_system();
      throw exception_io_data("Invalid GSF");
    }
    apply_channel_mask();
  }
  const int32_t limit = start_playback(flags);
  if (cfg_skip_opening_silence != 0) skip_opening_silence(limit, abort);
  stream_frames = carry_frames;
  // The skip's slices counted frames from before the track's time 0.
  clear_levels();
  push_levels(0, carry_frames, last_slice_levels);
  if (!ended) {
    if (free_run) {
      // An analysis runs straight through and is never sought: nothing to keep for seeks.
      stop_snapshots();
    } else {
      store.reset(uint64_t(snapshot_seconds) * uint32_t(track_rate));
      take_snapshot();
    }
    stream_started = true;
    note_loudness(0, carry_frames);
  }
}

int32_t input_gsf::start_playback(unsigned flags) {
  track_rate = next_track_rate;
  position = 0.0;
  opening_silence_frames = 0;
  ended = false;
  samples_out = 0;
  carry_frames = 0;
  seek_base_ms = 0;
  last_quiet_tail = 0;
  end_frame = -1;
  empty_slices = 0;
  call_slices = 0;
  slice_budget = -1;
  stream_frames = 0;
  stream_started = false;
  // What an earlier playback left in the ring is no part of this one.
  lookahead.clear();
  clear_levels();
  std::fill(std::begin(block_levels), std::end(block_levels), 0.0f);
  full_lookahead.clear();
  stop_at_length = !free_run && ((flags & input_flag_no_looping) != 0 || cfg_loop_forever == 0);
  set_fade_window();
  stop_on_silence = !free_run && cfg_stop_on_silence != 0;
  const int32_t limit =
      std::clamp<int>(cfg_silence_seconds, min_silence_seconds, max_silence_seconds) * output_rate;
  // Sized before the skip, which does not use it, so that a skip cut short by an abort leaves
  // a ring that fits the mode.
  if (stop_on_silence) {
    lookahead.resize(2 * uint32_t(limit));
    if (full) full_lookahead.resize(2 * uint32_t(limit));
  }
  // A slice with sound makes a console frame's worth (some 700 frames): room for the slices
  // of the look-ahead and of the blocks around it.
  levels_ring.resize(64 + (stop_on_silence ? size_t(limit) / 256 : 0));
  return limit;
}

void input_gsf::take_snapshot() {
  GBASystem* machines[] = {system, full};
  const int16_t* carried[] = {sink.samples(), full_sink.samples()};
  try {
    store.take(stream_frames - carry_frames, machines, full ? 2 : 1, carried, carry_frames,
               empty_slices);
  } catch (const std::bad_alloc&) {
    // Short of memory: seeks go the long way, playback goes on.
    stop_snapshots();
  }
}

void input_gsf::restore_snapshot(const snapshot_store::snapshot& s) {
  GBASystem* machines[] = {system, full};
  store.restore(s, machines, full ? 2 : 1);
  carry_frames = s.carry_frames;
  if (carry_frames > 0) {
    const uint32_t samples = 2 * carry_frames;
    if (sink.data.size() < samples) sink.data.resize(samples);
    std::copy(s.carry[0].begin(), s.carry[0].end(), sink.data.begin());
    if (full) {
      if (full_sink.data.size() < samples) full_sink.data.resize(samples);
      std::copy(s.carry[1].begin(), s.carry[1].end(), full_sink.data.begin());
    }
  }
  empty_slices = s.empty_slices;
  stream_frames = s.frame + carry_frames;
  clear_levels();
  stream_started = true;
}

void input_gsf::skip_opening_silence(int32_t limit, abort_callback& abort) {
  const uint32_t window = uint32_t(limit);
  for (;;) {
    uint32_t excess = 0;
    abort.check();
    const uint32_t allowed = window - opening_silence_frames;
    const uint32_t produced = render_slice();
    if (produced == 0) {
      // No sound will come: as good as a silent opening.
      ended = true;
      break;
    }
    uint32_t n = produced;
    if (allowed <= produced) {
      excess = produced - allowed;
      n = allowed;
    }
    const int16_t* s = decision_sink().samples();
    uint32_t i = 0;
    while (i < n && s[2 * i] == 0 && s[2 * i + 1] == 0) ++i;
    opening_silence_frames += i;
    if (i < n) {
      carry_frames = excess + n - i;
      keep_frames(i, carry_frames);
      break;
    }
    if (opening_silence_frames >= window) {
      // Frames of the last slice beyond the window are dropped unseen.
      ended = true;
      break;
    }
  }
  opening_silence_frames = 0;
}

bool input_gsf::fill_lookahead(abort_callback& abort, uint32_t most) {
  uint32_t free = std::min((lookahead.size - lookahead.used) / 2, most);
  while (free > 0) {
    abort.check();
    uint32_t avail = carry_frames;
    if (avail == 0) {
      avail = render_slice();
      if (avail == 0) return false;
    }
    const uint32_t take = std::min(avail, free);
    carry_frames = avail - take;
    lookahead.write(sink.samples(), 2 * take);
    if (full) full_lookahead.write(full_sink.samples(), 2 * take);
    free -= take;
    if (carry_frames > 0) keep_frames(take, carry_frames);
  }
  return true;
}

void input_gsf::apply_fade(int16_t* block, int64_t first, uint32_t count) {
  const int64_t fade_start = length_samples;
  const int64_t fade_end = int64_t(length_samples) + fade_samples;
  const uint32_t from = uint32_t(std::clamp<int64_t>(fade_start + 1 - first, 0, count));
  for (uint32_t j = from; j < count; ++j) {
    const int64_t k = first + j;
    int16_t* frame = block + 2 * j;
    if (k > fade_end) {
      frame[0] = frame[1] = 0;
    } else {
      // fade_end - k < fade_samples here, so the level stays within 16 bits.
      const int32_t level = int32_t(fade_end - k);
      frame[0] = int16_t(mul_div(frame[0], level, fade_samples));
      frame[1] = int16_t(mul_div(frame[1], level, fade_samples));
    }
  }
}

void input_gsf::get_end(int64_t& length_frames, int64_t& end) const {
  length_frames = -1;
  if (stop_at_length && length_ms != 0) {
    length_frames = std::max<int64_t>(0, int64_t(length_samples) + fade_samples);
  }
  end = end_frame;
}

bool input_gsf::decode_run(audio_chunk& chunk, abort_callback& abort) {
  abort.check();
  end_frame = -1;
  if (ended && lookahead.used == 0) return false;
  if (stop_at_length && length_ms != 0 &&
      int64_t(mul_div(samples_out, 1000, track_rate)) + seek_base_ms >=
          int64_t(length_ms) + fade_ms) {
    end_frame = std::max<int64_t>(0, int64_t(length_samples) + fade_samples);
    return false;
  }
  apply_channel_mask();
  call_slices = 0;
  slice_budget = max_slices_per_run;

  uint32_t count = 0;
  int16_t* block = nullptr;
  if (stop_on_silence) {
    // A full look-ahead decides by itself; one still filling after a seek needs a known loud
    // stretch in the window it would hold, else it is filled whole first.
    const uint32_t window = lookahead.size / 2;
    const bool filling = lookahead.used < lookahead.size &&
                         known_loud(stream_frames - carry_frames - lookahead.used / 2, window);
    const uint32_t most = filling ? lookahead_catch_up_frames : UINT32_MAX;
    if (!ended && !fill_lookahead(abort, most)) {
      ended = true;
      lookahead.clear();
      return false;
    }
    if (!filling && decision_ring().all_quiet()) {
      ended = true;
      // The quiet stretch began after the last frame with sound in the block before.
      end_frame = int64_t(samples_out) - last_quiet_tail;
      return false;
    }
    count = std::min(lookahead.used / 2, block_frames);
    levels_of_block(stream_frames - carry_frames - lookahead.used / 2, count);
    last_quiet_tail = decision_ring().quiet_tail(2 * count);
    if (out_block.size() < 2 * count) out_block.resize(2 * count);
    lookahead.read(out_block.data(), 2 * count);
    if (full) full_lookahead.skip(2 * count);
    block = out_block.data();
  } else {
    if (carry_frames > 0) {
      count = carry_frames;
      carry_frames = 0;
    } else {
      count = render_slice();
      if (count == 0) {
        ended = true;
        return false;
      }
    }
    block = sink.samples();
    levels_of_block(stream_frames - count, count);
  }

  position += double(count) / track_rate;
  const int32_t first = samples_out;
  // Saturates rather than wraps after some 13 hours of endless play.
  samples_out = saturate32(int64_t(samples_out) + count);
  if (length_ms != 0 && samples_out > length_samples && stop_at_length) {
    apply_fade(block, first, count);
  }

  chunk.set_data_size(2 * count);
  audio_math::convert_from_int16(block, 2 * count, chunk.get_data(), 1.0f);
  chunk.set_sample_count(count);
  chunk.set_srate(output_rate);
  chunk.set_channels(2, audio_chunk::channel_front_left | audio_chunk::channel_front_right);
  return true;
}

void input_gsf::decode_seek(double seconds, abort_callback& abort) {
  // A NaN or negative target is the start; one past the 32-bit millisecond range is its end.
  if (!(seconds > 0.0)) seconds = 0.0;
  seconds = std::min(seconds, max_seek_seconds);
  ended = false;
  position += double(lookahead.used / 2) / track_rate;
  lookahead.clear();
  full_lookahead.clear();
  const int64_t target_ms = int64_t(seconds * 1000.0);
  try {
    const unsigned flags = stop_at_length ? input_flag_no_looping : 0;
    uint64_t skip = 0;
    if (seconds < position) {
      // Back: from the start of the track, as a fresh build would go, or from the latest
      // snapshot on that way.
      const uint64_t target = uint64_t(std::floor(seconds * track_rate + 0.5));
      const snapshot_store::snapshot* s =
          store.enabled() && system && current_key() == built_key ? store.find(target) : nullptr;
      if (s) {
        start_playback(flags);
        restore_snapshot(*s);
        skip = target - s->frame;
      } else {
        decode_initialize(flags, abort);
        skip = uint64_t(std::floor((seconds - position) * track_rate + 0.5));
      }
    } else {
      skip = uint64_t(std::floor((seconds - position) * track_rate + 0.5));
      // Forward past a snapshot taken on an earlier pass: from there.
      const uint64_t now = stream_frames - carry_frames;
      const snapshot_store::snapshot* s =
          store.enabled() && skip >= min_forward_jump_frames
              ? store.find(now + skip, int64_t(now + min_forward_jump_frames))
              : nullptr;
      if (s) {
        restore_snapshot(*s);
        skip = now + skip - s->frame;
      }
    }
    // Past the length and fade nothing more is played, so nothing needs rendering to get there.
    if (stop_at_length && length_ms != 0 && target_ms >= int64_t(length_ms) + fade_ms) skip = 0;

    call_slices = 0;
    slice_budget = -1;
    // Frames carried over are the next ones of the track, so the skip uses them up first.
    while (skip > 0) {
      abort.check();
      uint32_t frames = carry_frames;
      carry_frames = 0;
      if (frames == 0) {
        frames = render_slice();
        if (frames == 0) break;
      }
      if (frames > skip) {
        carry_frames = frames - uint32_t(skip);
        keep_frames(uint32_t(skip), carry_frames);
        frames = uint32_t(skip);
      }
      skip -= frames;
    }
  } catch (...) {
    // Cut short somewhere on the way: the position is unknown, so the next seek goes back (to
    // a snapshot or the start) and is exact again.
    position = HUGE_VAL;
    throw;
  }
  samples_out = 0;
  last_quiet_tail = 0;
  end_frame = -1;
  position = seconds;
  seek_base_ms = int32_t(target_ms);
  set_fade_window();
}

void input_gsf::retag(const file_info& new_info, abort_callback& abort) {
  gsf_write_tags(file, path.c_str(), new_info, abort);
  // Only once written: after a failure this decoder still describes the file as it is.
  info = new_info;
  // The path now names the new file; the old one must not be read or written again.
  try {
    file_ptr fresh;
    filesystem::g_open(fresh, path.c_str(), filesystem::open_mode_write_existing, abort);
    file = fresh;
    psf_file_container::global().remove(path.c_str());
    psf_file_container::global().add(path.c_str(), file);
  } catch (const exception_aborted&) {
    throw;
  } catch (const std::exception&) {
    // Written all the same; a later call through this object reports the file's state.
  }
}

bool input_gsf::g_is_our_path(const char*, const char* extension) {
  return strcasecmp(extension, "gsf") == 0 || strcasecmp(extension, "minigsf") == 0;
}
