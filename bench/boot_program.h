// Boots a built test program from the cartridge for the benchmarks and the profiling runner.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gba/system.h"
#include "gsf/gsf_boot.h"

// GBA_PROGRAMS_DIR/<name>.bin booted from the cartridge as a playback start does; nullptr when
// the program was not built.
inline GBASystem* bootProgramFile(const char* name) {
  std::ifstream in(std::string(GBA_PROGRAMS_DIR) + "/" + name + ".bin", std::ios::binary);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
  if (data.empty()) return nullptr;
  return gsf_boot_bytes(data.data(), uint32_t(data.size()), 0x08000000u, 0, 0, nullptr);
}
