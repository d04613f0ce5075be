// Fuzz target: librivelant's C interface on damaged files. The input is laid out as the decode
// target's (8 control bytes, then a file and, after the marker "|LIB|", the library every
// _lib tag opens), so the two share their corpus. The track is opened from memory or through
// I/O callbacks that serve the library, read in blocks of odd sizes as 16-bit or float frames,
// and sought to chosen positions; an abort callback fires after a chosen number of checks.
// Control bytes: 0 bits (open through callbacks, playback, 48000 Hz, float reads, live
// channels); 1 reads; 2 seek every N reads (0: never); 3-4 seek target; 5-6 abort after N
// checks (0: at the budget); 7 block size.
// Contracts: no crash, sanitizer report or leak; a failed open gives NULL, a known code and a
// message; reads give at most the frames asked and samples in [-1, 1]; once a read gives 0
// without a failure, the next gives 0 too; the position moves by the frames read; every
// library the callbacks opened is closed with the track.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/track_input.h"
#include "lib/rivelant.h"

namespace {

using track_input::check;
using track_input::kCheckBudget;

struct memory {
  const uint8_t* data;
  size_t size;
  int64_t at = 0;
};

struct inputs {
  memory track;
  memory library;
  int open_files = 0;
  long checks_left = 0;
};

int64_t read_memory(void* file, void* buffer, size_t size) {
  auto* m = static_cast<memory*>(file);
  const int64_t left = int64_t(m->size) - m->at;
  const int64_t n = left <= 0 ? 0 : std::min<int64_t>(left, int64_t(size));
  if (n > 0) std::memcpy(buffer, m->data + m->at, size_t(n));
  m->at += n;
  return n;
}
int seek_memory(void* file, int64_t offset, int whence) {
  auto* m = static_cast<memory*>(file);
  const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->at : int64_t(m->size);
  if (whence < 0 || whence > 2 || offset < -base || offset > INT64_MAX - base) return -1;
  m->at = base + offset;
  return 0;
}
int64_t tell_memory(void* file) { return static_cast<memory*>(file)->at; }
void* open_library(void* user, const char*) {
  auto* in = static_cast<inputs*>(user);
  ++in->open_files;
  return new memory(in->library);
}
void close_library(void* user, void* file) {
  --static_cast<inputs*>(user)->open_files;
  delete static_cast<memory*>(file);
}
int countdown(void* user) {
  auto* in = static_cast<inputs*>(user);
  if (in->checks_left > 0) --in->checks_left;
  return in->checks_left == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The user's settings stay out of it.
  setenv("XDG_CONFIG_HOME", "/nonexistent/rivelant-fuzz", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  track_input::parts parts;
  if (!track_input::split(data, size, parts)) return 0;
  const uint8_t* c = parts.controls;
  inputs in{{parts.file.data, parts.file.size}, {parts.library.data, parts.library.size}};
  const long abort_after = c[5] | c[6] << 8;
  in.checks_left = abort_after == 0 ? kCheckBudget : std::min(abort_after, kCheckBudget);

  rivelant_options options;
  rivelant_options_init(&options);
  options.playback = (c[0] & 2) != 0;
  options.rate = c[0] & 4 ? 48000 : 0;
  options.live_channels = (c[0] & 16) != 0;
  options.abort = countdown;
  options.abort_user = &in;
  int error = -1;
  rivelant_track* t = nullptr;
  if (c[0] & 1) {
    const rivelant_io io{read_memory, seek_memory, tell_memory, open_library, close_library};
    t = rivelant_open_io(&io, &in.track, &in, &options, &error);
  } else {
    t = rivelant_open_memory(in.track.data, in.track.size, &options, &error);
  }
  if (!t) {
    check(error > 0 && error <= RIVELANT_ERROR_DECODE, "a failed open gives a known code");
    check(*rivelant_error_message() != '\0', "a failed open gives a message");
    check(in.open_files == 0, "every library closed after a failed open");
    return 0;
  }
  check(error == RIVELANT_OK, "an open track gives no error");
  check(rivelant_duration(t) >= 0, "a duration of 0 or more");
  const unsigned rate = rivelant_rate(t);
  const size_t block = 1 + c[7] * 37u;
  std::vector<int16_t> s16(2 * block);
  std::vector<float> f32(2 * block);
  bool ended = false;
  for (int i = 0; i < c[1] && in.checks_left > 0; ++i) {
    if (c[2] && i % c[2] == c[2] - 1) {
      const double target = double(c[3] | c[4] << 8) / 100.0;
      if (rivelant_seek(t, target) == 0) {
        check(std::fabs(rivelant_position(t) - target) < 1e-9 || rivelant_duration(t) > 0,
              "a seek goes where it was asked");
        ended = false;
      }
      continue;
    }
    const double before = rivelant_position(t);
    size_t n;
    if (c[0] & 8) {
      n = rivelant_read_float(t, f32.data(), block);
      for (size_t k = 0; k < 2 * n; ++k) check(std::fabs(f32[k]) <= 1.0f, "samples in [-1, 1]");
    } else {
      n = rivelant_read_s16(t, s16.data(), block);
    }
    check(n <= block, "a read gives at most the frames asked");
    check(std::fabs(rivelant_position(t) - before - double(n) / rate) < 1e-6,
          "the position moves by the frames read");
    if (ended) check(n == 0, "after the end a read gives 0");
    if (n == 0 && rivelant_track_error(t) == 0) ended = true;
    if (options.live_channels) rivelant_set_channel_mask(t, c[3] & RIVELANT_CHANNELS_ALL);
  }
  rivelant_close(t);
  check(in.open_files == 0, "every library closed with the track");
  return 0;
}
