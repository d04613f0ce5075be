// Mute and solo of the six channels.
#include "desktop/channel_toggles.h"

namespace desktop {

void channel_toggles::click(int channel, bool solo) {
  if (channel < 0 || channel > 5) return;
  const uint32_t bit = 1u << channel;
  if (!solo) {
    heard_ ^= bit;
    return;
  }
  if (heard_ == bit) {
    // Solo again: back to the channels heard before; had that been this one alone, all.
    heard_ = before_solo_ == bit ? all_channels : before_solo_;
    return;
  }
  before_solo_ = heard_;
  heard_ = bit;
}

void channel_toggles::set(uint32_t heard) { heard_ = heard & all_channels; }

}  // namespace desktop
