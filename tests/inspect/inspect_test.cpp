// End-to-end: `rivelant inspect` runs packed programs and shows the machine state they reach.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/machine.h"
#include "tests/support/psf_builder.h"

namespace {

// Runs the built program through a shell pipe and checks what its inspect command prints for
// packed test programs. The tests hand run() an argument string and get back the exit status and
// one string in which standard output and standard error are merged. The JSON tests parse that
// string whole, so a stray warning line would break the parse; the text tests look for exact
// fragments, column spacing included. Every test is skipped when inspect_tour is not built.
struct command_result {
  int status;
  std::string out;
};

command_result run(const std::string& arguments) {
  // Bounded, so that a run that never ends fails its test instead of stalling the suite.
  const std::string command =
      "timeout 120 " + std::string(RIVELANT_BIN_DIR) + "/rivelant " + arguments + " 2>&1";
  // A status of -1 with empty output is what a failed popen leaves, so both the checks for 0 and
  // the searches for a message fail on it.
  command_result result{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.out.append(buffer.data(), n);
  // The pipe is read to its end first: closing it early could cut the child off while it still
  // writes. pclose then waits for the child and gives its wait status.
  const int status = pclose(pipe);
  // WEXITSTATUS has a meaning only after a normal exit. When the 120 seconds run out, timeout
  // itself exits with 124, which also counts as failure here.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string program(const std::string& name) {
  return std::string(GBA_PROGRAMS_DIR) + "/" + name + ".gsf";
}

class InspectTest : public ::testing::Test {
 protected:
  // One program stands for the whole folder: the snd_ programs used further down are taken to be
  // built along with inspect_tour.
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
  // 0x7F is 0x40 (FIQs masked) + 0x20 (THUMB) + 0x1F (system mode); the IRQ mask bit 0x80 is
  // clear. The condition flags in the top bits are left out.
  EXPECT_EQ(cpu["cpsr"].get<uint32_t>() & 0xFF, 0x7Fu);  // FIQs off, IRQs on, THUMB, system
  EXPECT_EQ(state["io"]["IME"], 0);
  EXPECT_EQ(state["io"]["IE"], 1);
  // Bit 0 is the VBlank request. The other bits are masked off, since more requests may be
  // pending.
  EXPECT_EQ(state["io"]["IF"].get<int>() & 1, 1);  // VBlank requests pile up unanswered
  // 16777216 is 2^24, the GBA's CPU cycles in one second: without --seconds the run lasts at least
  // that long.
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
  // 0.05 s is about 838861 cycles. The bound of 1677721 allows twice that, yet would catch a run
  // of the default length.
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
  // A well-formed container whose program carries no bytes: nothing to run.
  testing_support::TempDir dir;
  testing_support::PsfFile empty;
  empty.program = testing_support::gsfProgram(0x08000000, 0x08000000, {});
  const std::string emptyProgram = testing_support::writePsf(dir / "empty.gsf", empty).string();
  // The odd numbers sit just past an edge: 0x100001 is one byte over 1 MiB, 0x100000000 needs 33
  // bits, and four bytes from 0xFFFFFFFE would end beyond the 32-bit address space.
  const struct {
    std::string arguments;
    std::string message;
  } cases[] = {
      {"inspect /nonexistent/track.gsf", "not found"},
      {"inspect " + std::string(GBA_PROGRAMS_DIR), "is a directory"},
      {"inspect " + std::string(GBA_PROGRAMS_DIR) + "/inspect_tour.bin", "Not a GSF file"},
      {"inspect " + emptyProgram, "Invalid GSF"},
      {"inspect --seconds -1 " + program("inspect_tour"), "seconds"},
      {"inspect --seconds nan " + program("inspect_tour"), "seconds"},
      {"inspect --memory 0x03000000 " + program("inspect_tour"), "ADDR:LEN"},
      {"inspect --memory 0x03000000:0 " + program("inspect_tour"), "bad length"},
      {"inspect --memory 0x03000000:0x100001 " + program("inspect_tour"), "bad length"},
      {"inspect --memory -4:4 " + program("inspect_tour"), "bad address"},
      {"inspect --memory 0x100000000:4 " + program("inspect_tour"), "bad address"},
      {"inspect --memory 0xFFFFFFFE:4 " + program("inspect_tour"), "runs past"},
      {"inspect --memory 12x:4 " + program("inspect_tour"), "bad address"},
  };
  for (const auto& c : cases) {
    const command_result r = run(c.arguments);
    EXPECT_NE(r.status, 0) << c.arguments;
    // A nonzero status alone could also come from the time limit, so the text has to name the
    // cause.
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.arguments << ": " << r.out;
  }
}

// The sound programs play known channels: the inspector shows where and how loud.
TEST_F(InspectTest, SoundStateShowsChannelsRoutingAndLevels) {
  {
    const command_result r = run("inspect --json " + program("snd_dma_a"));
    ASSERT_EQ(r.status, 0) << r.out;
    // Copied by value on purpose: the parsed document is a temporary that dies at the end of this
    // statement, while the references below point into this copy.
    const auto sound = nlohmann::json::parse(r.out)["sound"];
    EXPECT_TRUE(sound["master_enable"]);
    const auto& a = sound["direct"][0];
    EXPECT_TRUE(a["left"]);
    EXPECT_TRUE(a["right"]);
    EXPECT_EQ(a["volume_percent"], 100);
    EXPECT_EQ(a["timer"], 0);
    // The hardware FIFO holds 32 bytes, so a channel that is being fed shows 1 to 32.
    EXPECT_GE(a["fifo"].get<int>(), 1);
    EXPECT_LE(a["fifo"].get<int>(), 32);
    EXPECT_FALSE(sound["direct"][1]["left"]);
    // A sine of amplitude 100 reads as 16800 at its peak, 16800 / sqrt(2) as RMS.
    const auto& out = sound["output"];
    EXPECT_GT(out["frames"].get<int>(), 44000);
    EXPECT_NEAR(out["peak"][0].get<double>(), 16800, 800);
    // 16800 / 1.41421 is 11879. Peak is checked on the left side (index 0) and RMS on the right
    // (index 1), so both sides must sound.
    EXPECT_NEAR(out["rms"][1].get<double>(), 11879, 600);
  }
  {
    const command_result r = run("inspect --json " + program("snd_tone2"));
    ASSERT_EQ(r.status, 0) << r.out;
    const auto sound = nlohmann::json::parse(r.out)["sound"];
    const auto& tone2 = sound["legacy"][1];
    EXPECT_EQ(tone2["channel"], "tone2");
    EXPECT_TRUE(tone2["enabled"]);
    EXPECT_TRUE(tone2["left"]);
    EXPECT_FALSE(tone2["right"]);
    EXPECT_EQ(tone2["frequency"], 1899);
    // A tone channel's pitch is 131072 / (2048 - f): 131072 / 149 = 879.68 Hz.
    EXPECT_NEAR(tone2["hz"].get<double>(), 879.7, 0.1);
    EXPECT_EQ(tone2["volume"], 12);
    EXPECT_FALSE(sound["legacy"][0]["enabled"]);
    EXPECT_GT(sound["output"]["rms"][0].get<double>(), 1000);
    // The tone is routed left only, so the right side must be exactly zero, not merely quiet.
    EXPECT_EQ(sound["output"]["peak"][1], 0);
  }
  const command_result text = run("inspect " + program("snd_tone2"));
  ASSERT_EQ(text.status, 0) << text.out;
  EXPECT_NE(text.out.find("tone2    on  left,  f 1899 (879.68 Hz), volume 12"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("direct A none,  50 %, timer 0"), std::string::npos) << text.out;
  // An empty field would leave a space right before its comma; a channel without routing has to
  // print a word such as "none".
  EXPECT_EQ(text.out.find(" ,"), std::string::npos) << text.out;
}

TEST_F(InspectTest, MemoryShowsBytesAsTheProgramReadsThem) {
  // Long and short option forms are mixed, and the results must come back in the order given.
  const std::string ranges = " --memory 0x08000004:4 -m 0x03000000:3 --memory 0x0E000000:1 ";
  const command_result r = run("inspect --json" + ranges + program("snd_tone1"));
  ASSERT_EQ(r.status, 0) << r.out;
  const auto memory = nlohmann::json::parse(r.out)["memory"];
  ASSERT_EQ(memory.size(), 3u);
  EXPECT_EQ(memory[0]["address"], 0x08000004u);
  EXPECT_EQ(memory[0]["length"], 4);
  EXPECT_EQ(memory[0]["hex"], "49524353");  // the sound programs' script marker
  // Two hex digits a byte: a length of 3, no multiple of a word, gives six.
  EXPECT_EQ(memory[1]["hex"], "000000");
  EXPECT_EQ(memory[2]["hex"].get<std::string>().size(), 2u);

  const command_result text = run("inspect -m 0x08000000:20 " + program("snd_tone1"));
  ASSERT_EQ(text.status, 0) << text.out;
  EXPECT_NE(text.out.find("memory   08000000, 20 bytes\n"
                          "         08000000  20 00 00 ea 49 52 43 53"),
            std::string::npos)
      << text.out;
  // Rows hold 16 bytes, so 20 bytes need a second row, at 0x08000010, for the last four.
  EXPECT_NE(text.out.find("         08000010 "), std::string::npos) << text.out;
}

}  // namespace
