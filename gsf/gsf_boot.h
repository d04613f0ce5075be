// Builds a ready-to-run machine from a merged program image, in the order of a decode start.
#pragma once

#include "gsf/gsf_image.h"

class GBASoundOut;
struct GBASystem;

// Construct, place the image, hand over the sink, reset sound, prepare and reset.
// Returns nullptr (nothing leaked) when the machine's memories cannot be had or the image is empty.
GBASystem* gsf_boot_system(const gsf_rom_image& image, int interpolation, int declick,
                           GBASoundOut* sink);
