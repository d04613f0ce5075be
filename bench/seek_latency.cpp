// Seek latency: the time from a seek to the first block after it, as a player waits for it,
// on a demo-album song and on a busy Direct Sound program, each played as a 10-minute track
// (endless play, the default look-ahead). Targets 10 s, 1 min, 5 min and 9 min: on a fresh
// decoder (a first-time seek), and after one pass through the 10 minutes, backward from the end
// and forward from the start. Also the cost of taking snapshots as a share of the pass's
// decode time, and the bytes they hold. Prints a table; medians and maxima of several seeks
// per target, each a little further on so that they fall at different distances from the
// snapshots.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/input_gsf.h"
#include "host/settings.h"
#include "sdk/foobar2000.h"
#include "tests/support/album.h"

namespace {

using clock_type = std::chrono::steady_clock;

abort_callback_dummy g_abort;

void open(input_gsf& d, const std::string& path) {
  d.open(file_ptr(), path.c_str(), input_open_decode, g_abort);
  d.decode_initialize(0, g_abort);
}

bool block(input_gsf& d) {
  audio_chunk chunk;
  return d.decode_run(chunk, g_abort);
}

double seek_ms(input_gsf& d, double seconds) {
  const auto t0 = clock_type::now();
  d.decode_seek(seconds, g_abort);
  block(d);
  return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

// The store's figures where the decoder has one (a build without snapshots prints none).
template <typename D>
void print_store(D& d, double pass_seconds) {
  if constexpr (requires { d.snapshots(); }) {
    const auto& s = d.snapshots();
    std::printf(
        "  snapshots: %zu held, %.1f MB (%.0f kB each), %zu taken in %.3f s = %.2f %% of "
        "the pass\n",
        s.count(), s.bytes() / 1048576.0, s.count() ? s.bytes() / 1024.0 / s.count() : 0, s.taken(),
        s.take_seconds(), 100 * s.take_seconds() / pass_seconds);
  }
}

struct figures {
  double median, max;
};
figures summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.back()};
}

void run_track(const std::string& name, const std::string& path) {
  const double targets[] = {10, 60, 300, 540};
  std::printf("%s\n", name.c_str());
  // One pass, played as a player plays it.
  input_gsf played;
  open(played, path);
  const auto t0 = clock_type::now();
  uint64_t frames = 0;
  audio_chunk chunk;
  while (frames < uint64_t(600) * 44100 && played.decode_run(chunk, g_abort))
    frames += chunk.get_sample_count();
  const double pass = std::chrono::duration<double>(clock_type::now() - t0).count();
  std::printf("  pass of 10:00: %.2f s (%.0fx real time)\n", pass, 600 / pass);
  print_store(played, pass);
  std::printf("  %-8s %-22s %-22s %-22s\n", "target", "fresh decoder (ms)", "back after pass (ms)",
              "forward after pass (ms)");
  for (double target : targets) {
    std::vector<double> fresh, back, forward;
    for (int i = 0; i < 3; ++i) {
      input_gsf d;
      open(d, path);
      fresh.push_back(seek_ms(d, target + 0.37 * i));
    }
    for (int i = 0; i < 11; ++i) {
      const double at = target + 0.37 * i;
      played.decode_seek(599.0, g_abort);
      block(played);
      back.push_back(seek_ms(played, at));
      played.decode_seek(0.0, g_abort);
      block(played);
      forward.push_back(seek_ms(played, at));
    }
    const figures f = summarise(fresh), b = summarise(back), w = summarise(forward);
    std::printf("  %5.0f s  %7.1f (max %7.1f)    %7.1f (max %7.1f)    %7.1f (max %7.1f)\n", target,
                f.median, f.max, b.median, b.max, w.median, w.max);
  }
}

}  // namespace

int main() {
  // A 10-minute track: endless play, so that each piece plays on past its own length.
  cfg_loop_forever = 1;
  const std::vector<std::string> album = testing_support::albumTracks(ALBUM_DIR);
  if (!album.empty()) {
    run_track("album: " + std::filesystem::path(album[0]).filename().string(), album[0]);
  }
  run_track("Direct Sound driver: bench_ds_driver",
            std::string(GBA_PROGRAMS_DIR) + "/bench_ds_driver.gsf");
  return 0;
}
