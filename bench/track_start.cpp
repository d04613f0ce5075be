// Track start: the cost of building a ready machine from a program (every start and every
// backward seek pays it), and the memory one machine holds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "emu/machine.h"
#include "tests/support/machine.h"

namespace {

// Resident and mapped bytes of this process.
bool processMemory(double* resident, double* mapped) {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return false;
  unsigned long size = 0, rss = 0;
  const bool ok = std::fscanf(f, "%lu %lu", &size, &rss) == 2;
  std::fclose(f);
  const double page = double(sysconf(_SC_PAGESIZE));
  *mapped = double(size) * page;
  *resident = double(rss) * page;
  return ok;
}

void BM_TrackStart(benchmark::State& state) {
  const std::vector<uint8_t> bytes = testing_support::readProgram("bench_mix");
  if (bytes.empty()) {
    state.SkipWithError("test program not built (ARM toolchain missing?)");
    return;
  }
  for (auto _ : state) {
    GBASystem* gba = createMachine(bytes.data(), uint32_t(bytes.size()), 0x08000000u);
    benchmark::DoNotOptimize(gba);
    destroyMachine(gba);
  }
}

// Memory per machine: eight machines booted and run for a second each, measured as the growth
// of the process.
void BM_MemoryPerDecoder(benchmark::State& state) {
  const std::vector<uint8_t> bytes = testing_support::readProgram("bench_mix");
  if (bytes.empty()) {
    state.SkipWithError("test program not built (ARM toolchain missing?)");
    return;
  }
  constexpr int kMachines = 8;
  double resident = 0, mapped = 0;
  for (auto _ : state) {
    double resident0, mapped0, resident1, mapped1;
    if (!processMemory(&resident0, &mapped0)) {
      state.SkipWithError("no /proc/self/statm");
      return;
    }
    GBASystem* machines[kMachines];
    for (GBASystem*& gba : machines) {
      gba = createMachine(bytes.data(), uint32_t(bytes.size()), 0x08000000u);
      testing_support::runSlices(gba, 67);
    }
    processMemory(&resident1, &mapped1);
    for (GBASystem* gba : machines) destroyMachine(gba);
    resident = (resident1 - resident0) / kMachines;
    mapped = (mapped1 - mapped0) / kMachines;
  }
  state.counters["resident_MB"] = resident / 1e6;
  state.counters["mapped_MB"] = mapped / 1e6;
}

}  // namespace

BENCHMARK(BM_TrackStart)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_MemoryPerDecoder)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
