// The emulator's folders depend on each other one way: the machine record, bus and devices (gba/)
// at the bottom, the CPU (cpu/) above them, the execution loop, reset and BIOS services
// (console/) on top.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

namespace {

// Include lines of the files in `folder` that name one of `forbidden` (folder prefixes).
std::string includesOf(const std::string& folder, std::initializer_list<const char*> forbidden) {
  std::string found;
  for (const auto& entry : std::filesystem::directory_iterator(RIVELANT_SOURCE_DIR "/" + folder)) {
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("#include \"", 0) != 0) continue;
      for (const char* prefix : forbidden) {
        if (line.compare(10, std::string(prefix).size(), prefix) == 0)
          found += entry.path().filename().string() + ": " + line + "\n";
      }
    }
  }
  return found;
}

TEST(Layers, FoldersIncludeOnlyTheLayersBelow) {
  EXPECT_EQ(includesOf("gba", {"cpu/", "console/"}), "");
  EXPECT_EQ(includesOf("cpu", {"console/", "gba/bios.h", "gba/io.h", "gba/device_regs.h"}), "");
}

}  // namespace
