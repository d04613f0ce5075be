// The console's six sound channels by name, for --mute, --solo and stems.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace player {

struct sound_channel {
  const char* name;  // "tone1", "tone2", "wave", "noise", "dsa", "dsb"
  uint32_t bit;      // its bit in a decoder_options mask
};
// In the console's order.
extern const sound_channel sound_channels[6];

// A comma-separated list of channel names (any case; "all" for every channel) as a mask.
// Throws std::runtime_error naming the bad entry and the valid names.
uint32_t parse_channel_list(const std::string& list, const char* option);

// The channels heard: those of --solo (every channel without it) less those of --mute.
// nullopt when neither is given, so that the decoder plays as it always does.
std::optional<uint32_t> channel_mask_from(const std::string& mute, const std::string& solo);

// "tone1,dsa" for a mask; "none" for 0.
std::string channel_list(uint32_t mask);

}  // namespace player
