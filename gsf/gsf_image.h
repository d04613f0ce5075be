// Merging a GSF chain's programs into one image, which emu/machine.h's createMachine places.
#pragma once

#include <cstddef>
#include <cstdint>

struct gsf_rom_image {
  bool has_entry = false;
  uint32_t entry = 0;
  uint8_t* bytes = nullptr;  // capacity + 10 bytes, malloc'ed; nullptr until the first program
  uint32_t capacity = 0;

  gsf_rom_image() = default;
  gsf_rom_image(const gsf_rom_image&) = delete;
  gsf_rom_image& operator=(const gsf_rom_image&) = delete;
  ~gsf_rom_image();
  void clear();
};

// psf_program_callback: 0 on success, -1 on refusal. `context` is a gsf_rom_image.
int gsf_rom_image_add(void* context, const uint8_t* program, size_t size, const uint8_t* reserved,
                      size_t reserved_size);
