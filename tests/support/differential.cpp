// Shared run / compare / report steps of the differential tests (see differential.h).
#include "tests/support/differential.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace testing_support {

// Steps the emulator and unicorn through the same instructions and turns a disagreement into a
// text report, with an empty string meaning agreement. runDifferentialSeeds sets up one DiffRun
// and hands it to every stream, so memory left by one stream is still there when the next begins.
// For a single instruction the order is setState, step, compare: the first empties unicorn's write
// log, the second runs both CPUs, and the last reads their states, the data window and that log.
bool longRun() {
#ifdef RIVELANT_LONG_TESTS
  return true;
#else
  const char* env = std::getenv("RIVELANT_LONG_TESTS");
  // Unset, empty and "0" all mean a short run; other text, even "false", asks for the long one.
  return env && *env && std::strcmp(env, "0") != 0;
#endif
}

bool DiffRun::ready(std::string* why) {
  if (!reference.ok()) {
    *why = reference.error();
    return false;
  }
  // The image has the full REF_CODE_SIZE because loadCode later overwrites part of it in place,
  // from offset 0x4000 on.
  machine = bootImage(std::vector<uint8_t>(REF_CODE_SIZE, 0));
  if (!machine) {
    *why = "no machine";
    return false;
  }
  return true;
}

void DiffRun::fillWindow(Rng& rng) {
  std::vector<uint8_t> window(kDataSize);
  // One draw per byte: a fill moves the generator on by 0x4000 draws, so whatever is generated
  // afterwards depends on it.
  for (auto& byte : window) byte = uint8_t(rng.next());
  std::memcpy(machine->workRam + (kDataBase - REF_WORK_RAM), window.data(), kDataSize);
  reference.writeMemory(kDataBase, window.data(), kDataSize);
}

void DiffRun::loadCode(const std::vector<uint8_t>& code) {
  std::memcpy(machine->rom + (kCodeBase - REF_CODE), code.data(), code.size());
  reference.writeMemory(kCodeBase, code.data(), uint32_t(code.size()));
  // Streams share one code address, so unicorn must drop its translation of the previous code or
  // it could run the old instructions.
  reference.flushCode();
}

void DiffRun::setState(const CpuState& state) {
  setEmulatorState(machine.get(), state);
  reference.setState(state);
  reference.clearWrites();
}

std::string DiffRun::step(const Instruction& in) {
  stepEmulator(machine.get());
  if (in.second) stepEmulator(machine.get());
  // The emulator has already moved on when unicorn fails, so the two are out of step after a
  // non-empty result.
  if (reference.step(in.branches)) return "";
  return "unicorn failed: " + reference.error() + "\n";
}

std::string DiffRun::writesOutsideWindow() const {
  std::string lines;
  for (const MemoryWrite& wr : reference.writes()) {
    // The end counts too: 4 bytes at window offset 0x3FFC end at 0x4000 and pass, while 4 bytes at
    // 0x3FFE are reported.
    if (wr.address < kDataBase || wr.address + wr.size > kDataBase + kDataSize) {
      lines += "unicorn wrote outside the compared window\n";
    }
  }
  return lines;
}

std::string DiffRun::compare(uint64_t seed, int index, const Instruction& in,
                             const CpuState& before, const std::string& problem,
                             const std::string& banked, CpuState* ours) {
  *ours = emulatorState(machine.get());
  const CpuState theirs = reference.state();
  const bool same = std::memcmp(ours->r, theirs.r, sizeof ours->r) == 0 &&
                    (ours->cpsr & 0xF00000FF) == (theirs.cpsr & 0xF00000FF);
  std::vector<uint8_t> theirWindow(kDataSize);
  reference.readMemory(kDataBase, theirWindow.data(), kDataSize);
  const uint8_t* ourWindow = machine->workRam + (kDataBase - REF_WORK_RAM);
  std::string memory;
  for (uint32_t a = 0; a < kDataSize; a++) {
    // Each line has 40 characters, so the 400 limit stops the list after ten differing bytes.
    if (ourWindow[a] != theirWindow[a] && memory.size() < 400) {
      char line[80];
      std::snprintf(line, sizeof line, "  byte %08X: emulator %02X unicorn %02X\n", kDataBase + a,
                    ourWindow[a], theirWindow[a]);
      memory += line;
    }
  }
  if (same && memory.empty() && problem.empty() && banked.empty()) return "";

  const bool thumb = (before.cpsr & 0x20) != 0;
  char head[160];
  std::snprintf(head, sizeof head,
                "seed %llu, instruction %d (%s): ", static_cast<unsigned long long>(seed), index,
                in.cls);
  std::string report = head + disassemble(in.opcode, thumb);
  if (in.second) report += " / " + disassemble(in.second, thumb);
  report += "\n" + problem;
  report += describeStates(before, *ours, theirs) + banked;
  if (!memory.empty()) report += "memory differs:\n" + memory;
  for (const MemoryWrite& wr : reference.writes()) {
    char line[80];
    std::snprintf(line, sizeof line, "  unicorn wrote %u bytes %08X at %08X\n", wr.size, wr.value,
                  wr.address);
    report += line;
  }
  reference.writeMemory(kDataBase, ourWindow, kDataSize);  // equal for the next stream
  return report;
}

void runDifferentialSeeds(uint64_t baseSeed, int streams,
                          const std::function<std::string(DiffRun&, uint64_t seed)>& stream) {
  DiffRun run;
  std::string why;
  if (!run.ready(&why)) GTEST_SKIP() << "unicorn unavailable: " << why;
  if (const char* one = std::getenv("RIVELANT_DIFF_SEED")) {
    // Base 0 accepts decimal and 0x forms; baseSeed and streams play no part here.
    EXPECT_EQ(stream(run, std::strtoull(one, nullptr, 0)), "");
    return;
  }
  if (longRun()) streams *= 50;
  int failures = 0;
  for (int i = 0; i < streams && failures < 5; i++) {
    // With baseSeed 100, i = 3 runs seed 103, the number to put in RIVELANT_DIFF_SEED to run that
    // stream by itself.
    std::string report = stream(run, baseSeed + uint64_t(i));
    if (!report.empty()) {
      ADD_FAILURE() << report;
      failures++;
    }
  }
}

}  // namespace testing_support
