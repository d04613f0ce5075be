// Machine state as the inspect command shows it: JSON for tools, text for people.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "emu/machine.h"

// Peak and RMS of the 16-bit stereo the machine made while it ran.
struct sound_levels {
  uint64_t frames = 0;
  int peak[2] = {0, 0};  // largest magnitude, left and right
  double squares[2] = {0, 0};
  void add(const int16_t* stereo, size_t frame_count);
  double rms(int side) const;
};

// A stretch of the console's address space to show.
struct memory_range {
  uint32_t address;
  uint32_t length;
};

struct inspect_view {
  const sound_levels* levels = nullptr;
  std::vector<memory_range> memory;
};

// CPU registers and mode, I/O registers as the program reads them, timer and DMA internals,
// the sound part's state, and the requested memory as the program would read it.
// The cycle count is the machine's own (cycles run since boot).
nlohmann::ordered_json machine_state_json(GBASystem* gba, const inspect_view& view = {});
std::string machine_state_text(GBASystem* gba, const inspect_view& view = {});
