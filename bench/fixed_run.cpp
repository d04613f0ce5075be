// A fixed amount of emulation for instruction-count profiling (callgrind): boots a test program
// from the cartridge, runs a given number of slices and prints a digest of the machine state,
// so that two builds can be compared both for cost and for identical behaviour.
//   build/bench/fixed_run PROGRAM SLICES   (e.g. under valgrind --tool=callgrind
//   --toggle-collect='runSlice(GBASystem*)')
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gba/system.h"
#include "gsf/gsf_boot.h"

namespace {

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

uint64_t digest(uint64_t h, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PROGRAM SLICES\n", argv[0]);
    return 2;
  }
  GBASystem* gba = boot(argv[1]);
  if (gba == nullptr) {
    std::fprintf(stderr, "cannot boot %s\n", argv[1]);
    return 1;
  }
  const long slices = std::atol(argv[2]);
  for (long i = 0; i < slices; ++i) runSlice(gba);
  uint64_t h = 14695981039346656037ull;
  h = digest(h, gba->cpuRegs, sizeof gba->cpuRegs);
  h = digest(h, &gba->totalCycles, sizeof gba->totalCycles);
  h = digest(h, gba->internalRam, INTERNAL_RAM_SIZE);
  h = digest(h, gba->workRam, WORK_RAM_SIZE);
  h = digest(h, gba->ioRegs, IO_REGS_SIZE);
  std::printf("%s %ld slices: cycles %llu pc %08x digest %016llx\n", argv[1], slices,
              (unsigned long long)gba->totalCycles, gba->cpuRegs[REG_PC], (unsigned long long)h);
  deleteSystem(gba);
  return 0;
}
