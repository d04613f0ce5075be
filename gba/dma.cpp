// The four DMA channels. A transfer runs completely at the moment it starts; its duration is
// owed to the devices, which the execution loop advances by it at the next event processing.
#include <algorithm>

#include "gba/bus.h"
#include "gba/device_regs.h"
#include "gba/io.h"
#include "gba/system.h"

namespace {

constexpr uint16_t DMA_DEST_CONTROL_SHIFT = 5;
constexpr uint16_t DMA_SOURCE_CONTROL_SHIFT = 7;
constexpr uint16_t DMA_REPEAT = 0x0200;
constexpr uint16_t DMA_WIDE = 0x0400;
constexpr uint16_t DMA_TIMING_SHIFT = 12;
constexpr uint16_t DMA_IRQ = 0x4000;
constexpr uint16_t DMA_ENABLE = 0x8000;

// Address steps of the control values 0-3: increment, decrement, fixed, increment (and reload
// of the destination).
constexpr int addressStep[4] = {4, -4, 0, 4};

// Owed time is kept far from overflow; a program that piles up this much DMA time has stalled
// its machine for many seconds anyway. Once it is reached, copies move no further units: a
// transfer into another channel's control register starts that channel once per unit, so
// chained channels would multiply their counts (up to 2^58 units from one write).
constexpr int32_t MAX_DMA_CYCLES_OWED = 0x40000000;

constexpr uint32_t FIFO_A_ADDRESS = 0x040000A0;  // FIFO B follows at + 4

bool owedTimeFull(const GBASystem* gba) { return gba->dmaCyclesOwed >= MAX_DMA_CYCLES_OWED; }

uint32_t region(uint32_t address) { return std::min(address >> 24, 15u); }

bool sourceBlocked(const GBASystem* gba, uint32_t source) {
  // The BIOS cannot be read by DMA unless the CPU itself runs there.
  return source < 0x02000000 && gba->cpuRegs[REG_PC] >= 0x01000000;
}

}  // namespace

void dmaTransfer(GBASystem* gba, uint32_t* source, uint32_t* destination, int sourceStep,
                 int destinationStep, int count, bool wide) {
  uint32_t sourceRegion = region(*source);
  uint32_t destinationRegion = region(*destination);
  uint32_t src = *source;
  uint32_t dst = *destination;
  int32_t s, n;
  if (wide) {
    src &= ~3u;
    const uint32_t fifoOffset = (dst & ~3u) - FIFO_A_ADDRESS;
    if (destinationStep == 0 && fifoOffset <= 4 && (fifoOffset & 3) == 0 &&
        !sourceBlocked(gba, src)) {
      // A sound FIFO refill: the words go to the FIFO as the two halfword register writes
      // the bus would make of each.
      const int fifo = int(fifoOffset >> 2);
      const uint32_t offset = FIFO_A_ADDRESS + fifoOffset - 0x04000000;
      for (int i = 0; i < count && !owedTimeFull(gba); i++) {
        // Samples come mostly from the cartridge, which reads plainly.
        const uint32_t value = ((src >> 24) - 8u) < 5u ? loadLE32(gba->rom + (src & (ROM_SIZE - 1)))
                                                       : read32(gba, src);
        gba->dmaLastValue = value;
        gba->hooks->fifoPush(gba, fifo, uint16_t(value));
        writeBackIo(gba, offset, uint16_t(value));
        gba->hooks->fifoPush(gba, fifo, uint16_t(value >> 16));
        writeBackIo(gba, offset + 2, uint16_t(value >> 16));
        src += uint32_t(sourceStep);
      }
    } else if (sourceBlocked(gba, src)) {
      for (int i = 0; i < count; i++, dst += uint32_t(destinationStep)) write32(gba, dst, 0);
    } else {
      for (int i = 0; i < count && !owedTimeFull(gba); i++) {
        gba->dmaLastValue = read32(gba, src);
        write32(gba, dst, gba->dmaLastValue);
        dst += uint32_t(destinationStep);
        src += uint32_t(sourceStep);
      }
    }
    s = gba->waitS32[sourceRegion] + gba->waitS32[destinationRegion];
    n = gba->waitN32[sourceRegion] + gba->waitS32[destinationRegion];
  } else {
    src &= ~1u;
    sourceStep /= 2;
    destinationStep /= 2;
    if (sourceBlocked(gba, src)) {
      for (int i = 0; i < count; i++, dst += uint32_t(destinationStep)) write16(gba, dst, 0);
    } else {
      for (int i = 0; i < count && !owedTimeFull(gba); i++) {
        uint16_t value = uint16_t(read16(gba, src));
        write16(gba, dst, value);
        gba->dmaLastValue = value | (uint32_t(value) << 16);
        dst += uint32_t(destinationStep);
        src += uint32_t(sourceStep);
      }
    }
    s = gba->waitS16[sourceRegion] + gba->waitS16[destinationRegion];
    n = gba->waitN16[sourceRegion] + gba->waitS16[destinationRegion];
  }
  *source = src;
  *destination = dst;
  int64_t cycles = int64_t(s + 2) * (count - 1) + 6 + n;
  gba->dmaCyclesOwed = int32_t(std::min<int64_t>(gba->dmaCyclesOwed + cycles, MAX_DMA_CYCLES_OWED));
}

void triggerDma(GBASystem* gba, int reason, int channelMask) {
  for (int ch = 0; ch < 4; ch++) {
    if (!(channelMask & (1 << ch))) continue;
    const GBADmaRegs& regs = dmaRegs[ch];
    uint16_t control = gba->*regs.control;
    if (!(control & DMA_ENABLE) || ((control >> DMA_TIMING_SHIFT) & 3) != reason) continue;
    // A transfer that re-enables its own channel through I/O must not start it again inside
    // itself: that recursion would never end.
    if (gba->dmaBusy & (1 << ch)) continue;
    int sourceStep = addressStep[(control >> DMA_SOURCE_CONTROL_SHIFT) & 3];
    int destinationControl = (control >> DMA_DEST_CONTROL_SHIFT) & 3;
    int destinationStep = addressStep[destinationControl];
    int count;
    bool wide;
    if ((ch == 1 || ch == 2) && reason == DMA_REASON_SOUND_FIFO) {
      // Sound FIFO refill: four words into the fixed FIFO address.
      count = 4;
      wide = true;
      destinationStep = 0;
    } else {
      count = gba->*regs.count;
      if (count == 0) count = ch == 3 ? 0x10000 : 0x4000;
      wide = (control & DMA_WIDE) != 0;
    }
    gba->dmaBusy |= uint8_t(1 << ch);
    dmaTransfer(gba, &gba->dmaSrc[ch], &gba->dmaDst[ch], sourceStep, destinationStep, count, wide);
    gba->dmaBusy &= uint8_t(~(1 << ch));
    if (ch != 3) gba->dmaOpenBus = 1;
    if (control & DMA_IRQ) {
      raiseInterrupt(gba, uint16_t(0x0100 << ch));
      gba->nextEventAt = gba->cyclesSinceEvent;
    }
    if (destinationControl == 3)
      gba->dmaDst[ch] =
          uint32_t(gba->*regs.destinationLow) | (uint32_t(gba->*regs.destinationHigh) << 16);
    if (!(control & DMA_REPEAT) || reason == DMA_REASON_IMMEDIATE) {
      gba->*regs.control &= ~DMA_ENABLE;
      writeBackIo(gba, DMA_IO_BASE + 12 * ch + 10, gba->*regs.control);
    }
  }
}
