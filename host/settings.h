// The decoder's eight user settings, each a persistent 32-bit integer under a fixed GUID.
// Read without a lock at each open and each playback start; written by the preferences page.
#pragma once

#include "sdk/cfg_var.h"

extern cfg_int_t<int> cfg_loop_forever;          // 0/1: play without end unless told not to loop
extern cfg_int_t<int> cfg_default_length;        // ms, for files without a usable "length"
extern cfg_int_t<int> cfg_default_fade;          // ms, goes with the default length
extern cfg_int_t<int> cfg_skip_opening_silence;  // 0/1
extern cfg_int_t<int> cfg_stop_on_silence;       // 0/1
extern cfg_int_t<int> cfg_silence_seconds;       // whole seconds
extern cfg_int_t<int> cfg_interpolation;         // 0/1
extern cfg_int_t<int> cfg_declick;               // 0/1

namespace settings_defaults {
constexpr int loop_forever = 0;
constexpr int default_length = 170000;  // 2:50
constexpr int default_fade = 10000;
constexpr int skip_opening_silence = 1;
constexpr int stop_on_silence = 1;
constexpr int silence_seconds = 5;
constexpr int interpolation = 1;
constexpr int declick = 1;
}  // namespace settings_defaults

// The silence window the decoder works with, in whole seconds: what the page stores, what
// `rivelant config` and the settings file take.
namespace settings_limits {
constexpr int min_silence_seconds = 1;
constexpr int max_silence_seconds = 300;
}  // namespace settings_limits
