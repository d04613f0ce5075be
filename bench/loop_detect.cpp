// The loop detector's cost against the decoding it needs: for each demo album track, the
// stretch the detector decodes to reach its answer is decoded once (free run, as rivelant
// detect decodes), then timed twice: decoding it alone (Decode), and the detector alone on
// the decoded samples (Analysis). Analysis / Decode is what detection adds to the decoding;
// the target is at most 10 %.
#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "host/input_gsf.h"
#include "player/loop_detector.h"
#include "sdk/foobar2000.h"
#include "tests/support/album.h"

namespace {

std::vector<std::string> albumTracks() { return testing_support::albumTracks(ALBUM_DIR); }

constexpr int64_t limit = 900 * 44100;

// Decodes `frames` frames of the track without end; with `keep`, appends them there.
void decode(const std::string& path, int64_t frames, std::vector<float>* keep) {
  abort_callback_dummy abort;
  input_gsf decoder;
  decoder.open(file_ptr(), path.c_str(), input_open_decode, abort);
  decoder.set_free_run(true);
  decoder.decode_initialize(0, abort);
  audio_chunk chunk;
  for (int64_t done = 0; done < frames && decoder.decode_run(chunk, abort);) {
    const size_t n = size_t(std::min<int64_t>(int64_t(chunk.get_sample_count()), frames - done));
    if (keep) keep->insert(keep->end(), chunk.get_data(), chunk.get_data() + 2 * n);
    benchmark::DoNotOptimize(chunk.get_data());
    done += int64_t(n);
  }
}

// The decoded stretch each track needs (until the detector has its answer), found once.
const std::vector<float>& stretch(const std::string& path) {
  static std::map<std::string, std::vector<float>> cache;
  auto it = cache.find(path);
  if (it != cache.end()) return it->second;
  abort_callback_dummy abort;
  input_gsf decoder;
  decoder.open(file_ptr(), path.c_str(), input_open_decode, abort);
  decoder.set_free_run(true);
  decoder.decode_initialize(0, abort);
  player::loop_detector probe(limit);
  std::vector<float> samples;
  audio_chunk chunk;
  while (probe.frames() < limit && decoder.decode_run(chunk, abort)) {
    samples.insert(samples.end(), chunk.get_data(),
                   chunk.get_data() + 2 * chunk.get_sample_count());
    if (probe.add(chunk.get_data(), chunk.get_sample_count())) break;
  }
  return cache[path] = std::move(samples);
}

void Decode(benchmark::State& state, const std::string& path) {
  const int64_t frames = int64_t(stretch(path).size() / 2);
  for (auto _ : state) decode(path, frames, nullptr);
  state.counters["audio_s"] = double(frames) / 44100;
  state.counters["x_real_time"] =
      benchmark::Counter(double(frames) / 44100, benchmark::Counter::kIsIterationInvariantRate);
}

void Analysis(benchmark::State& state, const std::string& path) {
  const std::vector<float>& samples = stretch(path);
  for (auto _ : state) {
    player::loop_detector d(limit);
    for (size_t at = 0; at < samples.size() / 2; at += 1024) {
      if (d.add(samples.data() + 2 * at, std::min<size_t>(1024, samples.size() / 2 - at))) break;
    }
    benchmark::DoNotOptimize(d.result(false));
  }
  state.counters["audio_s"] = double(samples.size() / 2) / 44100;
}

const bool registered = [] {
  for (const std::string& track : albumTracks()) {
    const std::string name = track.substr(track.rfind('/') + 1);
    benchmark::RegisterBenchmark(("Decode/" + name).c_str(), Decode, track)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Analysis/" + name).c_str(), Analysis, track)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
