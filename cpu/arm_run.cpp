// The ARM instruction loop: advance the pipeline, test the condition, dispatch, charge.
#include "cpu/arm_handlers.h"

// Flattened: the inline branch path and the access-time rules must not become calls.
[[gnu::flatten]] void cpuRunArm(GBASystem* gba) {
  uint32_t* r = gba->cpuRegs;
  // The fetch page of the last fetch: the map is fixed while the machine runs, so the loop
  // looks it up again only when the fetch address leaves the page.
  uint32_t pageIndex = 0x100;
  const uint8_t* pageBase = nullptr;
  uint32_t pageMask = 0;
  do {
    // A sequential fetch across the 128 KB boundary of the cartridge restarts the burst.
    if ((gba->nextPc & 0x0803FFFF) == 0x08020000) gba->prefetchCount = 0x100;
    const uint32_t opcode = gba->pipeline[0];
    gba->pipeline[0] = gba->pipeline[1];
    gba->prefetchActive = 0;
    if (gba->prefetchCount & 0xFFFFFE00) gba->prefetchCount = 0x100 | (gba->prefetchCount & 0xFF);
    gba->insnCycles = 0;
    const uint32_t previousPc = gba->nextPc;
    gba->nextPc = r[REG_PC];
    r[REG_PC] += 4;
    const uint32_t fetchAddress = r[REG_PC];
    if ((fetchAddress >> 24) != pageIndex) [[unlikely]] {
      pageIndex = fetchAddress >> 24;
      pageBase = gba->fetchMap[pageIndex].base;
      pageMask = gba->fetchMap[pageIndex].mask;
    }
    gba->pipeline[1] = loadLE32(pageBase + (fetchAddress & pageMask & ~3u));

    const uint32_t condition = opcode >> 28;
    if (condition == 0xE || cpu::conditionHolds(gba, condition)) [[likely]] {
      const int index = armHandlerIndex(opcode);
      // Branches are the most frequent non-ALU instruction of loops: run them inline. A
      // target inside the fetch page is refilled from it, with armBranch<false>'s effect.
      if ((index >> 8) == 0xA) {
        const uint32_t target = r[REG_PC] + uint32_t(int32_t(opcode << 8) >> 6);
        if ((target >> 24) == pageIndex && ((target + 4) >> 24) == pageIndex) [[likely]] {
          gba->nextPc = target;
          r[REG_PC] = target + 4;
          gba->pipeline[0] = loadLE32(pageBase + (target & pageMask & ~3u));
          gba->pipeline[1] = loadLE32(pageBase + ((target + 4) & pageMask & ~3u));
          int cycles = codeCyclesS32(gba, target);
          cycles += codeCyclesN32(gba, target);
          cycles += codeCyclesS32(gba, target);
          gba->insnCycles = cycles + 3;
          gba->prefetchCount = 0;
        } else {
          cpu::armBranch<false>(gba, opcode);
        }
      } else {
        armHandlers[index](gba, opcode);
      }
    }
    if (gba->insnCycles == 0) gba->insnCycles = 1 + codeCyclesS32(gba, previousPc);
    gba->cyclesSinceEvent += gba->insnCycles;
  } while (gba->cyclesSinceEvent < gba->nextEventAt && gba->armState && !gba->halted &&
           gba->biosCallCycles == 0);
}
