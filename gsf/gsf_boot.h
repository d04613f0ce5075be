// Builds a ready-to-run machine from a merged program image, in the order of a decode start.
#pragma once

#include "gsf/gsf_image.h"

class GBASoundOut;
struct GBASystem;

// Construct, place the image, hand over the sink, reset sound, prepare and reset.
// Returns nullptr (nothing leaked) when the machine's memories or sound buffers cannot be had
// or the image is empty.
GBASystem* gsf_boot_system(const gsf_rom_image& image, int interpolation, int declick,
                           GBASoundOut* sink);
// The same from raw bytes placed at the start of ROM (or of work RAM for a 0x02xxxxxx entry);
// nullptr when the memories cannot be had or `length` is 0.
GBASystem* gsf_boot_bytes(const uint8_t* bytes, uint32_t length, uint32_t entry,
                          int interpolation, int declick, GBASoundOut* sink);
