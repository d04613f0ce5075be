// Interrupt requests and the LCD's line-match flag, shared by the devices and the execution loop.
#include "gba/system.h"

namespace {

constexpr uint16_t STAT_VCOUNT_MATCH = 0x0004;
constexpr uint16_t STAT_VCOUNT_IRQ = 0x0020;
constexpr uint16_t IRQ_VCOUNT = 0x0004;

}  // namespace

void raiseInterrupt(GBASystem* gba, uint16_t bits) {
  gba->IF |= bits;
  writeBackIo(gba, 0x202, gba->IF);
}

void updateVCountMatch(GBASystem* gba) {
  if (gba->VCOUNT == (gba->DISPSTAT >> 8)) {
    gba->DISPSTAT |= STAT_VCOUNT_MATCH;
    writeBackIo(gba, 0x004, gba->DISPSTAT);
    if (gba->DISPSTAT & STAT_VCOUNT_IRQ) raiseInterrupt(gba, IRQ_VCOUNT);
  } else {
    gba->DISPSTAT &= ~STAT_VCOUNT_MATCH;
    writeBackIo(gba, 0x004, gba->DISPSTAT);
  }
}
