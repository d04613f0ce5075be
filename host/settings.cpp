// The decoder's settings with their GUIDs and first-start values.
#include "host/settings.h"

namespace {
// {4704B0D3-5695-42D1-9F20-0794DC5ADD21}
constexpr GUID guid_loop_forever = {
    0x4704b0d3, 0x5695, 0x42d1, {0x9f, 0x20, 0x07, 0x94, 0xdc, 0x5a, 0xdd, 0x21}};
// {492E2289-284E-4571-B13C-7174F118B840}
constexpr GUID guid_default_length = {
    0x492e2289, 0x284e, 0x4571, {0xb1, 0x3c, 0x71, 0x74, 0xf1, 0x18, 0xb8, 0x40}};
// {0E573114-A35E-45A6-88AF-9D7154510F36}
constexpr GUID guid_default_fade = {
    0x0e573114, 0xa35e, 0x45a6, {0x88, 0xaf, 0x9d, 0x71, 0x54, 0x51, 0x0f, 0x36}};
// {24F5E4A9-2AE1-46B3-9A58-25623A1DFA1E}
constexpr GUID guid_skip_opening_silence = {
    0x24f5e4a9, 0x2ae1, 0x46b3, {0x9a, 0x58, 0x25, 0x62, 0x3a, 0x1d, 0xfa, 0x1e}};
// {E89022D7-87E9-4F78-9B60-6CA195500D55}
constexpr GUID guid_stop_on_silence = {
    0xe89022d7, 0x87e9, 0x4f78, {0x9b, 0x60, 0x6c, 0xa1, 0x95, 0x50, 0x0d, 0x55}};
// {BB251575-07B2-4BFC-A80A-559A3D4E75BC}
constexpr GUID guid_silence_seconds = {
    0xbb251575, 0x07b2, 0x4bfc, {0xa8, 0x0a, 0x55, 0x9a, 0x3d, 0x4e, 0x75, 0xbc}};
// {7EFCA060-1A30-4E52-9357-7677EF626257}
constexpr GUID guid_interpolation = {
    0x7efca060, 0x1a30, 0x4e52, {0x93, 0x57, 0x76, 0x77, 0xef, 0x62, 0x62, 0x57}};
// {73BC2661-27F5-4EE9-BB2D-DD99DBF91F62}
constexpr GUID guid_declick = {
    0x73bc2661, 0x27f5, 0x4ee9, {0xbb, 0x2d, 0xdd, 0x99, 0xdb, 0xf9, 0x1f, 0x62}};
}  // namespace

cfg_int_t<int> cfg_loop_forever(guid_loop_forever, settings_defaults::loop_forever);
cfg_int_t<int> cfg_default_length(guid_default_length, settings_defaults::default_length);
cfg_int_t<int> cfg_default_fade(guid_default_fade, settings_defaults::default_fade);
cfg_int_t<int> cfg_skip_opening_silence(guid_skip_opening_silence,
                                        settings_defaults::skip_opening_silence);
cfg_int_t<int> cfg_stop_on_silence(guid_stop_on_silence, settings_defaults::stop_on_silence);
cfg_int_t<int> cfg_silence_seconds(guid_silence_seconds, settings_defaults::silence_seconds);
cfg_int_t<int> cfg_interpolation(guid_interpolation, settings_defaults::interpolation);
cfg_int_t<int> cfg_declick(guid_declick, settings_defaults::declick);
