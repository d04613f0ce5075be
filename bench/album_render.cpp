// The headline speed figure: the whole demo album rendered through the decoder, as
// `rivelant render` does, on one core (tracks one after another) and on all cores (tracks in
// parallel, as many at once as there are cores). Reported as times real time: seconds of
// music per second of wall-clock time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/input_gsf.h"
#include "sdk/foobar2000.h"
#include "tests/support/album.h"

namespace {

std::vector<std::string> albumTracks() { return testing_support::albumTracks(ALBUM_DIR); }

// Renders one track to its length and fade; returns the seconds of music made.
double renderTrack(const std::string& path) {
  abort_callback_dummy abort;
  input_gsf decoder;
  decoder.open(file_ptr(), path.c_str(), input_open_decode, abort);
  decoder.decode_initialize(input_flag_no_looping, abort);
  audio_chunk chunk;
  size_t frames = 0;
  while (decoder.decode_run(chunk, abort)) {
    benchmark::DoNotOptimize(chunk.get_data());
    frames += chunk.get_sample_count();
  }
  return double(frames) / 44100;
}

void renderAlbum(benchmark::State& state, unsigned threads) {
  const std::vector<std::string> tracks = albumTracks();
  if (tracks.empty()) {
    state.SkipWithError("the album was not built");
    return;
  }
  double music = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::atomic<size_t> next{0};
    std::vector<double> made(tracks.size());
    auto worker = [&] {
      for (size_t i; (i = next++) < tracks.size();) made[i] = renderTrack(tracks[i]);
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; t++) pool.emplace_back(worker);
    worker();
    for (auto& t : pool) t.join();
    for (double m : made) music += m;
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["x_real_time"] = music / wall;
  state.counters["music_s"] = music;
  state.counters["tracks"] = double(tracks.size());
  state.counters["threads"] = threads;
}

void BM_AlbumOneCore(benchmark::State& state) { renderAlbum(state, 1); }
void BM_AlbumAllCores(benchmark::State& state) {
  renderAlbum(state, std::max(1u, std::thread::hardware_concurrency()));
}

BENCHMARK(BM_AlbumOneCore)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_AlbumAllCores)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
