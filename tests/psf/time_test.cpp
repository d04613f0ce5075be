// Time texts of "length" and "fade": parsing and formatting.
#include <gtest/gtest.h>

#include "psf/psf.h"

namespace {

struct parse_case {
  const char* text;
  uint32_t ms;
};

TEST(PsfTime, Parse) {
  const parse_case cases[] = {
      {"0", 0},
      {"90", 90000},
      {"1:75", 135000},
      {"3:25", 205000},
      {"3:25.5", 205500},
      {"3:25,5", 205500},
      {"1:02:03", 3723000},
      {"1:2:3:4", 184000},  // text before the minutes field holds a separator: no hours
      {".5", 500},
      {"0.5", 500},
      {"0,5", 500},
      {"5.", 5000},
      {"1.05", 1050},
      {"1.1234", 1123},  // only three fraction digits count
      {"2:30.25", 150250},
      {"1:01:01.5", 3661500},
      {"::", 0},
      {"1::", 3600000},
      {"1:2.3.4", 3723400},  // every separator separates; only the last may start a fraction
      {"", PSF_INVALID_TIME},
      {"2 min", PSF_INVALID_TIME},
      {" 2:30", PSF_INVALID_TIME},
      {"2:30 ", PSF_INVALID_TIME},
      {"-5", PSF_INVALID_TIME},
      {"1:3a", PSF_INVALID_TIME},
  };
  for (const auto& c : cases) EXPECT_EQ(psf_parse_time(c.text), c.ms) << '"' << c.text << '"';
  EXPECT_EQ(psf_parse_time(nullptr), PSF_INVALID_TIME);
}

TEST(PsfTime, Format) {
  const parse_case cases[] = {
      {"0", 0},        {"1:05", 65000}, {"2:30.25", 150250},  {"1:01:01.5", 3661500},
      {"1.005", 1005}, {"1:00", 60000}, {"1:00:00", 3600000}, {"0.5", 500},
      {"0.05", 50},    {"0.205", 205},  {"59.999", 59999},    {"100:00:00", 360000000},
  };
  for (const auto& c : cases) {
    char out[32];
    psf_format_time(c.ms, out);
    EXPECT_STREQ(out, c.text) << c.ms;
    EXPECT_EQ(psf_parse_time(out), c.ms) << out;  // every written text reads back
  }
}

// Play times entered by users: valid texts whose value fits, never a wrapped value.
TEST(PsfTime, PlayTimeRefusesWhatDoesNotFit) {
  struct Case {
    const char* text;
    bool valid;
    int32_t ms;
  } cases[] = {
      {"3:00", true, 180000},      {"0", true, 0},
      {"596:31:23.647", true, 0x7FFFFFFF},  // the largest
      {"596:31:23.648", false, 0}, {"99999:99", false, 0},
      {"99999999999999999999999", false, 0}, {"abc", false, 0},
      {"-1", false, 0},            {"", false, 0},
  };
  for (const auto& c : cases) {
    int32_t ms = -7;
    EXPECT_EQ(psf_parse_play_time(c.text, ms), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(ms, c.ms) << c.text;
    }
  }
}

}  // namespace
