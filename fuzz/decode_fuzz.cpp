// Fuzz target: the decoder's playback loop on damaged files. The input is 8 control bytes, then
// a file and, after the marker "|LIB|", the library every other path opens. The decoder opens
// the file as the host does, starts playback, runs blocks, seeks to chosen positions (also
// backwards, negative, NaN and past the end), and an abort object fires after a chosen number
// of checks; after an abort playback is started again.
// Control bytes: 0 settings bits (no looping, skip opening silence, stop on silence,
// interpolation, declick); 1 decode_run calls; 2 seek every N calls (0: never); 3-4 seek
// target; 5-6 abort after N checks (0: at the budget); 7 unused.
// Contracts: no crash, sanitizer report or leak; only the decoder's own errors ("Not a GSF
// file", "Invalid GSF") or the abort's; blocks of 1..65536 stereo frames at 44100 Hz with
// samples in [-1, 1]; every file closed once the decoder is gone. Every input ends within a
// fixed budget of abort checks, so a long seek cannot stall the fuzzer.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/memory_files.h"
#include "fuzz/track_input.h"
#include "host/input_gsf.h"
#include "host/settings.h"
#include "sdk/foobar2000.h"

namespace {

service_factory_single_t<memory_files::memory_filesystem> g_files;

using track_input::check;
using track_input::kCheckBudget;

// Fires once `after` checks have passed; `fired` tells an abort apart from a decoder error.
class countdown_abort : public abort_callback {
 public:
  explicit countdown_abort(long after) : left_(after) {}
  bool is_aborting() const override {
    if (left_ > 0) --left_;
    if (left_ == 0) fired = true;
    return left_ == 0;
  }
  void rearm(long after) {
    left_ = after;
    fired = false;
  }
  mutable bool fired = false;

 private:
  mutable long left_;
};

void check_chunk(const audio_chunk& chunk) {
  const size_t frames = chunk.get_sample_count();
  check(frames >= 1 && frames <= 65536, "a block holds 1..65536 frames");
  check(chunk.get_srate() == 44100 && chunk.get_channels() == 2, "blocks are 44100 Hz stereo");
  const float* data = chunk.get_data();
  for (size_t i = 0; i < 2 * frames; ++i)
    check(std::isfinite(data[i]) && data[i] >= -1.0f && data[i] <= 1.0f, "samples in [-1, 1]");
}

double seek_target(uint16_t raw) {
  switch (raw >> 13) {
    case 0:
      return std::nan("");
    case 1:
      return -1.0;
    case 2:
      return 1e300;  // clamped by the decoder; past the end when there is a length
    default:
      return (raw & 0x1FFF) / 2048.0;  // up to 4 s, forwards or backwards
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  track_input::parts parts;
  if (size > 0x20000 || !track_input::split(data, size, parts)) return -1;
  const uint8_t* c = parts.controls;
  const uint8_t* file = parts.file.data;
  const size_t file_size = parts.file.size;
  const uint8_t* lib = parts.library.data;
  const size_t lib_size = parts.library.size;
  const std::vector<uint8_t> library(lib ? lib : file, lib ? lib + lib_size : file);
  memory_files::reset({{"/m/song.minigsf", std::vector<uint8_t>(file, file + file_size)}},
                      lib ? &library : nullptr);

  cfg_loop_forever = 0;
  cfg_skip_opening_silence = (c[0] >> 1) & 1;
  cfg_stop_on_silence = (c[0] >> 2) & 1;
  cfg_silence_seconds = 1;
  cfg_interpolation = (c[0] >> 3) & 1;
  cfg_declick = (c[0] >> 4) & 1;
  const unsigned flags = (c[0] & 1) ? input_flag_no_looping : 0;
  const int runs = c[1] & 63;
  const int seek_every = c[2] & 15;
  const uint16_t seek_raw = uint16_t(c[3] | c[4] << 8);
  const long abort_after = long(c[5] | c[6] << 8) % kCheckBudget;

  {
    input_gsf decoder;
    countdown_abort abort(abort_after ? abort_after : kCheckBudget);
    bool opened = false;
    try {
      decoder.open(file_ptr(), "/m/song.minigsf", input_open_decode, abort);
      opened = true;
      for (int attempt = 0; attempt < 2; ++attempt) {
        try {
          decoder.decode_initialize(flags, abort);
          audio_chunk chunk;
          for (int i = 0; i < runs; ++i) {
            if (seek_every && i % seek_every == seek_every - 1)
              decoder.decode_seek(seek_target(uint16_t(seek_raw + i * 977)), abort);
            if (!decoder.decode_run(chunk, abort)) break;
            check_chunk(chunk);
          }
          break;
        } catch (const exception_aborted&) {
          check(abort.fired, "only a fired abort stops with exception_aborted");
          // Started again after an abort, with the rest of the budget.
          abort.rearm(kCheckBudget / 2);
        }
      }
    } catch (const exception_aborted&) {
      check(abort.fired, "only a fired abort stops with exception_aborted");
    } catch (const exception_io_data& e) {
      const bool known = std::strcmp(e.what(), opened ? "Invalid GSF" : "Not a GSF file") == 0;
      if (!known) std::fprintf(stderr, "unexpected error: %s\n", e.what());
      check(known, "only the decoder's own error texts");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "unexpected exception: %s\n", e.what());
      check(false, "no other exception");
    }
  }
  check(memory_files::state().live == 0, "every file is closed once the decoder is gone");
  return 0;
}
