// Storage of the decoded instructions and the hook that drops them when code memory is stored to.
#include "cpu/decoded_code.h"

#include <cstdlib>
#include <cstring>

#include "cpu/cpu.h"
#include "gba/bus.h"

namespace {

// Clears the records of every marked block of one memory, and the marks.
void dropMarked(ArmEntry* entries, uint8_t* map, uint32_t blocks) {
  // One record stands for a 4-byte word and one map byte for 256 bytes, so a mark covers 64
  // records: b = 3 clears records 192 to 255.
  constexpr uint32_t kEntriesPerBlock = 256 / 4;
  for (uint32_t b = 0; b < blocks; b++) {
    if (map[b] == 0) continue;
    std::memset(static_cast<void*>(entries + b * kEntriesPerBlock), 0,
                kEntriesPerBlock * sizeof(ArmEntry));
    map[b] = 0;
  }
}

}  // namespace

bool allocateDecodedCode(GBASystem* gba) {
  releaseDecodedCode(gba);
  auto* code = static_cast<GBADecodedCode*>(std::calloc(1, sizeof(GBADecodedCode)));
  if (code == nullptr) return false;
  // Large zeroed blocks come as untouched pages: only decoded parts become resident.
  code->bios = static_cast<ArmEntry*>(std::calloc(BIOS_SIZE / 4, sizeof(ArmEntry)));
  code->internal = static_cast<ArmEntry*>(std::calloc(INTERNAL_RAM_SIZE / 4, sizeof(ArmEntry)));
  code->work = static_cast<ArmEntry*>(std::calloc(WORK_RAM_SIZE / 4, sizeof(ArmEntry)));
  code->video = static_cast<ArmEntry*>(std::calloc(VIDEO_RAM_SIZE / 4, sizeof(ArmEntry)));
  code->romPool = static_cast<ArmEntry*>(
      std::calloc(size_t(ROM_CODE_POOL_PAGES) * (ROM_CODE_PAGE_ENTRIES + 1), sizeof(ArmEntry)));
  code->idleTrace.leftAt = IDLE_TRACE_NONE;
  gba->decodedCode = code;
  if (!code->bios || !code->internal || !code->work || !code->video || !code->romPool) {
    releaseDecodedCode(gba);
    return false;
  }
  return true;
}

void releaseDecodedCode(GBASystem* gba) {
  GBADecodedCode* code = gba->decodedCode;
  if (code == nullptr) return;
  std::free(code->bios);
  std::free(code->internal);
  std::free(code->work);
  std::free(code->video);
  std::free(code->romPool);
  std::free(code);
  gba->decodedCode = nullptr;
}

void flushDecodedCode(GBASystem* gba) {
  GBADecodedCode* code = gba->decodedCode;
  if (code == nullptr) return;
  dropMarked(code->internal, gba->codeMapInternal, INTERNAL_RAM_SIZE >> 8);
  dropMarked(code->work, gba->codeMapWork, WORK_RAM_SIZE >> 8);
  dropMarked(code->video, gba->codeMapVideo, VIDEO_RAM_SIZE >> 8);
  if (code->biosDecoded) {
    std::memset(static_cast<void*>(code->bios), 0, BIOS_SIZE / 4 * sizeof(ArmEntry));
    code->biosDecoded = 0;
  }
  for (uint32_t i = 0; i < code->romPoolUsed; i++) code->romPages[code->romPoolOwner[i]] = nullptr;
  code->romPoolUsed = 0;
  std::memset(code->idleVerdicts, 0, sizeof code->idleVerdicts);
  code->idleTrace.leftAt = IDLE_TRACE_NONE;
}

// A returned page stays valid only until the pool is emptied, by a later call here or by a flush;
// after that its records may be reused for another cartridge page.
ArmEntry* romCodePage(GBASystem* gba, uint32_t offset, uint16_t endLabel) {
  GBADecodedCode* code = gba->decodedCode;
  const uint32_t slot = offset / ROM_CODE_PAGE_BYTES;
  if (ArmEntry* page = code->romPages[slot]) return page;
  if (code->romPoolUsed == ROM_CODE_POOL_PAGES) {
    for (uint32_t i = 0; i < code->romPoolUsed; i++)
      code->romPages[code->romPoolOwner[i]] = nullptr;
    code->romPoolUsed = 0;
  }
  const uint32_t index = code->romPoolUsed++;
  ArmEntry* page = code->romPool + size_t(index) * (ROM_CODE_PAGE_ENTRIES + 1);
  std::memset(static_cast<void*>(page), 0, ROM_CODE_PAGE_ENTRIES * sizeof(ArmEntry));
  // The extra record lies beyond the memset above, so it is reset separately before it gets its
  // label.
  page[ROM_CODE_PAGE_ENTRIES] = ArmEntry{};
  page[ROM_CODE_PAGE_ENTRIES].label = endLabel;
  code->romPoolOwner[index] = uint16_t(slot);
  code->romPages[slot] = page;
  return page;
}

void decodedCodeStored(GBASystem* gba, const uint8_t* host, uint32_t size) {
  GBADecodedCode* code = gba->decodedCode;
  if (code == nullptr || size == 0) return;
  const struct {
    const uint8_t* memory;
    uint32_t size;
    ArmEntry* entries;
  } memories[] = {{gba->internalRam, INTERNAL_RAM_SIZE, code->internal},
                  {gba->workRam, WORK_RAM_SIZE, code->work},
                  {gba->videoRam, VIDEO_RAM_SIZE, code->video}};
  for (const auto& m : memories) {
    // Unsigned wraparound turns a host pointer below the memory into a huge offset, so this one
    // comparison rejects both sides.
    const uintptr_t offset = uintptr_t(host) - uintptr_t(m.memory);
    if (offset >= m.size) continue;
    const uintptr_t end = offset + size < m.size ? offset + size : m.size;
    // Partly covered words count too: 4 bytes at offset 6 touch words 1 and 2, so two records are
    // cleared. The block's mark stays set, as its other records may still be decoded.
    const uintptr_t first = offset / 4, last = (end - 1) / 4;
    std::memset(static_cast<void*>(m.entries + first), 0, (last - first + 1) * sizeof(ArmEntry));
    return;
  }
}
