// The playback loop's speed on one core: a track rendered through the decoder as a host
// converts it (look-ahead on, the shipped settings), in times real time, and a forward seek
// of three minutes. The program is a Direct Sound driver whose mixer keeps the emulated CPU
// about a third busy (tests/programs/bench_ds_driver.s); its measured load is reported too.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "emu/machine.h"
#include "host/input_gsf.h"
#include "host/settings.h"
#include "sdk/foobar2000.h"
#include "tests/support/machine.h"

namespace {

const std::string program = std::string(GBA_PROGRAMS_DIR) + "/bench_ds_driver.gsf";

// Opens the program as a track; with no length tag it plays the default length, made 10:00
// here so that a seek to 3:00 is not past the track's end (which would render nothing).
bool open(input_gsf& decoder, benchmark::State& state) {
  abort_callback_dummy abort;
  cfg_default_length = 600000;
  try {
    decoder.open(file_ptr(), program.c_str(), input_open_decode, abort);
  } catch (const std::exception& e) {
    state.SkipWithError(("bench_ds_driver not built: " + std::string(e.what())).c_str());
    return false;
  }
  return true;
}

// The driver's own measure of its load, after two emulated seconds: the lines of a frame (of
// 228) that its mix takes, as a fraction.
double driverLoad() {
  const testing_support::Machine gba = testing_support::bootProgram("bench_ds_driver");
  if (!gba) return 0;
  testing_support::runSlices(gba.get(), 134);
  const double lines = double(machineRead32(gba.get(), 0x03000010));
  return lines / 228;
}

// Seconds of music rendered per second of wall-clock time: 60 s of the track per iteration.
void BM_RenderDirectSoundThirdBusy(benchmark::State& state) {
  double music = 0, wall = 0;
  for (auto _ : state) {
    input_gsf decoder;
    if (!open(decoder, state)) return;
    abort_callback_dummy abort;
    const auto start = std::chrono::steady_clock::now();
    decoder.decode_initialize(input_flag_no_looping, abort);
    audio_chunk chunk;
    size_t frames = 0;
    while (frames < 60 * 44100 && decoder.decode_run(chunk, abort)) {
      benchmark::DoNotOptimize(chunk.get_data());
      frames += chunk.get_sample_count();
    }
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    music += double(frames) / 44100;
  }
  state.counters["x_real_time"] = music / wall;
  state.counters["cpu_busy"] = driverLoad();
}

// decode_initialize, then a seek to 3:00 (rendered and discarded), then the first block.
void BM_SeekThreeMinutes(benchmark::State& state) {
  for (auto _ : state) {
    input_gsf decoder;
    if (!open(decoder, state)) return;
    abort_callback_dummy abort;
    decoder.decode_initialize(input_flag_no_looping, abort);
    decoder.decode_seek(180.0, abort);
    audio_chunk chunk;
    benchmark::DoNotOptimize(decoder.decode_run(chunk, abort));
  }
}

BENCHMARK(BM_RenderDirectSoundThirdBusy)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SeekThreeMinutes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
