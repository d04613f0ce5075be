// The console's six sound channels by name.
#include "player/channel_mask.h"

#include <stdexcept>
#include <strings.h>

#include "sdk/decoder_options.h"

namespace player {

// Translates between channel names and bit masks through one table, which both the parser and the
// formatter walk. The --mute and --solo texts become a single mask of audible channels, and a mask
// turns back into names in table order.
const sound_channel sound_channels[6] = {
    {"tone1", decoder_channel_tone1}, {"tone2", decoder_channel_tone2},
    {"wave", decoder_channel_wave},   {"noise", decoder_channel_noise},
    {"dsa", decoder_channel_direct_a}, {"dsb", decoder_channel_direct_b},
};

uint32_t parse_channel_list(const std::string& list, const char* option) {
  uint32_t mask = 0;
  size_t start = 0;
  for (;;) {
    size_t end = list.find(',', start);
    // Names are compared without trimming, so "tone1, tone2" fails on " tone2", and an empty entry
    // such as the one after a trailing comma is rejected too.
    std::string name = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    bool found = false;
    if (strcasecmp(name.c_str(), "all") == 0) {
      mask |= decoder_channels_all;
      found = true;
    }
    for (const auto& c : sound_channels) {
      if (strcasecmp(name.c_str(), c.name) == 0) {
        mask |= c.bit;
        found = true;
      }
    }
    if (!found) {
      throw std::runtime_error(std::string(option) + ": unknown channel \"" + name +
                               "\" (channels: tone1, tone2, wave, noise, dsa, dsb, all)");
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return mask;
}

std::optional<uint32_t> channel_mask_from(const std::string& mute, const std::string& solo) {
  if (mute.empty() && solo.empty()) return std::nullopt;
  uint32_t mask = solo.empty() ? decoder_channels_all : parse_channel_list(solo, "--solo");
  // Mute is applied last and wins over solo: --solo tone1,dsa with --mute dsa leaves tone1 alone.
  if (!mute.empty()) mask &= ~parse_channel_list(mute, "--mute");
  return mask;
}

std::string channel_list(uint32_t mask) {
  std::string out;
  for (const auto& c : sound_channels) {
    if (mask & c.bit) out += (out.empty() ? "" : ",") + std::string(c.name);
  }
  return out.empty() ? "none" : out;
}

}  // namespace player
