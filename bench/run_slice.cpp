// Speed of the execution loop: emulated seconds per wall second for a program that halts
// between VBlank interrupts and for one that never halts.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gba/system.h"
#include "gsf/gsf_image.h"
#include "sound/sound.h"

namespace {

constexpr double CYCLES_PER_SECOND = 16777216.0;

// The image is placed before the audio restart, the prepare and the reset, so the machine starts
// with its program in memory. An unreadable file leaves the byte vector empty and gives null, like
// a failed placement. On success the caller owns the machine and ends it with deleteSystem.
GBASystem* boot(const std::string& name) {
  std::ifstream file(std::string(GBA_PROGRAMS_DIR) + "/" + name + ".bin", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
  if (bytes.empty()) return nullptr;
  GBASystem* gba = newSystem();
  if (gba == nullptr || gsf_place_image(gba, bytes.data(), uint32_t(bytes.size())) == 0)
    return nullptr;
  audio_restart(gba);
  prepareSystem(gba);
  resetSystem(gba);
  return gba;
}

void runProgram(benchmark::State& state, const char* name) {
  GBASystem* gba = boot(name);
  if (gba == nullptr) {
    state.SkipWithError("test program not built");
    return;
  }
  for (auto _ : state) runSlice(gba);
  // Iterations times cycles per slice, over 16777216, is the emulated time in seconds. kIsRate
  // then divides that by the time the benchmark measured, so 2.0 means twice real time.
  state.counters["emulated_s_per_s"] =
      benchmark::Counter(double(state.iterations()) * CYCLES_PER_SLICE / CYCLES_PER_SECOND,
                         benchmark::Counter::kIsRate);
  deleteSystem(gba);
}

void BM_HaltingProgram(benchmark::State& state) { runProgram(state, "dev_halt_loop"); }
void BM_BusyProgram(benchmark::State& state) { runProgram(state, "dev_busy_loop"); }

BENCHMARK(BM_HaltingProgram)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BusyProgram)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
