// The six channel toggles of the window: a plain click switches one channel off or on, a click
// with a modifier solos it, and the same click on the channel already solo brings back what
// was heard before the solo.
#pragma once

#include <cstdint>

namespace desktop {

constexpr uint32_t all_channels = 0x3F;  // tone1, tone2, wave, noise, dsa, dsb: bits 0-5

class channel_toggles {
 public:
  uint32_t heard() const { return heard_; }
  bool on(int channel) const { return (heard_ >> channel) & 1; }
  void click(int channel, bool solo);
  void set(uint32_t heard);

 private:
  uint32_t heard_ = all_channels;
  uint32_t before_solo_ = all_channels;
};

}  // namespace desktop
