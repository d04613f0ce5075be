// Raw interpretation speed: emulated seconds per wall second (and emulated instructions per
// second where the program counts them), on programs that never halt and on ones that halt
// most of each frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/boot_program.h"
#include "gba/bus.h"
#include "gba/system.h"

namespace {

constexpr double CPU_HZ = 16777216.0;
constexpr uint32_t COUNTER_ADDR = 0x03000010;

// `loopInsns`: instructions per pass of a program that counts its passes at COUNTER_ADDR
// (0 for programs that do not count).
void runProgram(benchmark::State& state, const char* name, int loopInsns) {
  GBASystem* gba = bootProgramFile(name);
  if (gba == nullptr) {
    state.SkipWithError("test program not built (ARM toolchain missing?)");
    return;
  }
  runSlice(gba);  // warm up past the start-up code
  const uint32_t before = read32(gba, COUNTER_ADDR);
  int64_t slices = 0;
  for (auto _ : state) {
    runSlice(gba);
    ++slices;
  }
  state.counters["emulated_s_per_s"] =
      benchmark::Counter(double(slices) * CYCLES_PER_SLICE / CPU_HZ, benchmark::Counter::kIsRate);
  if (loopInsns > 0) {
    const uint32_t passes = read32(gba, COUNTER_ADDR) - before;
    state.counters["insns_per_s"] =
        benchmark::Counter(double(passes) * loopInsns, benchmark::Counter::kIsRate);
  }
  deleteSystem(gba);
}

// Never halts: ALU, multiply, loads and stores from cartridge code.
void BM_CpuBound(benchmark::State& state) { runProgram(state, "bench_cpu", 16); }
// Never halts: THUMB code from the cartridge, shaped like a sound driver's inner loop.
void BM_ThumbCpuBound(benchmark::State& state) { runProgram(state, "thumb_bench", 24); }
// Never halts: a register-only loop, the worst case for the per-instruction overhead.
void BM_RegisterLoop(benchmark::State& state) { runProgram(state, "dev_busy_loop", 0); }
// A burst of work (about a tenth of a frame) per VBlank, halted the rest of the time.
void BM_MostlyHalted(benchmark::State& state) { runProgram(state, "bench_halt", 0); }
// Only acknowledges each VBlank: the cost of the event loop itself.
void BM_IdleDriver(benchmark::State& state) { runProgram(state, "dev_halt_loop", 0); }

}  // namespace

BENCHMARK(BM_CpuBound)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_ThumbCpuBound)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_RegisterLoop)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_MostlyHalted)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_IdleDriver)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK_MAIN();
