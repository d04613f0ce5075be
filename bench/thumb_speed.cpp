// Raw interpretation speed of THUMB code running from the cartridge (the state sound drivers
// spend their time in): emulated seconds per wall second and emulated instructions per second.
#include <benchmark/benchmark.h>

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
constexpr int THUMB_LOOP_INSNS = 24;  // instructions per pass of thumb_bench's loop

GBASystem* boot(const char* name) {
  std::ifstream in(std::string(GBA_PROGRAMS_DIR) + "/" + name + ".bin", std::ios::binary);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
  if (data.empty()) return nullptr;
  std::vector<uint8_t> program(12);
  const uint32_t header[3] = {0x08000000u, 0x08000000u, uint32_t(data.size())};
  for (int i = 0; i < 3; ++i) storeLE32(program.data() + 4 * i, header[i]);
  program.insert(program.end(), data.begin(), data.end());
  gsf_rom_image image;
  if (gsf_rom_image_add(&image, program.data(), program.size(), nullptr, 0) != 0) return nullptr;
  return gsf_boot_system(image, 0, 0, nullptr);
}

void BM_ThumbCpuBound(benchmark::State& state) {
  GBASystem* gba = boot("thumb_bench");
  if (gba == nullptr) {
    state.SkipWithError("test program not built (ARM toolchain missing?)");
    return;
  }
  runSlice(gba);  // past the start-up code
  const uint32_t before = read32(gba, COUNTER_ADDR);
  int64_t slices = 0;
  for (auto _ : state) {
    runSlice(gba);
    ++slices;
  }
  const uint32_t passes = read32(gba, COUNTER_ADDR) - before;
  state.counters["emulated_s_per_s"] =
      benchmark::Counter(double(slices) * CYCLES_PER_SLICE / CPU_HZ, benchmark::Counter::kIsRate);
  state.counters["insns_per_s"] =
      benchmark::Counter(double(passes) * THUMB_LOOP_INSNS, benchmark::Counter::kIsRate);
  deleteSystem(gba);
}

}  // namespace

BENCHMARK(BM_ThumbCpuBound)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK_MAIN();
