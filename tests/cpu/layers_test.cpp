// The emulator's folders depend on each other one way: the machine record, bus and devices (gba/)
// at the bottom, the CPU (cpu/) above them, the execution loop, reset and BIOS services
// (console/) on top, the sound units (sound/) beside the devices, which reach them (and the
// execution loop) only through the hooks the console installs. Code outside the emulator
// reaches it through its one public header, emu/machine.h.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

namespace {

namespace fs = std::filesystem;

// Include lines of `file` that name one of `forbidden` (path prefixes).
std::string forbiddenIncludes(const fs::path& file, std::initializer_list<const char*> forbidden) {
  std::string found;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("#include \"", 0) != 0) continue;
    for (const char* prefix : forbidden) {
      if (line.compare(10, std::string(prefix).size(), prefix) == 0)
        found += fs::relative(file, RIVELANT_SOURCE_DIR).string() + ": " + line + "\n";
    }
  }
  return found;
}

std::string includesOf(const std::string& folder, std::initializer_list<const char*> forbidden) {
  std::string found;
  for (const auto& entry : fs::directory_iterator(RIVELANT_SOURCE_DIR "/" + folder))
    found += forbiddenIncludes(entry.path(), forbidden);
  return found;
}

TEST(Layers, FoldersIncludeOnlyTheLayersBelow) {
  EXPECT_EQ(includesOf("gba", {"cpu/", "console/", "emu/", "sound/"}), "");
  EXPECT_EQ(
      includesOf("cpu", {"console/", "emu/", "gba/bios_image.h", "gba/io.h", "gba/device_regs.h"}),
      "");
  EXPECT_EQ(includesOf("console", {"emu/"}), "");
  EXPECT_EQ(includesOf("sound", {"cpu/", "console/", "emu/"}), "");
}

// The emulator's own tests and tools, which look inside the machine record on purpose.
bool mayUsePrivateHeaders(const std::string& path) {
  static const char* const own[] = {
      "tests/cpu/",
      "tests/gba/",
      "tests/devices/",
      "tests/bios/",
      "tests/sound/",
      "tests/support/unicorn_ref.",   // the CPU differential tests' reference harness
      "tests/album/driver_test.cpp",  // times the album driver instruction by instruction
      "bench/fixed_run.cpp",          // digests the machine record
      "bench/synthesis_speed.cpp",    // times the synthesis units alone
      "fuzz/emulator_fuzz.cpp",       // drives the sound part's FIFO clock directly
  };
  for (const char* prefix : own)
    if (path.rfind(prefix, 0) == 0) return true;
  return false;
}

TEST(Layers, OutsideTheEmulatorOnlyThePublicHeader) {
  const fs::path root = RIVELANT_SOURCE_DIR;
  std::string found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string path = fs::relative(it->path(), root).string();
    if (it->is_directory()) {
      // The emulator itself, build trees and version control.
      const std::string name = it->path().filename().string();
      if (it.depth() == 0 &&
          (name == "gba" || name == "cpu" || name == "console" || name == "sound" ||
           name == "emu" || name[0] == '.' || name.rfind("build", 0) == 0))
        it.disable_recursion_pending();
      continue;
    }
    const std::string ext = it->path().extension().string();
    if (ext != ".h" && ext != ".cpp" && ext != ".c") continue;
    if (mayUsePrivateHeaders(path)) continue;
    found += forbiddenIncludes(it->path(), {"gba/", "cpu/", "console/", "sound/"});
  }
  EXPECT_EQ(found, "") << "outside the emulator, include emu/machine.h instead";
}

// What is built for users (the tools among it) never reaches into the tests' support code;
// whatever both need lives in a folder of its own that both may include.
TEST(Layers, ShippedCodeLeavesTheTestsAlone) {
  std::string found;
  for (const char* folder : {"common", "cpu", "gba", "sound", "console", "emu", "psf", "gsf", "sdk",
                             "host", "ui", "player", "gst", "tools", "album"}) {
    const fs::path top = fs::path(RIVELANT_SOURCE_DIR) / folder;
    if (!fs::exists(top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
      const std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp" || ext == ".c"))
        found += forbiddenIncludes(entry.path(), {"tests/"});
    }
  }
  EXPECT_EQ(found, "");
}

}  // namespace
