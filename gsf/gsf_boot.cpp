// Machine start-up shared by the decoder, the inspector and the benchmarks.
#include "gsf/gsf_boot.h"

#include "gba/system.h"
#include "sound/sound.h"

// The image form passes its fields to the byte form, which builds the machine step by step and
// deletes it when a step fails, so the caller gets a complete machine or nullptr.
GBASystem* gsf_boot_system(const gsf_rom_image& image, int interpolation, int declick,
                           GBASoundOut* sink) {
  if (image.bytes == nullptr) return nullptr;
  return gsf_boot_bytes(image.bytes, image.capacity, image.entry, interpolation, declick, sink);
}

GBASystem* gsf_boot_bytes(const uint8_t* bytes, uint32_t length, uint32_t entry,
                          int interpolation, int declick, GBASoundOut* sink) {
  GBASystem* gba = newSystem();
  if (gba == nullptr) return nullptr;
  // Unsigned wraparound lets one comparison check both ends: 0x01FFFFFF becomes 0xFFFFFFFF and
  // fails.
  gba->entryInWorkRam = (entry - 0x02000000u) < 0x01000000u;
  gba->soundInterpolation = interpolation;
  gba->soundDeclick = declick;
  if (gsf_place_image(gba, bytes, length) == 0) {
    deleteSystem(gba);
    return nullptr;
  }
  gba->soundOut = sink;
  if (!audio_restart(gba)) {
    deleteSystem(gba);
    return nullptr;
  }
  prepareSystem(gba);
  resetSystem(gba);
  return gba;
}
