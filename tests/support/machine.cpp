// Test harness: boots machines the way a decode start does and runs them.
#include "tests/support/machine.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/little_endian.h"

namespace testing_support {

// Boots emulator machines from raw bytes or built program files and runs them slice by slice. The
// boot helpers all end in bootImage, and the Machine it returns releases the system through this
// deleter. Programs report back through the word at RESULT_ADDR, which runUntilResult polls.
void MachineDeleter::operator()(GBASystem* gba) const { destroyMachine(gba); }

bool programsAvailable() {
  std::error_code error;
  // With the error code, a missing directory gives an empty range instead of an exception, and the
  // answer is false.
  for (const auto& entry : std::filesystem::directory_iterator(GBA_PROGRAMS_DIR, error)) {
    if (entry.path().extension() == ".bin") return true;
  }
  return false;
}

std::vector<uint8_t> readProgram(const std::string& name) {
  std::ifstream file(std::string(GBA_PROGRAMS_DIR) + "/" + name + ".bin", std::ios::binary);
  if (!file) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file),
                              std::istreambuf_iterator<char>());
}

Machine bootImage(const std::vector<uint8_t>& bytes, uint32_t entry, GBASoundOut* sink) {
  // An empty program still gets a machine: place one zero word.
  static const uint8_t kZeroWord[4] = {};
  const uint8_t* data = bytes.empty() ? kZeroWord : bytes.data();
  const uint32_t length = bytes.empty() ? 4 : uint32_t(bytes.size());
  GBAMachineOptions options;
  options.sink = sink;
  return Machine(createMachine(data, length, entry, options));
}

Machine bootLooping() {
  std::vector<uint8_t> bytes(4);
  storeLE32(bytes.data(), ARM_LOOP);
  return bootImage(bytes);
}

Machine bootProgram(const std::string& name, GBASoundOut* sink) {
  const std::vector<uint8_t> bytes = readProgram(name);
  if (bytes.empty()) return Machine();
  // The size test comes first because size() - 3 would wrap for a shorter name and make compare
  // throw.
  const bool multiboot = name.size() >= 3 && name.compare(name.size() - 3, 3, ".mb") == 0;
  return bootImage(bytes, multiboot ? 0x02000000 : 0x08000000, sink);
}

void runSlices(GBASystem* gba, int slices) {
  for (int i = 0; i < slices; i++) runMachineSlice(gba);
}

uint32_t runUntilResult(GBASystem* gba, int maxSlices) {
  for (int i = 0; i < maxSlices; i++) {
    runMachineSlice(gba);
    // Zero means no result yet, so a program must report with a nonzero word.
    const uint32_t result = machineRead32(gba, RESULT_ADDR);
    if (result != 0) return result;
  }
  // Normally 0 here, the sign of a timeout; with maxSlices 0 it reads the word without running
  // anything.
  return machineRead32(gba, RESULT_ADDR);
}

}  // namespace testing_support
