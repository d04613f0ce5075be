// Raw interpretation speed. Each workload runs emulated and as a native C++ version of the same
// loop in the same process, and reports emulated instructions per second (where the program
// counts its passes), emulated seconds per wall second (x_real_time) and the emulation overhead
// (native passes per second / emulated passes per second).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>

#include "emu/machine.h"
#include "tests/support/machine.h"

namespace {

constexpr double CPU_HZ = MACHINE_CYCLES_PER_SECOND;
constexpr uint32_t COUNTER_ADDR = 0x03000010;

using Clock = std::chrono::steady_clock;

// Native passes per second of `native(passes)`, timed over at least 50 ms.
template <typename Native>
double nativePassesPerSecond(Native native) {
  for (int64_t passes = 1000;; passes *= 2) {
    const auto start = Clock::now();
    native(passes);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (seconds >= 0.05) return double(passes) / seconds;
  }
}

// Where the program counts its passes.
enum class Counter { Memory, R0 };

uint32_t passCount(GBASystem* gba, Counter counter) {
  if (counter == Counter::Memory) return machineRead32(gba, COUNTER_ADDR);
  GBAMachineState machine;
  readMachineState(gba, &machine);
  return machine.cpu.r[0];
}

// `passInsns`: instructions per pass (0: not a fixed count, no instruction rate).
template <typename Native>
void runWorkload(benchmark::State& state, const char* name, Counter counter, int passInsns,
                 Native native) {
  const testing_support::Machine machine = testing_support::bootProgram(name);
  GBASystem* gba = machine.get();
  if (gba == nullptr) {
    state.SkipWithError("test program not built (ARM toolchain missing?)");
    return;
  }
  const double nativeRate = nativePassesPerSecond(native);
  runMachineSlice(gba);  // warm up past the start-up code
  const uint32_t before = passCount(gba, counter);
  int64_t slices = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    runMachineSlice(gba);
    ++slices;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double passes = double(passCount(gba, counter) - before);
  state.counters["x_real_time"] = benchmark::Counter(double(slices) * MACHINE_SLICE_CYCLES / CPU_HZ,
                                                     benchmark::Counter::kIsRate);
  if (passInsns > 0) {
    state.counters["insns_per_s"] =
        benchmark::Counter(passes * passInsns, benchmark::Counter::kIsRate);
  }
  if (passes > 0 && seconds > 0) state.counters["overhead"] = nativeRate / (passes / seconds);
}

// Keeps a value (and the memory behind it) live across the native passes.
template <typename T>
inline void keep(T& value) {
  asm volatile("" : "+m"(value) : : "memory");
}

// --- native versions of the programs' loops ---

// bench_mix: 32 signed byte samples mixed into a byte buffer at volume 0x50.
struct MixState {
  int8_t samples[32];
  uint8_t buffer[32];
  uint32_t passes = 0;
};

[[gnu::noinline, gnu::optimize("no-tree-vectorize")]] void nativeMix(MixState& s, int64_t passes) {
  for (int64_t p = 0; p < passes; ++p) {
    for (int i = 0; i < 32; ++i) {
      const int32_t product = int32_t(s.samples[i]) * 0x50;
      s.buffer[i] = uint8_t(s.buffer[i] + uint32_t(product >> 6));
    }
    s.passes++;
    keep(s);
  }
}

// thumb_bench: the driver-shaped loop with its work buffer and stack.
[[gnu::noinline]] void nativeThumb(int64_t passes) {
  uint8_t buf[0x20] = {};
  uint32_t stack[2];
  uint32_t r0 = 1, r1 = 3, r7 = 0, r8 = 0;
  for (int64_t p = 0; p < passes; ++p) {
    r0 += r1;
    uint32_t r2 = r0 << 3;
    r1 ^= r2;
    uint32_t r3;
    std::memcpy(&r3, buf + 0x10, 4);
    r3 += 1;
    std::memcpy(buf + 0x10, &r3, 4);
    uint32_t r4 = buf[0x11];
    const uint16_t half = uint16_t(r4);
    std::memcpy(buf + 0x14, &half, 2);
    r4 *= r1;
    uint32_t r5 = r0 >> 2;
    if (r5 > r2) keep(r5);
    r8 = r0;
    stack[0] = r0;
    stack[1] = r1;
    keep(stack);
    r3 = uint32_t(int32_t(r0) >> 1);
    keep(r3);
    r0 = stack[0];
    r1 = stack[1];
    uint16_t h;
    std::memcpy(&h, buf + 0x14, 2);
    r5 = h - r4;
    keep(r5);
    r7 += 1;
    std::memcpy(buf, &r7, 4);
    keep(buf);
    keep(r8);
  }
}

// bench_cpu: ALU, multiply, word and halfword store and load.
[[gnu::noinline]] void nativeCpu(int64_t passes) {
  uint8_t buf[8] = {};
  uint32_t r0 = 1, r1 = 3, r9 = 0, counter = 0;
  for (int64_t p = 0; p < passes; ++p) {
    r0 += r1 << 2;
    r1 ^= (r0 >> 7) | (r0 << 25);
    int32_t r2 = int32_t(r0 - r1);
    if (r2 < 0) r2 = 5;
    const uint32_t r3 = r0 * r1;
    std::memcpy(buf, &r3, 4);
    keep(buf);
    uint32_t r4;
    std::memcpy(&r4, buf, 4);
    const uint32_t r6 = (r4 & 0xFF) | (uint32_t(r2) >> 3);
    const uint16_t h6 = uint16_t(r6);
    std::memcpy(buf + 4, &h6, 2);
    keep(buf);
    uint16_t r7;
    std::memcpy(&r7, buf + 4, 2);
    if (r7 != (r6 & 0xFFFF)) r0 += 1;
    r9 += 1;
    counter = r9;
    keep(counter);
  }
}

// dev_busy_loop: registers only.
[[gnu::noinline]] void nativeBusy(int64_t passes) {
  uint32_t r0 = 0, r1 = 1;
  for (int64_t p = 0; p < passes; ++p) {
    r0 += 1;
    const uint32_t r2 = r0 ^ (r1 << 3);
    r1 += r2;
    uint32_t r3 = r0 - r1;
    keep(r3);
  }
  keep(r1);
}

// bench_halt: the work of one frame's interrupt (2000 counted iterations).
[[gnu::noinline]] void nativeHaltFrame(int64_t passes) {
  for (int64_t p = 0; p < passes; ++p) {
    for (uint32_t n = 2000; n != 0; --n) keep(n);
  }
}

// Mixing loop in internal work RAM: the hot path of real sound drivers.
void BM_ArmMixInternalRam(benchmark::State& state) {
  MixState mix{};
  for (int i = 0; i < 32; ++i) mix.samples[i] = int8_t(7 + 29 * i);
  runWorkload(state, "bench_mix", Counter::Memory, 6 + 7 * 32,
              [&](int64_t passes) { nativeMix(mix, passes); });
}
// THUMB code from the cartridge, shaped like a sound driver's inner loop.
void BM_ThumbCartridge(benchmark::State& state) {
  runWorkload(state, "thumb_bench", Counter::Memory, 24, nativeThumb);
}
// The same loop copied to internal RAM.
void BM_ThumbInternalRam(benchmark::State& state) {
  runWorkload(state, "thumb_bench_iwram", Counter::Memory, 24, nativeThumb);
}
// ARM code from the cartridge: ALU, multiply, loads and stores.
void BM_ArmCartridge(benchmark::State& state) {
  runWorkload(state, "bench_cpu", Counter::Memory, 16, nativeCpu);
}
// A register-only loop, the worst case for the per-instruction overhead.
void BM_RegisterLoop(benchmark::State& state) {
  runWorkload(state, "dev_busy_loop", Counter::R0, 5, nativeBusy);
}
// A burst of work (about a tenth of a frame) per VBlank, halted the rest of the time; a pass
// is a frame.
void BM_MostlyHalted(benchmark::State& state) {
  runWorkload(state, "bench_halt", Counter::Memory, 0, nativeHaltFrame);
}
// The same load with a main loop that polls a frame count in RAM instead of halting.
void BM_SpinningDriver(benchmark::State& state) {
  runWorkload(state, "bench_spin", Counter::Memory, 0, nativeHaltFrame);
}
// Only acknowledges each VBlank: the cost of the event loop itself.
void BM_IdleDriver(benchmark::State& state) {
  const testing_support::Machine machine = testing_support::bootProgram("dev_halt_loop");
  GBASystem* gba = machine.get();
  if (gba == nullptr) {
    state.SkipWithError("test program not built (ARM toolchain missing?)");
    return;
  }
  int64_t slices = 0;
  for (auto _ : state) {
    runMachineSlice(gba);
    ++slices;
  }
  state.counters["x_real_time"] = benchmark::Counter(double(slices) * MACHINE_SLICE_CYCLES / CPU_HZ,
                                                     benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_ArmMixInternalRam)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_ThumbCartridge)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_ThumbInternalRam)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_ArmCartridge)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_RegisterLoop)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_MostlyHalted)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_SpinningDriver)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_IdleDriver)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK_MAIN();
