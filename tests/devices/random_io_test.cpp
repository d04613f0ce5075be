// Random register writes between runs of the loop: whatever a program writes, the loop ends
// every run and keeps its timing state sane (no lost countdown, no line beyond 227).
#include <random>

#include "gba/device_regs.h"
#include "tests/devices/devices_fixture.h"

namespace devices_test {
namespace {

void expectSaneTiming(const GBASystem* gba) {
  EXPECT_GT(gba->videoCountdown, 0);
  EXPECT_LE(gba->videoCountdown, 1008);
  EXPECT_GT(gba->soundCountdown, 0);
  EXPECT_LE(gba->soundCountdown, gba->soundPeriod);
  EXPECT_LE(gba->VCOUNT, 227);
  EXPECT_GE(gba->irqDelayCycles, 0);
  EXPECT_LE(gba->irqDelayCycles, 7);
  EXPECT_GE(gba->dmaCyclesOwed, 0);
  for (int n = 0; n < 4; n++) {
    if (gba->timerRunning[n] && timerCountsCycles(gba, n)) {
      EXPECT_GT(gba->timerCountdown[n], 0) << "timer " << n;
    }
  }
}

TEST(RandomIo, LoopSurvivesRandomRegisterWrites) {
  // Fixed seeds; some of them start DMA transfers that owe more time than they are given.
  for (uint32_t seed : {4u, 5u, 6u, 7u, 8u, 9u, 10u, 12u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Machine gba = bootNopSled();
    std::mt19937 rng(seed);
    for (int i = 0; i < 300; i++) {
      uint32_t offset = (rng() % 0x180) * 2;
      if (rng() % 4 == 0) offset = 0x0B0 + (rng() % 24) * 2;  // favour the DMA registers
      write16(gba.get(), 0x04000000 + offset, uint16_t(rng()));
      const uint64_t before = gba->totalCycles;
      const int32_t budget = int32_t(1 + rng() % 20000);
      runCycles(gba.get(), budget);
      ASSERT_GE(gba->totalCycles, before + uint64_t(budget));
      expectSaneTiming(gba.get());
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace devices_test
