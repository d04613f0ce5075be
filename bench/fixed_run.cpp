// A fixed amount of emulation for instruction-count profiling (callgrind): boots a test program
// from the cartridge, runs a given number of slices and prints a digest of the machine state,
// so that two builds can be compared both for cost and for identical behaviour.
//   build/bench/fixed_run PROGRAM SLICES   (e.g. under valgrind --tool=callgrind
//   --toggle-collect='runSlice(GBASystem*)')
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/console.h"
#include "gba/system.h"
#include "tests/support/machine.h"

namespace {

uint64_t digest(uint64_t h, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "reference")) {
    std::fprintf(stderr, "usage: %s PROGRAM SLICES [reference]\n", argv[0]);
    return 2;
  }
  // Digests the machine record itself, so it is one of the emulator's own tools.
  const testing_support::Machine machine = testing_support::bootProgram(argv[1]);
  GBASystem* gba = machine.get();
  if (gba == nullptr) {
    std::fprintf(stderr, "cannot boot %s\n", argv[1]);
    return 1;
  }
  gba->referenceCpu = argc == 4;  // the reference instruction loops, for comparison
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
  return 0;
}
