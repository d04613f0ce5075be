// DMA: address controls, unit sizes and counts, start timings, repeat and reload, the BIOS
// source rule, end interrupts, owed time and the open-bus value.
#include "tests/devices/devices_fixture.h"

namespace devices_test {
namespace {

constexpr uint32_t SOURCE = 0x02000100;  // external work RAM
constexpr uint32_t DESTINATION = 0x02001000;

void fillSource(GBASystem* gba, uint32_t address, int words) {
  for (int i = 0; i < words; i++)
    write32(gba, address + 4 * i, 0x11110000u * uint32_t(i + 1) + uint32_t(i));
}

// Programs channel n as a program does; the last write switches it on.
void startDma(GBASystem* gba, int n, uint32_t source, uint32_t destination, uint16_t count,
              uint16_t control) {
  const uint32_t base = 0x040000B0 + 12 * n;
  write32(gba, base, source);
  write32(gba, base + 4, destination);
  write16(gba, base + 8, count);
  write16(gba, base + 10, control);
}

TEST(Dma, AddressControlsOfAnImmediateWordCopy) {
  struct Case {
    int sourceControl, destinationControl;
    int sourceStep, destinationStep;  // in words
  };
  const Case cases[] = {
      {0, 0, 1, 1},  {1, 0, -1, 1}, {2, 0, 0, 1}, {3, 0, 1, 1},
      {0, 1, 1, -1}, {0, 2, 1, 0},  {0, 3, 1, 1}, {2, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "source " << c.sourceControl << " destination " << c.destinationControl);
    Machine gba = bootLooping();
    const uint32_t source = SOURCE + 0x40;
    fillSource(gba.get(), SOURCE, 32);
    const uint16_t control =
        uint16_t(0x8400 | (c.sourceControl << 7) | (c.destinationControl << 5));
    const uint32_t destination = DESTINATION + 0x40;
    startDma(gba.get(), 3, source, destination, 4, control);
    // Each unit lands where the destination pointed, read from where the source pointed;
    // a fixed destination keeps only the last unit.
    for (int i = 0; i < 4; i++) {
      const uint32_t from = source + uint32_t(4 * c.sourceStep * i);
      const uint32_t to = destination + uint32_t(4 * c.destinationStep * i);
      if (c.destinationStep == 0 && i < 3) continue;
      EXPECT_EQ(read32(gba.get(), to), read32(gba.get(), from)) << "unit " << i;
    }
    EXPECT_EQ(gba->dmaSrc[3], source + uint32_t(16 * c.sourceStep));
    // Destination control 3 returns to the register value after the transfer.
    EXPECT_EQ(gba->dmaDst[3], c.destinationControl == 3
                                  ? destination
                                  : destination + uint32_t(16 * c.destinationStep));
    EXPECT_EQ(gba->DMA3CNT_H & 0x8000, 0);
  }
}

TEST(Dma, HalfwordCopyStepsAndOwedTime) {
  Machine gba = bootLooping();
  fillSource(gba.get(), SOURCE, 8);
  startDma(gba.get(), 0, SOURCE + 1, DESTINATION, 8, 0x8000);  // source bit 0 is dropped
  for (int i = 0; i < 8; i++)
    EXPECT_EQ(read16(gba.get(), DESTINATION + 2 * i), read16(gba.get(), SOURCE + 2 * i));
  EXPECT_EQ(read16(gba.get(), DESTINATION + 16), 0u);
  EXPECT_EQ(gba->dmaSrc[0], SOURCE + 16);
  EXPECT_EQ(gba->dmaDst[0], DESTINATION + 16);
  // (S + S + 2) * 7 + 6 + N + S with the work RAM wait states 2 and 2.
  EXPECT_EQ(gba->dmaCyclesOwed, 52);
  const uint32_t last = read16(gba.get(), SOURCE + 14);
  EXPECT_EQ(gba->dmaLastValue, last | (last << 16));
}

TEST(Dma, ZeroCountMeansTheLargestTransfer) {
  struct Case {
    int channel;
    uint32_t units;
  };
  for (const Case& c : {Case{0, 0x4000}, Case{1, 0x4000}, Case{2, 0x4000}, Case{3, 0x10000}}) {
    SCOPED_TRACE(testing::Message() << "channel " << c.channel);
    Machine gba = bootLooping();
    // Halfwords from a fixed source into internal RAM (waits 0): destination is masked to
    // 32 KB, so only the step count is checked.
    startDma(gba.get(), c.channel, SOURCE, 0x03000000, 0, 0x8100);
    EXPECT_EQ(gba->dmaDst[c.channel], 0x03000000 + 2 * c.units);
    EXPECT_EQ(gba->dmaCyclesOwed, int32_t((2 + 0 + 2) * (c.units - 1) + 6 + 2 + 0));
  }
}

TEST(Dma, BiosSourceWritesZerosWhileTheCpuRunsElsewhere) {
  Machine gba = bootLooping();
  for (int i = 0; i < 4; i++) write32(gba.get(), DESTINATION + 4 * i, 0xFFFFFFFF);
  gba->dmaLastValue = 0x12345678;
  startDma(gba.get(), 3, 0x00000000, DESTINATION, 4, 0x8400);
  for (int i = 0; i < 4; i++) EXPECT_EQ(read32(gba.get(), DESTINATION + 4 * i), 0u);
  EXPECT_EQ(gba->dmaLastValue, 0x12345678u);
  EXPECT_EQ(gba->dmaSrc[3], 0u);  // only the destination advances
  EXPECT_EQ(gba->dmaDst[3], DESTINATION + 16);
}

TEST(Dma, ImmediateTransferEndsEvenWithRepeatAndRaisesItsInterrupt) {
  for (int channel = 0; channel < 4; channel++) {
    SCOPED_TRACE(testing::Message() << "channel " << channel);
    Machine gba = bootLooping();
    fillSource(gba.get(), SOURCE, 4);
    gba->cyclesSinceEvent = 30;
    gba->nextEventAt = 800;
    startDma(gba.get(), channel, SOURCE, DESTINATION, 2, 0xC600);  // repeat, 32-bit, IRQ
    EXPECT_EQ(gba->IF, 0x0100 << channel);
    EXPECT_EQ(gba->nextEventAt, 30);  // the step ends after this instruction
    EXPECT_EQ(io16(gba.get(), 0x0BA + 12 * channel), 0x4600);
    // Channels 0-2 leave their last value on the bus; channel 3 does not.
    EXPECT_EQ(gba->dmaOpenBus, channel < 3 ? 1 : 0);
    if (channel < 3) {
      EXPECT_EQ(read32(gba.get(), 0x04000010), read32(gba.get(), SOURCE + 4));
    }
  }
}

TEST(Dma, RewritingTheEnableBitNeitherRestartsNorReloads) {
  Machine gba = bootHalted();
  fillSource(gba.get(), SOURCE, 8);
  startDma(gba.get(), 1, SOURCE, DESTINATION, 1, 0xA600);  // HBlank, repeat, 32-bit
  EXPECT_EQ(gba->dmaCyclesOwed, 0);
  runCycles(gba.get(), 1);  // first HBlank
  EXPECT_EQ(gba->dmaSrc[1], SOURCE + 4);
  const int32_t owed = gba->dmaCyclesOwed;
  write16(gba.get(), 0x040000C6, 0xA600);
  write32(gba.get(), 0x040000BC, SOURCE + 0x100);
  write16(gba.get(), 0x040000C6, 0xA600);
  EXPECT_EQ(gba->dmaSrc[1], SOURCE + 4);
  EXPECT_EQ(gba->dmaCyclesOwed, owed);
}

TEST(Dma, RepeatedHBlankTransfersAdvanceOrReloadTheDestination) {
  struct Case {
    uint16_t control;
    uint32_t destinationAfterThree;
  };
  const Case cases[] = {
      {0xA200, DESTINATION + 3 * 4},  // increment: keeps advancing across transfers
      {0xA260, DESTINATION},          // increment and reload
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.control);
    Machine gba = bootHalted();
    fillSource(gba.get(), SOURCE, 8);
    startDma(gba.get(), 2, SOURCE, DESTINATION, 2, c.control);  // two halfwords per HBlank
    runCycles(gba.get(), 208 + 2 * 1232);                       // HBlanks at 208, 1440, 2672
    EXPECT_EQ(gba->dmaDst[2], c.destinationAfterThree);
    EXPECT_EQ(gba->dmaSrc[2], SOURCE + 12);  // the source is never reloaded
    EXPECT_EQ(gba->DMA2CNT_H & 0x8000, 0x8000);
  }
}

TEST(Dma, StartTimingsOverOneFrame) {
  struct Case {
    uint16_t control;
    uint32_t transfers;  // one halfword each, counted by the destination step
  };
  const Case cases[] = {
      {0x9300, 1},    // VBlank, repeat, fixed source
      {0xA300, 160},  // HBlank, repeat: only outside VBlank
      {0xA100, 1},    // HBlank without repeat: once, then off
      {0xB300, 0},    // special timing never starts channel 0 or 3
  };
  for (int channel : {0, 3}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << "channel " << channel << " control " << std::hex << c.control);
      Machine gba = bootHalted();
      startDma(gba.get(), channel, SOURCE, DESTINATION, 1, c.control);
      runCycles(gba.get(), 280000);  // ends at 280096, just before line 126's HBlank again
      EXPECT_EQ(gba->dmaDst[channel], DESTINATION + 2 * c.transfers);
    }
  }
}

TEST(Dma, SoundRefillMovesFourWordsToTheFixedFifo) {
  Machine gba = bootLooping();
  fillSource(gba.get(), SOURCE, 8);
  startDma(gba.get(), 1, SOURCE, 0x040000A0, 100, 0xB640);  // special, repeat, fixed destination
  EXPECT_EQ(gba->dmaCyclesOwed, 0);
  triggerDma(gba.get(), DMA_REASON_SOUND_FIFO, 0x2);
  EXPECT_EQ(gba->dmaSrc[1], SOURCE + 16);
  EXPECT_EQ(gba->dmaDst[1], 0x040000A0u);
  EXPECT_EQ(loadLE32(gba->ioRegs + 0xA0), read32(gba.get(), SOURCE + 12));
  EXPECT_EQ(gba->DMA1CNT_H & 0x8000, 0x8000);
  // FIFO B's request does not start channel 1.
  triggerDma(gba.get(), DMA_REASON_SOUND_FIFO, 0x4);
  EXPECT_EQ(gba->dmaSrc[1], SOURCE + 16);
}

TEST(Dma, OwedTimeAdvancesTheDevicesAtTheNextEvent) {
  Machine gba = bootHalted();
  startDma(gba.get(), 3, SOURCE, DESTINATION, 100, 0x8000);
  const int32_t owed = gba->dmaCyclesOwed;  // (2+2+2)*99 + 6 + 2 + 2
  ASSERT_EQ(owed, 604);
  // The event at the end of the budget gives the owed time, then the run goes on to the next
  // event.
  runCycles(gba.get(), 1);
  EXPECT_EQ(gba->dmaCyclesOwed, 0);
  EXPECT_EQ(gba->totalCycles, 1u + 604u + 207u);
  EXPECT_EQ(gba->VCOUNT, 127);  // the line change at 432 happened during the owed time
}

// Regression: a transfer that switches its own channel off and on again through its control
// register used to start itself inside itself without end.
TEST(Dma, TransferReenablingItsOwnChannelDoesNotRecurse) {
  Machine gba = bootLooping();
  for (int i = 0; i < 64; i++) write16(gba.get(), SOURCE + 2 * i, (i & 1) ? 0x8000 : 0x0000);
  startDma(gba.get(), 3, SOURCE, 0x040000DE, 64, 0x8040);  // fixed destination: DMA3CNT_H
  EXPECT_EQ(gba->dmaSrc[3], SOURCE + 128);
  EXPECT_EQ(gba->DMA3CNT_H & 0x8000, 0);
}

// Regression: a transfer into another channel's control register starts that channel once per
// unit, so chained channels multiply (DMA3 -> DMA2 -> DMA1 -> DMA0 is 2^58 units from one
// write) and the host never finishes. Units past the owed-time cap are not moved.
TEST(Dma, TransfersStopOnceTheOwedTimeIsAtItsCap) {
  Machine gba = bootLooping();
  constexpr uint32_t CONTROL_WORDS = 0x02002000;  // DMA2CNT_L:H images, each enabling DMA2
  for (int i = 0; i < 64; i++) write32(gba.get(), CONTROL_WORDS + 4 * i, 0x80000000u);
  startDma(gba.get(), 2, SOURCE, DESTINATION, 0, 0x0000);  // 0x4000 halfwords once enabled
  gba->dmaCyclesOwed = 0x40000000 - 1000;
  // Word units, fixed destination DMA2CNT: each unit switches DMA2 on.
  startDma(gba.get(), 3, CONTROL_WORDS, 0x040000D0, 64, 0x8440);
  EXPECT_EQ(gba->dmaCyclesOwed, 0x40000000);
  EXPECT_EQ(gba->dmaSrc[3], CONTROL_WORDS + 4);  // one unit, whose DMA2 run filled the cap
  EXPECT_EQ(gba->DMA3CNT_H & 0x8000, 0);
}

}  // namespace
}  // namespace devices_test

namespace devices_test {
namespace {

// HBlank transfers that owe more time than a line lasts must not keep a slice from ending.
TEST(Dma, OverlongHBlankTransfersStillLetSlicesEnd) {
  Machine gba = bootHalted();
  startDma(gba.get(), 0, SOURCE, DESTINATION, 0x2000, 0xA200);  // owes ~49,000 cycles per line
  for (int slice = 1; slice <= 2; slice++) {
    runSlice(gba.get());
    EXPECT_GE(gba->totalCycles, uint64_t(slice) * CYCLES_PER_SLICE);
    EXPECT_GT(gba->dmaCyclesOwed, 0);
  }
}

}  // namespace
}  // namespace devices_test
