// The album's build tools: the song compiler's checks and errors, the length it works out
// from the driver's clock, and the synthesiser's checks of its recipes.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/psf_builder.h"

namespace {

using testing_support::TempDir;

// A status of -1 means the pipe could not be opened or the command did not exit normally, such as
// when a signal ended it. A crash therefore can't pass for the exit status 0 or 1 that the tests
// expect.
struct Result {
  int status;
  std::string output;
};

// The shell runs the command with stderr folded into stdout, so a message is found whichever
// stream the tool prints it to.
Result run(const std::string& command) {
  Result r{-1, {}};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return r;
  std::array<char, 512> buffer;
  while (fgets(buffer.data(), int(buffer.size()), pipe)) r.output += buffer.data();
  // Closing waits for the command to end and yields its wait status. It comes after the read loop
  // has reached end of file, so the tool is never cut off while still printing.
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The temporary stream closes at the end of the statement, so the text is on disk before a tool is
// started on it. Earlier contents are replaced.
void write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

// A file that can't be opened reads as an empty string, so a missing output shows up as a failed
// comparison or search in the caller.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::string bin = RIVELANT_BIN_DIR;

class AlbumTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each line gives a name, a number and a kind, the same form the synthesiser writes for its
    // index. The songs below rely on these three names.
    write(dir / "instruments.idx", "lead 0 pcm\nkick 1 pcm\nsq 2 square\n");
  }
  // The last argument is a prefix: the tool adds .tags, .select and .lz to it.
  Result compile(const std::string& song, int number = 0) {
    write(dir / "song.txt", song);
    return run(bin + "/albumsong " + (dir / "song.txt").string() + " " +
               (dir / "instruments.idx").string() + " " + std::to_string(number) + " " +
               (dir / "out").string());
  }
  TempDir dir;
};

TEST_F(AlbumTools, SongCompilerNamesEachMistake) {
  const std::string head = "title T\n";
  // Each song holds one mistake. In the first, c4 d4 e4 are three quarter notes, so the bar line
  // falls after 3 beats of 4. The untitled song leaves out the shared head.
  const struct {
    std::string song;
    std::string message;
  } cases[] = {
      {head + "pattern a @lead c4 d4 e4 | f1 |\ntrack x pcm : a\n", "bar line 3 beats into a bar"},
      {head + "pattern a @nothing c4\ntrack x pcm : a\n", "no instrument named 'nothing'"},
      {head + "pattern a c4\ntrack x pcm : a\n", "a note before any instrument"},
      {head + "pattern a @lead c4\ntrack x pcm : b\n", "no pattern named 'b'"},
      {head + "pattern a @sq c4\ntrack x square1 : a\ntrack y square1 : a\n", "already taken"},
      {head + "pattern a @lead c4 [d4 e4\ntrack x pcm : a\n", "missing ]"},
      {head + "pattern a @lead c4 Z4\ntrack x pcm : a\n", "letter Z is not in the kit"},
      {head + "pattern a @lead c4 o12 c4\ntrack x pcm : a\n", "an octave must be from 0 to 8"},
      {head + "pattern a @lead c7\ntrack x pcm : a\n", "no such length"},
      {"pattern a @lead c4\ntrack x pcm : a\n", "the song has no title"},
      {head + "tempo fast\n", "tempo needs a positive number"},
      {head + "pattern a @lead c4\ntrack x organ : a\n", "unknown channel"},
  };
  for (const auto& c : cases) {
    const Result r = compile(c.song);
    EXPECT_EQ(r.status, 1) << c.song;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.song << "\ngave: " << r.output;
  }
}

// Pattern a is two bars: eight eighth notes, then 2 + 1 + 1 beats. Four plays make 8 bars, or 32
// beats of 0.5 s. Pattern b is eight quarter notes, also two bars, and plays four times, so both
// tracks last 16 s.
TEST_F(AlbumTools, SongLengthAndTagsFollowTheDriversClock) {
  // Eight bars of 4/4 at 120 beats per minute last 16 s: the driver's clock reaches the last
  // tick within a frame of that. The kit, repeats, ties and transposition all count.
  const Result r = compile(
      "title Test Song\ncomment A comment\ntempo 120\nfade 4.5\nkit K=kick:c4\n"
      "pattern a @lead l8 [c d e f]2 | g2^4 r4 |\npattern b l4 [K K K K]2 |\n"
      "track x pcm : a*2 a+3*2\ntrack y pcm : b*4\n",
      2);
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string tags = read(dir / "out.tags");
  EXPECT_NE(tags.find("title=Test Song\n"), std::string::npos) << tags;
  EXPECT_NE(tags.find("comment=A comment\n"), std::string::npos);
  EXPECT_NE(tags.find("fade=0:04.500\n"), std::string::npos);
  // The song number passed in is 2: the tag counts from one, while the select file below holds the
  // number itself.
  EXPECT_NE(tags.find("track=3\n"), std::string::npos);
  const auto at = tags.find("length=0:16.");
  ASSERT_NE(at, std::string::npos) << tags;
  // The matched text is 12 characters long, so the three digits after it are milliseconds:
  // 0:16.017 gives 17 and passes.
  EXPECT_LE(std::stoi(tags.substr(at + 12, 3)), 17) << tags;  // within one 16.7 ms frame
  // The explicit size of 4 keeps the zero bytes, which would otherwise end the string after its
  // first byte.
  EXPECT_EQ(read(dir / "out.select"), std::string("\x02\0\0\0", 4));
  // The sequence data is packed in the console's LZ77 format: type 0x10, then the size.
  const std::string packed = read(dir / "out.lz");
  ASSERT_GE(packed.size(), 4u);
  EXPECT_EQ(uint8_t(packed[0]), 0x10);
}

TEST_F(AlbumTools, SynthesiserChecksItsRecipes) {
  // The sizes are chosen to break a limit: 44100 samples a second for 3 s is 132300, above 65535,
  // and a 0.2 s loop can't fit in a 0.1 s sound.
  const struct {
    std::string recipe;
    std::string message;
  } cases[] = {
      {"pcm a kind=additive colour=2\n", "unknown setting 'colour'"},
      {"pcm a kind=additive rate=100\n", "rate must be a number from"},
      {"pcm a kind=organ\n", "kind must be additive, fm, kick, snare or noise"},
      {"pcm a kind=additive rate=44100 length=3\n", "below 65535 samples"},
      {"pcm a kind=additive\npcm a kind=additive\n", "defined twice"},
      {"flute a\n", "kind must be pcm, square, wave or noise"},
      {"pcm a kind=additive loop=yes length=0.1 looplength=0.2\n", "looplength must be"},
  };
  for (const auto& c : cases) {
    write(dir / "recipes.txt", c.recipe);
    const Result r = run(bin + "/albumsynth " + (dir / "recipes.txt").string() + " " +
                         (dir / "bank.lz").string() + " " + (dir / "index.txt").string());
    EXPECT_EQ(r.status, 1) << c.recipe;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.recipe << "\ngave: " << r.output;
  }
  write(dir / "recipes.txt", "pcm tone kind=additive loop=yes\nsquare beep duty=1\n");
  const Result r = run(bin + "/albumsynth " + (dir / "recipes.txt").string() + " " +
                       (dir / "bank.lz").string() + " " + (dir / "index.txt").string());
  ASSERT_EQ(r.status, 0) << r.output;
  // Numbers follow the order of definition from zero and run on across kinds.
  EXPECT_EQ(read(dir / "index.txt"), "tone 0 pcm\nbeep 1 square\n");
}

}  // namespace
