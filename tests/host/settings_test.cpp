// The decoder's settings: first-start values and their stored records.
#include <gtest/gtest.h>

#include <vector>

#include "host/settings.h"

namespace {

// Checks the settings' values at first start, then feeds a buffer of stored records to
// config_read_all. Both tests work on the same global cfg_ variables, so a test that changes one
// has to put it back.
TEST(Settings, FirstStartValues) {
  EXPECT_EQ(cfg_loop_forever, 0);
  EXPECT_EQ(cfg_default_length, 170000);
  EXPECT_EQ(cfg_default_fade, 10000);
  EXPECT_EQ(cfg_skip_opening_silence, 1);
  EXPECT_EQ(cfg_stop_on_silence, 1);
  EXPECT_EQ(cfg_silence_seconds, 5);
  EXPECT_EQ(cfg_interpolation, 1);
  EXPECT_EQ(cfg_declick, 1);
}

TEST(Settings, StoredRecordsUseTheFixedGuids) {
  // {492E2289-284E-4571-B13C-7174F118B840} = 0, then a 2-byte fade record that must be refused.
  std::vector<uint8_t> data = {0x89, 0x22, 0x2e, 0x49, 0x4e, 0x28, 0x71, 0x45, 0xb1, 0x3c, 0x71,
                               0x74, 0xf1, 0x18, 0xb8, 0x40, 4,    0,    0,    0,    0,    0,
                               0,    0,    0x14, 0x31, 0x57, 0x0e, 0x5e, 0xa3, 0xa6, 0x45, 0x88,
                               0xaf, 0x9d, 0x71, 0x54, 0x51, 0x0f, 0x36, 2,    0,    0,    0,
                               1,    2};
  cfg_var::config_read_all(data.data(), data.size());
  // The 4-byte record is taken, so 170000 becomes 0. The refused 2-byte one must leave the fade at
  // 10000.
  EXPECT_EQ(cfg_default_length, 0);
  EXPECT_EQ(cfg_default_fade, 10000);
  cfg_default_length = settings_defaults::default_length;
}

}  // namespace
