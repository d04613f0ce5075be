// The self-checking test programs (tests/programs/*.s) that need nothing but a boot: each runs on
// the whole machine (reset, slices, BIOS image) and leaves its verdict in the result word.
#include <gtest/gtest.h>

#include <string>

#include "gba/system.h"
#include "tests/support/machine.h"

namespace {

using namespace testing_support;

class SelfChecking : public ::testing::TestWithParam<const char*> {};

TEST_P(SelfChecking, RunsToPass) {
  if (!programsAvailable()) GTEST_SKIP() << "ARM toolchain not available";
  Machine gba = bootProgram(GetParam());
  ASSERT_TRUE(gba) << GetParam() << " was not built";
  const uint32_t result = runUntilResult(gba.get(), 60);
  EXPECT_EQ(result, RESULT_PASS) << std::hex << "failed check 0x" << (result - RESULT_FAIL_BASE)
                                 << ", detail words " << machineRead32(gba.get(), RESULT_ADDR + 4)
                                 << " " << machineRead32(gba.get(), RESULT_ADDR + 8)
                                 << ", verdict at nextPc " << gba->nextPc;
}

INSTANTIATE_TEST_SUITE_P(Programs, SelfChecking,
                         ::testing::Values("arm_alu", "arm_modes",                  // ARM
                                           "thumb_ops", "thumb_flow", "thumb_swi",  // THUMB
                                           "bus_checks", "bus_irq_open_bus"),       // the bus
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
