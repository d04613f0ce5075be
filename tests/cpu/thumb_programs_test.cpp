// Self-checking THUMB programs (tests/programs/thumb_*.s), run on a booted machine.
#include <gtest/gtest.h>

#include "gba/bus.h"
#include "tests/support/machine.h"

namespace {

using testing_support::RESULT_PASS;

// Boots each named program on a fresh machine and requires RESULT_PASS from runUntilResult,
// printing nextPc on any other verdict. A program that fails to boot skips the remaining names
// too, because ASSERT_TRUE returns from the test.
TEST(ThumbPrograms, RunToTheirPassVerdict) {
  if (!testing_support::programsAvailable()) GTEST_SKIP() << "ARM toolchain not installed";
  for (const char* name : {"thumb_ops", "thumb_flow", "thumb_swi"}) {
    SCOPED_TRACE(name);
    testing_support::Machine gba = testing_support::bootProgram(name);
    ASSERT_TRUE(gba) << "program not built";
    EXPECT_EQ(testing_support::runUntilResult(gba.get(), 20), RESULT_PASS)
        << std::hex << "verdict at nextPc " << gba->nextPc;
  }
}

}  // namespace
