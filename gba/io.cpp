// Writes to the I/O registers: masks, the decoded shadows kept in step with the raw image,
// and the side effects (DMA starts, timer control, interrupt acknowledgement, sound hand-off).
#include "gba/io.h"

#include "gba/bus.h"
#include "gba/device_regs.h"
#include "gba/system.h"

namespace {

constexpr uint16_t ALL = 0xFFFF;

// Registers that are only stored: shadow and image take the value AND the mask.
struct PlainRegister {
  uint32_t offset;
  uint16_t GBASystem::*shadow;
  uint16_t mask;
};

constexpr PlainRegister plainRegisters[] = {
    {0x008, &GBASystem::BG0CNT, 0xDFCF},   {0x00A, &GBASystem::BG1CNT, 0xDFCF},
    {0x00C, &GBASystem::BG2CNT, 0xFFCF},   {0x00E, &GBASystem::BG3CNT, 0xFFCF},
    {0x010, &GBASystem::BG0HOFS, 0x01FF},  {0x012, &GBASystem::BG0VOFS, 0x01FF},
    {0x014, &GBASystem::BG1HOFS, 0x01FF},  {0x016, &GBASystem::BG1VOFS, 0x01FF},
    {0x018, &GBASystem::BG2HOFS, 0x01FF},  {0x01A, &GBASystem::BG2VOFS, 0x01FF},
    {0x01C, &GBASystem::BG3HOFS, 0x01FF},  {0x01E, &GBASystem::BG3VOFS, 0x01FF},
    {0x020, &GBASystem::BG2PA, ALL},       {0x022, &GBASystem::BG2PB, ALL},
    {0x024, &GBASystem::BG2PC, ALL},       {0x026, &GBASystem::BG2PD, ALL},
    {0x028, &GBASystem::BG2X_L, ALL},      {0x02A, &GBASystem::BG2X_H, 0x0FFF},
    {0x02C, &GBASystem::BG2Y_L, ALL},      {0x02E, &GBASystem::BG2Y_H, 0x0FFF},
    {0x030, &GBASystem::BG3PA, ALL},       {0x032, &GBASystem::BG3PB, ALL},
    {0x034, &GBASystem::BG3PC, ALL},       {0x036, &GBASystem::BG3PD, ALL},
    {0x038, &GBASystem::BG3X_L, ALL},      {0x03A, &GBASystem::BG3X_H, 0x0FFF},
    {0x03C, &GBASystem::BG3Y_L, ALL},      {0x03E, &GBASystem::BG3Y_H, 0x0FFF},
    {0x040, &GBASystem::WIN0H, ALL},       {0x042, &GBASystem::WIN1H, ALL},
    {0x044, &GBASystem::WIN0V, ALL},       {0x046, &GBASystem::WIN1V, ALL},
    {0x048, &GBASystem::WININ, 0x3F3F},    {0x04A, &GBASystem::WINOUT, 0x3F3F},
    {0x04C, &GBASystem::MOSAIC, ALL},      {0x050, &GBASystem::BLDCNT, 0x3FFF},
    {0x052, &GBASystem::BLDALPHA, 0x1F1F}, {0x054, &GBASystem::BLDY, 0x001F},
};
constexpr uint32_t PLAIN_FIRST = 0x008;
constexpr uint32_t PLAIN_LAST = 0x054;

// Plain registers by (offset - PLAIN_FIRST) / 2; -1 where the offset is not one of them.
struct PlainIndex {
  int8_t entry[(PLAIN_LAST - PLAIN_FIRST) / 2 + 1];
};
constexpr PlainIndex makePlainIndex() {
  PlainIndex index{};
  for (auto& e : index.entry) e = -1;
  for (int i = 0; i < int(sizeof plainRegisters / sizeof plainRegisters[0]); i++)
    index.entry[(plainRegisters[i].offset - PLAIN_FIRST) / 2] = int8_t(i);
  return index;
}
constexpr PlainIndex plainIndex = makePlainIndex();

// Per-channel DMA masks (address high halves, count, control).
constexpr uint16_t dmaSourceHighMask[4] = {0x07FF, 0x0FFF, 0x0FFF, 0x0FFF};
constexpr uint16_t dmaDestinationHighMask[4] = {0x07FF, 0x07FF, 0x07FF, 0x0FFF};
constexpr uint16_t dmaCountMask[4] = {0x3FFF, 0x3FFF, 0x3FFF, 0xFFFF};
constexpr uint16_t dmaControlMask[4] = {0xF7E0, 0xF7E0, 0xF7E0, 0xFFE0};

void store(GBASystem* gba, uint32_t offset, uint16_t& shadow, uint16_t value) {
  shadow = value;
  writeBackIo(gba, offset, value);
}

// After IE and IME writes: a request that can now be taken is looked at after this instruction.
void earlyStopCheck(GBASystem* gba) {
  if ((gba->IME & 1) && (gba->IE & gba->IF) && gba->irqEnabled)
    gba->nextEventAt = gba->cyclesSinceEvent;
}

void writeDispcnt(GBASystem* gba, uint16_t value) {
  // Modes 6 and 7 do not exist; such a write never counts as leaving forced blank.
  if ((value & 7) > 5) gba->DISPCNT = value & 7;
  bool released = ((gba->DISPCNT ^ value) & 0x80) && !(value & 0x80);
  store(gba, 0x000, gba->DISPCNT, value & 0xFFF7);
  if (released && !(gba->DISPSTAT & 1)) {
    // Leaving forced blank restarts the current line from its beginning.
    gba->DISPSTAT &= ~3;
    writeBackIo(gba, 0x004, gba->DISPSTAT);
    gba->videoCountdown = 1008;
    updateVCountMatch(gba);
  }
}

void writeDma(GBASystem* gba, uint32_t offset, uint16_t value) {
  int ch = int((offset - DMA_IO_BASE) / 12);
  const GBADmaRegs& regs = dmaRegs[ch];
  switch ((offset - DMA_IO_BASE) % 12) {
    case 0:
      store(gba, offset, gba->*regs.sourceLow, value);
      break;
    case 2:
      store(gba, offset, gba->*regs.sourceHigh, value & dmaSourceHighMask[ch]);
      break;
    case 4:
      store(gba, offset, gba->*regs.destinationLow, value);
      break;
    case 6:
      store(gba, offset, gba->*regs.destinationHigh, value & dmaDestinationHighMask[ch]);
      break;
    case 8:
      // The count is write-only: the image reads 0.
      gba->*regs.count = value & dmaCountMask[ch];
      writeBackIo(gba, offset, 0);
      break;
    case 10: {
      bool switchedOn = ((gba->*regs.control ^ value) & 0x8000) && (value & 0x8000);
      store(gba, offset, gba->*regs.control, value & dmaControlMask[ch]);
      if (switchedOn) {
        gba->dmaSrc[ch] = uint32_t(gba->*regs.sourceLow) | (uint32_t(gba->*regs.sourceHigh) << 16);
        gba->dmaDst[ch] =
            uint32_t(gba->*regs.destinationLow) | (uint32_t(gba->*regs.destinationHigh) << 16);
        triggerDma(gba, DMA_REASON_IMMEDIATE, 1 << ch);
      }
      break;
    }
  }
}

}  // namespace

void writeIoRegister(GBASystem* gba, uint32_t offset, uint16_t value) {
  offset &= 0x3FE;
  if (offset >= PLAIN_FIRST && offset <= PLAIN_LAST) {
    int i = plainIndex.entry[(offset - PLAIN_FIRST) / 2];
    if (i >= 0) {
      const PlainRegister& reg = plainRegisters[i];
      store(gba, offset, gba->*reg.shadow, value & reg.mask);
      return;
    }
  }
  if (isSoundRegister(offset)) {
    gba->hooks->soundRegisterWrite(gba, offset, uint8_t(value));
    gba->hooks->soundRegisterWrite(gba, offset + 1, uint8_t(value >> 8));
    return;
  }
  if (offset >= DMA_IO_BASE && offset <= 0x0DE) {
    writeDma(gba, offset, value);
    return;
  }
  switch (offset) {
    case 0x000:
      writeDispcnt(gba, value);
      return;
    case 0x004:
      // The three status flags are read-only.
      store(gba, offset, gba->DISPSTAT, uint16_t((value & 0xFF38) | (gba->DISPSTAT & 7)));
      return;
    case 0x006:  // VCOUNT
      return;
    case 0x082:
      gba->hooks->soundControlWrite(gba, value);
      return;
    case 0x088:  // SOUNDBIAS: stored only
      writeBackIo(gba, offset, value & 0xC3FF);
      return;
    case 0x0A0:
    case 0x0A2:
      gba->hooks->fifoPush(gba, 0, value);
      writeBackIo(gba, offset, value);
      return;
    case 0x0A4:
    case 0x0A6:
      gba->hooks->fifoPush(gba, 1, value);
      writeBackIo(gba, offset, value);
      return;
    case 0x100:
    case 0x104:
    case 0x108:
    case 0x10C:
      // The reload value is write-only; the image shows the running count.
      gba->timerReload[(offset - TIMER_IO_BASE) / 4] = value;
      return;
    case 0x102:
    case 0x106:
    case 0x10A:
    case 0x10E: {
      // Takes effect at the next event processing, which this write brings forward.
      int n = int((offset - TIMER_IO_BASE) / 4);
      gba->timerControlLatch[n] = value;
      gba->timerControlPending |= uint8_t(1 << n);
      gba->nextEventAt = gba->cyclesSinceEvent;
      return;
    }
    case 0x130:
      // Key bits can only be set (released) from the program's side.
      gba->KEYINPUT |= value & 0x03FF;
      writeBackIo(gba, offset, gba->KEYINPUT);
      return;
    case 0x132:  // KEYCNT
      writeBackIo(gba, offset, value & 0xC3FF);
      return;
    case 0x200:
      store(gba, offset, gba->IE, value & 0x3FFF);
      earlyStopCheck(gba);
      return;
    case 0x202:
      // Writing 1 acknowledges a request.
      gba->IF &= uint16_t(~value);
      writeBackIo(gba, offset, gba->IF);
      return;
    case 0x204:
      writeWaitControl(gba, value);
      return;
    case 0x208:
      store(gba, offset, gba->IME, value & 0x0001);
      earlyStopCheck(gba);
      return;
    case 0x300:
      // POSTFLG; only a byte write to HALTCNT (0x301) halts.
      writeBackIo(gba, offset, value != 0 ? uint16_t(value & 0xFFFE) : 0);
      return;
    default:
      writeBackIo(gba, offset, value);
      return;
  }
}
