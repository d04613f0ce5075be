// The device test programs (tests/programs/dev_*.s) run on the whole machine: each checks its
// own results (result word), and the machine state is checked from outside as well.
#include "tests/devices/devices_fixture.h"

namespace devices_test {
namespace {

using testing_support::RESULT_PASS;

constexpr uint32_t COUNTERS = 0x03000010;

// The interrupt vector of the built-in BIOS: save the scratch registers, call the program's
// handler from the slot at 0x03FFFFFC with r0 = 0x04000000, return from the exception.
// Installed only while the machine has no BIOS image of its own.
void provideIrqVector(GBASystem* gba) {
  if (loadLE32(gba->bios + 0x18) != 0) return;
  const uint32_t vector[] = {0xE92D500F, 0xE3A00301, 0xE28FE000,
                             0xE510F004, 0xE8BD500F, 0xE25EF004};
  for (size_t i = 0; i < std::size(vector); i++) storeLE32(gba->bios + 0x18 + 4 * i, vector[i]);
}

Machine bootDevProgram(const std::string& name) {
  Machine gba = testing_support::bootProgram(name);
  if (gba) provideIrqVector(gba.get());
  return gba;
}

#define REQUIRE_PROGRAMS() \
  if (!testing_support::programsAvailable()) GTEST_SKIP() << "no ARM toolchain"

// The programs that run to their verdict on their own; then the counters they keep (from
// COUNTERS on) and the machine state are checked from outside.
struct SelfCheckingProgram {
  const char* name;
  int slices;  // to reach the verdict
  void (*outside)(GBASystem* gba);
};

uint32_t counter(GBASystem* gba, int n) { return read32(gba, COUNTERS + 4 * uint32_t(n)); }

const SelfCheckingProgram kSelfChecking[] = {
    {"dev_timers", 50,
     [](GBASystem* gba) {
       EXPECT_EQ(counter(gba, 0), 6u);
       EXPECT_EQ(counter(gba, 1), 5u);
       EXPECT_EQ(gba->TM2CNT_L, 5);
       EXPECT_EQ(gba->timerRunning[0], 0);
       EXPECT_EQ(gba->timerRunning[1], 1);
       EXPECT_EQ(gba->TM1CNT_H, 0x00C4);
       EXPECT_EQ(gba->IF & 0x0010, 0);  // acknowledged by the handler
     }},
    {"dev_lcd_irq", 20,
     [](GBASystem* gba) {
       EXPECT_EQ(counter(gba, 0), 3u);
       EXPECT_EQ(counter(gba, 3), 100u);
       EXPECT_EQ(gba->DISPSTAT & 0xFF38, 0x6438);
       EXPECT_EQ(gba->IME, 0);
     }},
    {"dev_dma", 30,
     [](GBASystem* gba) {
       EXPECT_EQ(counter(gba, 0), 1u);
       EXPECT_EQ(counter(gba, 1), 160u);
       // The working addresses as the transfers left them.
       EXPECT_EQ(gba->dmaSrc[1], 0x04000006u);
       EXPECT_EQ(gba->dmaDst[1], 0x02000100u + 2 * 160);
       EXPECT_EQ(gba->dmaSrc[2], 0x02000400u + 4 * 160);
       EXPECT_EQ(gba->dmaDst[2], 0x02000300u);
       EXPECT_EQ(gba->dmaDst[3], 0x02000800u);  // three VBlank words downwards from +12
       for (int n = 0; n < 4; n++) EXPECT_EQ(io16(gba, 0x0BA + 12 * n) & 0x8000, 0) << n;
     }},
    {"dev_thumb_irq", 10,
     [](GBASystem* gba) {
       // One more may arrive between the loop's last test and switching IME off.
       EXPECT_GE(counter(gba, 0), 50u);
       EXPECT_LE(counter(gba, 0), 51u);
       EXPECT_EQ(gba->cpuMode, 0x1F);
     }},
};

class DeviceProgram : public ::testing::TestWithParam<SelfCheckingProgram> {};

TEST_P(DeviceProgram, PassesAndLeavesTheMachineAsItSays) {
  REQUIRE_PROGRAMS();
  const SelfCheckingProgram& program = GetParam();
  Machine gba = bootDevProgram(program.name);
  ASSERT_TRUE(gba);
  EXPECT_EQ(testing_support::runUntilResult(gba.get(), program.slices), RESULT_PASS);
  program.outside(gba.get());
}

INSTANTIATE_TEST_SUITE_P(Programs, DeviceProgram, ::testing::ValuesIn(kSelfChecking),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DevicePrograms, HaltLoopCountsVBlanksOfOneSecond) {
  REQUIRE_PROGRAMS();
  Machine gba = bootDevProgram("dev_vblank_second");
  ASSERT_TRUE(gba);
  // Seen from outside: the program's VBlank count after one emulated second.
  const uint64_t second = 16777216;
  while (gba->totalCycles < second) runSlice(gba.get());
  const uint32_t seen = read32(gba.get(), COUNTERS);
  EXPECT_GE(seen, 59u);
  EXPECT_LE(seen, 60u);
  EXPECT_EQ(testing_support::runUntilResult(gba.get(), 10), RESULT_PASS);
  const uint32_t counted = read32(gba.get(), COUNTERS + 4);
  EXPECT_GE(counted, 59u);
  EXPECT_LE(counted, 60u);
}

TEST(DevicePrograms, StopWaitsForAKeypadRequest) {
  REQUIRE_PROGRAMS();
  Machine gba = bootDevProgram("dev_stop");
  ASSERT_TRUE(gba);
  testing_support::runSlices(gba.get(), 2);
  ASSERT_EQ(read32(gba.get(), COUNTERS), 1u);
  EXPECT_EQ(gba->stopped, 1);
  EXPECT_EQ(gba->halted, 1);
  const uint16_t counter = gba->TM0CNT_L;
  const int32_t countdown = gba->timerCountdown[0];
  testing_support::runSlices(gba.get(), 3);
  EXPECT_EQ(read32(gba.get(), COUNTERS), 1u);
  EXPECT_EQ(gba->TM0CNT_L, counter);
  EXPECT_EQ(gba->timerCountdown[0], countdown);
  // VBlank requests pile up (the LCD runs on) but cannot wake a stopped CPU.
  EXPECT_EQ(gba->IF & 0x0001, 0x0001);
  raiseInterrupt(gba.get(), 0x1000);
  EXPECT_EQ(testing_support::runUntilResult(gba.get(), 2), RESULT_PASS);
  EXPECT_EQ(read32(gba.get(), COUNTERS), 2u);
  EXPECT_EQ(gba->stopped, 0);
}

}  // namespace
}  // namespace devices_test
