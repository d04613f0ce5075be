// The mkgsf packer: files it writes read back through the reader from disk, and its errors.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "psf/psf.h"
#include "tests/support/psf_builder.h"
#include "tests/support/shell.h"
#include "tools/mkgsf/psf_pack.h"

namespace {

using testing_support::quote;

using psf_pack::bytes;
using tag_list = std::vector<std::pair<std::string, std::string>>;

// Runs the packer as a separate process on files in a temporary directory, then checks its exit
// status and reads its output back with psf_open_chain through the stdio callbacks. The two
// collect callbacks copy what the reader hands over into vectors, so a test can compare complete
// lists once the call has returned. Success is measured twice, by what the reader sees and by a
// byte comparison with the in-process builder. Failure is measured by the exit status and by the
// absence of the output file.
const std::string mkgsf = std::string(RIVELANT_BIN_DIR) + "/mkgsf";

// Arguments are quoted one by one, because values such as "artist=A; B" hold characters the shell
// would otherwise act on. A status that is not a normal exit becomes -1, which no test expects, so
// a crash cannot pass for an error exit.
int run_mkgsf(const std::vector<std::string>& args) {
  std::string command = quote(mkgsf);
  for (const auto& a : args) command += " " + quote(a);
  command += " 2>/dev/null";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened gives an empty vector rather than an error, so callers must check
// the size before they index into the result.
bytes read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const psf_io_callbacks& disk_io = psf_stdio_io;

struct loaded {
  std::vector<bytes> programs;
  std::vector<bytes> reserved;
};
// Adds one entry to both vectors on each call, even for an empty area, so programs[i] and
// reserved[i] belong to the same file. Returning 0 lets the load go on.
int collect(void* context, const uint8_t* program, size_t size, const uint8_t* reserved,
            size_t reserved_size) {
  auto* out = static_cast<loaded*>(context);
  out->programs.emplace_back(program, program + size);
  out->reserved.emplace_back(reserved, reserved + reserved_size);
  return 0;
}
int collect_tag(void* context, const char* name, const char* value) {
  static_cast<tag_list*>(context)->emplace_back(name, value);
  return 0;
}

TEST(Mkgsf, ChainRoundTripFromDisk) {
  testing_support::TempDir dir;
  const bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const bytes lib_data(3000, 0xAB);
  testing_support::writeBytes(dir / "song.bin", data);
  testing_support::writeBytes(dir / "lib.bin", lib_data);
  testing_support::writeBytes(dir / "reserved.bin", {0xEE, 0xFF});
  const std::string song = (dir / "song.minigsf").string();

  // 134217728 is 0x08000000 in decimal, so this command covers both number forms; the check of
  // programs[0] shows that they mean the same address.
  ASSERT_EQ(run_mkgsf({"-o", (dir / "lib.gsflib").string(), "--entry", "0x08000000", "--load",
                       "134217728", (dir / "lib.bin").string()}),
            0);
  // Uses the --option=value form. The title given here must not turn up later, since only the tags
  // of the top file are reported.
  ASSERT_EQ(run_mkgsf({"-o", (dir / "tail.gsflib").string(), "--entry=0x02000000",
                       "--load=0x02000100", "--tag", "title=ignored", (dir / "lib.bin").string()}),
            0);
  // --lib and --tag are mixed on purpose: the first --lib becomes _lib, the second _lib2, and each
  // keeps its place among the other tags.
  ASSERT_EQ(run_mkgsf({"-o", song, "--entry", "0x08000000", "--load", "0x08001000", "--reserved",
                       (dir / "reserved.bin").string(), "--tag", "title=Song", "--lib",
                       "lib.gsflib", "--tag", "artist=A; B", "--lib", "tail.gsflib", "--tag",
                       "length=1:00", (dir / "song.bin").string()}),
            0);

  loaded out;
  tag_list tags;
  EXPECT_EQ(psf_open_chain(song.c_str(), &disk_io, 0x22, collect, &out, collect_tag, &tags), 0x22);
  // The file stores "A; B" as one artist line; the split into two entries happens on reading.
  EXPECT_EQ(tags, (tag_list{{"title", "Song"},
                            {"_lib", "lib.gsflib"},
                            {"artist", "A"},
                            {"artist", "B"},
                            {"_lib2", "tail.gsflib"},
                            {"length", "1:00"}}));
  ASSERT_EQ(out.programs.size(), 3u);
  // The _lib program comes first, then the song itself, then _lib2.
  EXPECT_EQ(out.programs[0], psf_pack::gsf_program(0x08000000, 0x08000000, lib_data));
  EXPECT_EQ(out.programs[1], psf_pack::gsf_program(0x08000000, 0x08001000, data));
  EXPECT_EQ(out.programs[2], psf_pack::gsf_program(0x02000000, 0x02000100, lib_data));
  EXPECT_EQ(out.reserved[1], (bytes{0xEE, 0xFF}));
  EXPECT_TRUE(out.reserved[0].empty());

  // The tool writes exactly what the in-process builder writes.
  psf_pack::psf_parts parts;
  parts.reserved = {0xEE, 0xFF};
  parts.program = psf_pack::gsf_program(0x08000000, 0x08001000, data);
  parts.tags = {{"title", "Song"},
                {"_lib", "lib.gsflib"},
                {"artist", "A; B"},
                {"_lib2", "tail.gsflib"},
                {"length", "1:00"}};
  EXPECT_EQ(read_bytes(song), psf_pack::psf_build(parts).value());
  EXPECT_FALSE(std::filesystem::exists(song + ".tmp"));
}

TEST(Mkgsf, TagOnlyFixtureAndVersion) {
  testing_support::TempDir dir;
  const std::string out = (dir / "tags.gsf").string();
  ASSERT_EQ(run_mkgsf({"-o", out, "--no-program", "--version", "0x21", "--tag", "game=G"}), 0);
  bytes file = read_bytes(out);
  // Fatal on purpose: the lines below index up to byte 11 and would read out of bounds in a
  // missing or short file.
  ASSERT_GE(file.size(), 16u);
  EXPECT_EQ(file[3], 0x21);
  EXPECT_EQ(bytes(file.begin() + 8, file.begin() + 12), (bytes{0, 0, 0, 0}));  // P = 0
  tag_list tags;
  // Expected version 0 accepts the 0x21 written above, and the null program callback asks for tags
  // alone.
  EXPECT_EQ(psf_open_chain(out.c_str(), &disk_io, 0, nullptr, nullptr, collect_tag, &tags), 0x21);
  EXPECT_EQ(tags, (tag_list{{"game", "G"}}));
  loaded programs;
  EXPECT_EQ(psf_open_chain(out.c_str(), &disk_io, 0, collect, &programs, nullptr, nullptr), 0x21);
  // A file without a program still causes one callback, with zero bytes, so the list holds one
  // empty entry rather than none.
  EXPECT_EQ(programs.programs, std::vector<bytes>{bytes{}});
}

TEST(Mkgsf, ErrorsAndExitStatus) {
  testing_support::TempDir dir;
  const std::string in = (dir / "in.bin").string();
  testing_support::writeBytes(in, {1, 2, 3, 4});
  const std::string out = (dir / "out.gsf").string();
  const std::vector<std::string> base = {"--entry", "0x8000000", "--load", "0x8000000"};
  // Appends to valid base options, so a row may repeat one: "bad hex" passes a second --entry, and
  // the bad value must be refused although a good one came first.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  struct error_case {
    const char* what;
    std::vector<std::string> args;
    int status;
  };
  // Status 2 stands for a faulty command line, status 1 for a file that could not be read or
  // written.
  const error_case cases[] = {
      {"no arguments", {}, 2},
      {"missing output", with({in}), 2},
      {"missing input", with({"-o", out}), 2},
      {"missing entry", {"-o", out, "--load", "0", in}, 2},
      {"missing load", {"-o", out, "--entry", "0", in}, 2},
      {"bad hex", with({"-o", out, "--entry", "0xZZ", in}), 2},
      {"bad decimal", {"-o", out, "--entry", "12a", "--load", "0", in}, 2},
      {"number above 32 bits", {"-o", out, "--entry", "0x100000000", "--load", "0", in}, 2},
      {"version above 255", with({"-o", out, "--version", "256", in}), 2},
      {"tag without =", with({"-o", out, "--tag", "title", in}), 2},
      {"tag without name", with({"-o", out, "--tag", "=x", in}), 2},
      {"empty library name", with({"-o", out, "--lib", "", in}), 2},
      {"unknown option", with({"-o", out, "--fast", in}), 2},
      {"option without value", with({in, "-o"}), 2},
      {"two inputs", with({"-o", out, in, in}), 2},
      {"input with --no-program", {"-o", out, "--no-program", in}, 2},
      {"input file missing", with({"-o", out, (dir / "none.bin").string()}), 1},
      {"reserved file missing", with({"-o", out, "--reserved", (dir / "none").string(), in}), 1},
      {"output directory missing", with({"-o", (dir / "no/such/out.gsf").string(), in}), 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_mkgsf(c.args), c.status) << c.what;
    // Checked after each row, so a file left behind is reported against the case that wrote it.
    EXPECT_FALSE(std::filesystem::exists(out)) << c.what;
  }
  // The same base options succeed once nothing is wrong, which shows that the failures above come
  // from the fault in each row.
  EXPECT_EQ(run_mkgsf(with({"-o", out, in})), 0);
}

}  // namespace
