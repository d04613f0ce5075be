// Raw interpretation speed: emulated seconds per wall second (and emulated instructions per
// second where the program counts them), on programs that never halt and on ones that halt
// most of each frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gba/bus.h"
#include "gba/system.h"
#include "gsf/gsf_boot.h"

namespace {

constexpr double CPU_HZ = 16777216.0;
constexpr uint32_t COUNTER_ADDR = 0x03000010;

GBASystem* boot(const char* name) {
  std::ifstream in(std::string(GBA_PROGRAMS_DIR) + "/" + name + ".bin", std::ios::binary);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
  if (data.empty()) return nullptr;
  std::vector<uint8_t> program(12);
  const uint32_t header[3] = {0x08000000u, 0x08000000u, uint32_t(data.size())};
  for (int i = 0; i < 3; ++i) storeLE32(program.data() + 4 * i, header[i]);
  program.insert(program.end(), data.begin(), data.end());
  gsf_rom_image image;  // the machine keeps its own copy in ROM
  if (gsf_rom_image_add(&image, program.data(), program.size(), nullptr, 0) != 0) return nullptr;
  return gsf_boot_system(image, 0, 0, nullptr);
}

// `loopInsns`: instructions per pass of a program that counts its passes at COUNTER_ADDR
// (0 for programs that do not count).
void runProgram(benchmark::State& state, const char* name, int loopInsns) {
  GBASystem* gba = boot(name);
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
