// Boots a built test program from the cartridge for the benchmarks and the profiling runner.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gba/system.h"
#include "gsf/gsf_boot.h"

// GBA_PROGRAMS_DIR/<name>.bin wrapped in a GSF program header (entry and load 0x08000000) and
// booted as a playback start does; nullptr when the program was not built.
inline GBASystem* bootProgramFile(const char* name) {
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
