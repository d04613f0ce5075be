// End-to-end: `rivelant inspect` runs packed programs and shows the machine state they reach.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/machine.h"

namespace {

struct command_result {
  int status;
  std::string out;
};

command_result run(const std::string& arguments) {
  // Bounded, so that a run that never ends fails its test instead of stalling the suite.
  const std::string command =
      "timeout 120 " + std::string(RIVELANT_BIN_DIR) + "/rivelant " + arguments + " 2>&1";
  command_result result{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.out.append(buffer.data(), n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string program(const std::string& name) {
  return std::string(GBA_PROGRAMS_DIR) + "/" + name + ".gsf";
}

class InspectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(program("inspect_tour"))) GTEST_SKIP() << "programs not built";
  }
};

TEST_F(InspectTest, TourEndsHaltedInThumbAfterFiveFrames) {
  const command_result r = run("inspect --json " + program("inspect_tour"));
  ASSERT_EQ(r.status, 0) << r.out;
  const auto state = nlohmann::json::parse(r.out);
  const auto& cpu = state["cpu"];
  EXPECT_EQ(cpu["r"][7], 0x600D);
  EXPECT_EQ(cpu["r"][0], 5);            // frames counted by the interrupt handler
  EXPECT_EQ(cpu["r"][13], 0x03007F00);  // system stack untouched by the supervisor visit
  EXPECT_TRUE(cpu["thumb"]);
  EXPECT_TRUE(cpu["halted"]);
  EXPECT_EQ(cpu["mode"], "system");
  EXPECT_EQ(cpu["cpsr"].get<uint32_t>() & 0xFF, 0x7Fu);  // FIQs off, IRQs on, THUMB, system
  EXPECT_EQ(state["io"]["IME"], 0);
  EXPECT_EQ(state["io"]["IE"], 1);
  EXPECT_EQ(state["io"]["IF"].get<int>() & 1, 1);  // VBlank requests pile up unanswered
  EXPECT_GE(state["cycles"].get<uint64_t>(), 16777216u);
  EXPECT_EQ(state["timers"].size(), 4u);
  EXPECT_EQ(state["dma"].size(), 4u);
}

TEST_F(InspectTest, SecondsSetHowLongTheMachineRuns) {
  const command_result r = run("inspect --json --seconds 0.05 " + program("inspect_tour"));
  ASSERT_EQ(r.status, 0) << r.out;
  const auto state = nlohmann::json::parse(r.out);
  // 0.05 s is under five frames: the program is still waiting.
  EXPECT_LT(state["cpu"]["r"][0].get<int>(), 5);
  EXPECT_LT(state["cycles"].get<uint64_t>(), 16777216u / 10);
}

TEST_F(InspectTest, TextFormShowsRegistersAndState) {
  const command_result r = run("inspect " + program("inspect_tour"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("system mode, THUMB state, halted"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("r7  0000600D"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("IME         0000"), std::string::npos) << r.out;
}

TEST_F(InspectTest, BadInputFailsWithAMessage) {
  const struct {
    std::string arguments;
    std::string message;
  } cases[] = {
      {"inspect /nonexistent/track.gsf", "No such file or directory"},
      {"inspect " + std::string(GBA_PROGRAMS_DIR), "Is a directory"},
      {"inspect " + std::string(GBA_PROGRAMS_DIR) + "/inspect_tour.bin", "Invalid GSF"},
      {"inspect --seconds -1 " + program("inspect_tour"), "seconds"},
      {"inspect --seconds nan " + program("inspect_tour"), "seconds"},
  };
  for (const auto& c : cases) {
    const command_result r = run(c.arguments);
    EXPECT_NE(r.status, 0) << c.arguments;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.arguments << ": " << r.out;
  }
}

}  // namespace
