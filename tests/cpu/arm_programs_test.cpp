// Self-checking ARM programs run through the whole machine (reset, slices, BIOS image).
#include <gtest/gtest.h>

#include <string>

#include "gba/bus.h"
#include "tests/support/machine.h"

namespace {

using namespace testing_support;

// Boots each named program, runs it until it yields a result word, and passes only on the exact
// pass value.
class ArmProgram : public ::testing::TestWithParam<const char*> {};

TEST_P(ArmProgram, RunsToPass) {
  // Without the toolchain the test skips; with it, a program that fails to boot is a failure.
  if (!programsAvailable()) GTEST_SKIP() << "ARM toolchain not available";
  Machine gba = bootProgram(GetParam());
  ASSERT_TRUE(gba) << GetParam() << " was not built";
  const uint32_t result = runUntilResult(gba.get(), 60);
  // A result of RESULT_FAIL_BASE + 0x12 prints as check 0x12; std::hex also covers both detail
  // words.
  EXPECT_EQ(result, RESULT_PASS) << std::hex << "failed check 0x" << (result - RESULT_FAIL_BASE)
                                 << ", detail words " << read32(gba.get(), RESULT_ADDR + 4) << " "
                                 << read32(gba.get(), RESULT_ADDR + 8);
}

// The program name becomes the test name suffix, so it must be unique and alphanumeric or
// underscore.
INSTANTIATE_TEST_SUITE_P(Programs, ArmProgram, ::testing::Values("arm_alu", "arm_modes"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
