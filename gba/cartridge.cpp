// The cartridge area: 32 MiB whose part beyond the program shows the open cartridge bus, each
// halfword its own index. The pattern repeats every 128 KiB, so on Linux the area maps one
// shared copy of it again and again (copy-on-write) instead of filling 32 MiB at every start.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "gba/system.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#define CARTRIDGE_MAPPING 1
#endif

namespace {

constexpr uint32_t kPatternPeriod = 0x20000;  // the halfword index is cut to 16 bits

void fillPattern(uint8_t* rom, uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; i += 2) storeLE16(rom + i, uint16_t(i >> 1));
}

#if CARTRIDGE_MAPPING
constexpr uint32_t kPatternFileSize = 16 * kPatternPeriod;  // bigger pieces, fewer mappings

struct PatternFile {
  int fd = -1;
  const uint8_t* view = nullptr;  // the file's bytes, read-only
};

// Made once per process; fd stays -1 when the system has no memory files.
const PatternFile& patternFile() {
  static PatternFile file;
  static std::once_flag once;
  std::call_once(once, [] {
    const int fd = memfd_create("rivelant-cartridge-fill", MFD_CLOEXEC);
    if (fd < 0) return;
    if (ftruncate(fd, kPatternFileSize) != 0) {
      close(fd);
      return;
    }
    void* p = mmap(nullptr, kPatternFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
      close(fd);
      return;
    }
    fillPattern(static_cast<uint8_t*>(p), 0, kPatternFileSize);
    mprotect(p, kPatternFileSize, PROT_READ);
    file.fd = fd;
    file.view = static_cast<const uint8_t*>(p);
  });
  return file;
}

// Zero pages up to fillStart, the pattern from there: copied up to the next period boundary,
// mapped from the pattern file beyond it. nullptr when any step fails.
uint8_t* mapCartridge(uint32_t fillStart) {
  const PatternFile& file = patternFile();
  if (file.fd < 0) return nullptr;
  void* area = mmap(nullptr, ROM_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return nullptr;
  auto* rom = static_cast<uint8_t*>(area);
  uint32_t offset = (fillStart + kPatternPeriod - 1) & ~(kPatternPeriod - 1);
  if (offset > fillStart) std::memcpy(rom + fillStart, file.view + (fillStart & (kPatternPeriod - 1)),
                                      offset - fillStart);
  while (offset < ROM_SIZE) {
    uint32_t piece = kPatternPeriod;
    if ((offset & (kPatternFileSize - 1)) == 0 && ROM_SIZE - offset >= kPatternFileSize)
      piece = kPatternFileSize;
    if (mmap(rom + offset, piece, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, file.fd, 0) ==
        MAP_FAILED) {
      munmap(area, ROM_SIZE);
      return nullptr;
    }
    offset += piece;
  }
  return rom;
}
#endif

}  // namespace

bool allocateCartridge(GBASystem* gba, uint32_t fillStart) {
  fillStart = (fillStart + 1) & ~1u;
  if (fillStart > ROM_SIZE) fillStart = ROM_SIZE;
#if CARTRIDGE_MAPPING
  if (uint8_t* rom = mapCartridge(fillStart)) {
    gba->rom = rom;
    gba->romMapped = 1;
    return true;
  }
#endif
  gba->rom = static_cast<uint8_t*>(std::calloc(ROM_SIZE, 1));
  if (gba->rom == nullptr) return false;
  gba->romMapped = 0;
  fillPattern(gba->rom, fillStart, ROM_SIZE);
  return true;
}

void releaseCartridge(GBASystem* gba) {
  if (gba->rom == nullptr) return;
#if CARTRIDGE_MAPPING
  if (gba->romMapped) {
    munmap(gba->rom, ROM_SIZE);
    gba->rom = nullptr;
    gba->romMapped = 0;
    return;
  }
#endif
  std::free(gba->rom);
  gba->rom = nullptr;
}
