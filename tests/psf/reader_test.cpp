// The PSF reader over in-memory files: header checks, bad input, tags-only reads, chain order,
// depth limit, library resolution and the decompression bound.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "psf/psf.h"
#include "tests/support/memory_io.h"
#include "tools/mkgsf/psf_pack.h"

namespace {

using psf_pack::bytes;
using tag_list = std::vector<std::pair<std::string, std::string>>;

// Builds PSF files in memory, stores them under a path in the table of memory_io and loads them
// through psf_open_chain, without touching the disk. The fixture's load passes only a program
// callback and read_tags only a tag callback, which covers the reader's two modes. Most programs
// are short texts that identify their file, so the order of the collected texts shows the order in
// which a chain was walked. The table is shared by all tests: the fixture resets it before each
// one and checks afterwards that no handle is still open, on failing paths too.
bytes text_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

// Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. If the
// builder fails, the test is marked as failed and goes on with an empty file.
bytes build(const psf_pack::psf_parts& parts) {
  auto out = psf_pack::psf_build(parts);
  EXPECT_TRUE(out.has_value());
  return out.value_or(bytes{});
}

// A file whose program is the text `program`, with the given tags.
bytes make_file(const std::string& program, const tag_list& tags = {}, uint8_t version = 0x22) {
  psf_pack::psf_parts parts;
  parts.version = version;
  parts.program = text_bytes(program);
  parts.tags = tags;
  return build(parts);
}

// What the callback saw. The texts in programs are cut to 64 bytes, so size checks must use
// largest. The default refuse_at of -1 equals no index, which means nothing is refused.
struct loaded {
  std::vector<std::string> programs;
  std::vector<std::string> reserved;
  size_t largest = 0;
  int refuse_at = -1;  // index of the program the callback refuses
};

int collect(void* context, const uint8_t* program, size_t size, const uint8_t* reserved,
            size_t reserved_size) {
  auto* out = static_cast<loaded*>(context);
  // The number of programs kept so far is the index of the one now offered. With refuse_at = 1 the
  // first is stored and the second refused, before it can count in largest or the lists.
  if (int(out->programs.size()) == out->refuse_at) return 1;
  out->largest = std::max(out->largest, size);
  // Keep only a short prefix: the bound tests hand over tens of MiB.
  out->programs.emplace_back(reinterpret_cast<const char*>(program), std::min<size_t>(size, 64));
  out->reserved.emplace_back(reinterpret_cast<const char*>(reserved), reserved_size);
  return 0;
}

int collect_tag(void* context, const char* name, const char* value) {
  static_cast<tag_list*>(context)->emplace_back(name, value);
  return 1;  // ignored by the reader
}

class PsfReader : public ::testing::Test {
 protected:
  void SetUp() override { memory_io::reset(); }
  // Runs after a failed assertion as well, so every test in this fixture also checks for leaked
  // handles.
  void TearDown() override { EXPECT_EQ(memory_io::files().open_handles, 0) << "handle left open"; }

  // Replaces a file already stored under the same path; the loops that reuse "bad.gsf", "self.gsf"
  // and "t.gsf" rely on this.
  void add(const std::string& path, bytes data) {
    memory_io::files().files[path] = std::move(data);
  }

  int load(const std::string& path, loaded& out, int expected = 0x22) {
    return psf_open_chain(path.c_str(), &memory_io::callbacks, expected, collect, &out, nullptr,
                          nullptr);
  }
  // With a null program callback the reader neither opens libraries nor checks the program area,
  // so this can succeed on a file that load refuses.
  int read_tags(const std::string& path, tag_list& out, int expected = 0x22) {
    return psf_open_chain(path.c_str(), &memory_io::callbacks, expected, nullptr, nullptr,
                          collect_tag, &out);
  }
};

TEST_F(PsfReader, LoadsProgramReservedAndTags) {
  psf_pack::psf_parts parts;
  parts.reserved = text_bytes("RESERVED");
  parts.program = text_bytes("program bytes");
  parts.tags = {{"title", "T"}, {"artist", "A; B"}, {"length", "1:00"}};
  add("dir/song.gsf", build(parts));

  loaded out;
  tag_list tags;
  EXPECT_EQ(psf_open_chain("dir/song.gsf", &memory_io::callbacks, 0x22, collect, &out, collect_tag,
                           &tags),
            0x22);
  EXPECT_EQ(out.programs, std::vector<std::string>{"program bytes"});
  EXPECT_EQ(out.reserved, std::vector<std::string>{"RESERVED"});
  EXPECT_EQ(tags, (tag_list{{"title", "T"}, {"artist", "A"}, {"artist", "B"}, {"length", "1:00"}}));
}

TEST_F(PsfReader, ExpectedVersionZeroAcceptsAnyAndReturnsIt) {
  add("a.psf", make_file("x", {}, 0x21));
  loaded out;
  EXPECT_EQ(load("a.psf", out, 0), 0x21);
  // The same file fails once a different version is demanded, so the success above is due to the 0
  // and not to the file.
  EXPECT_EQ(load("a.psf", out, 0x22), -1);
}

TEST_F(PsfReader, BadFilesFail) {
  const bytes good = make_file("hello", {{"title", "t"}});
  // Sets the checksum by hand and leaves the program intact, so nothing but the CRC check can
  // refuse the file.
  auto with_crc = [](uint32_t crc) {
    psf_pack::psf_parts p;
    p.program = text_bytes("hello");
    p.crc = crc;
    return p;
  };
  // Hands the builder a ready stream in place of a program, so damaged zlib data can be packed
  // into a file.
  auto raw_stream = [](bytes stream) {
    psf_pack::psf_parts p;
    p.compressed = std::move(stream);
    return p;
  };
  bytes stream = psf_pack::zlib_compress(bytes(1000, 7));
  bytes truncated_stream(stream.begin(), stream.begin() + long(stream.size() / 2));
  bytes corrupt_stream = stream;
  // The first two bytes of a zlib stream are its header, so this damages the first byte of the
  // deflate data behind it.
  corrupt_stream[2] ^= 0xFF;
  bytes valid_crc_wrong = build(with_crc(0));
  // Reads the stored little-endian CRC from bytes 12 to 15. The top byte is cast before its shift,
  // because as a plain int it could be shifted into the sign bit. Flipping one bit of the result
  // gives a checksum that is sure to be wrong.
  uint32_t real_crc =
      uint32_t(good[12] | good[13] << 8 | good[14] << 16 | uint32_t(good[15]) << 24);

  // Makes a bare 16-byte header with no areas behind it, so any non-zero size claims data that the
  // file does not have.
  auto header = [](uint32_t r, uint32_t p) {
    bytes h = {'P', 'S', 'F', 0x22};
    psf_pack::put_le32(h, r);
    psf_pack::put_le32(h, p);
    psf_pack::put_le32(h, 0);
    return h;
  };

  struct bad_case {
    const char* what;
    bytes data;
  };
  // The header takes 16 bytes: a cut at 15 leaves it incomplete, a cut at 18 leaves it whole with
  // two bytes of program area. The huge sizes would wrap in 32-bit sums: 16 + 0xFFFFFFF0 gives 0,
  // and 16 plus twice 0xFFFFFFFF gives 14, both of which look as if they fit. The reader has to
  // refuse them all the same.
  std::vector<bad_case> cases = {
      {"empty file", {}},
      {"15-byte header", bytes(good.begin(), good.begin() + 15)},
      {"wrong signature",
       [&] {
         bytes b = good;
         b[2] = 'G';
         return b;
       }()},
      {"lower-case signature",
       [&] {
         bytes b = good;
         b[0] = 'p';
         return b;
       }()},
      {"version 0x21", make_file("hello", {}, 0x21)},
      {"version 0x01", make_file("hello", {}, 0x01)},
      {"CRC mismatch", build(with_crc(real_crc ^ 1))},
      {"CRC zero", valid_crc_wrong},
      {"corrupt zlib stream", build(raw_stream(corrupt_stream))},
      {"truncated zlib stream", build(raw_stream(truncated_stream))},
      {"junk instead of a stream", build(raw_stream(text_bytes("not a zlib stream at all")))},
      {"program area cut short", bytes(good.begin(), good.begin() + 18)},
      {"header only, P claims bytes", header(0, 10)},
      {"reserved area cut short", header(100, 0)},
      {"huge reserved size", header(0xFFFFFFF0u, 0)},
      {"huge program size", header(0, 0xFFFFFFF0u)},
      {"both huge", header(0xFFFFFFFFu, 0xFFFFFFFFu)},
  };
  for (const auto& c : cases) {
    add("bad.gsf", c.data);
    loaded out;
    EXPECT_EQ(load("bad.gsf", out), -1) << c.what;
    // A bad file must be refused before the callback runs, so that no damaged program reaches the
    // caller.
    EXPECT_TRUE(out.programs.empty()) << c.what;
  }
}

// Every cut and every single-byte change of a small file either loads or fails cleanly, in both
// modes, with every handle closed (run under the sanitizers to catch overruns).
TEST_F(PsfReader, EveryTruncationAndByteChangeIsHandled) {
  psf_pack::psf_parts parts;
  parts.reserved = text_bytes("rsv");
  parts.program = text_bytes("some program bytes that compress");
  // The file names itself as _lib2, so a change that leaves header, program and this tag intact
  // still sends the load through nested files up to the depth limit.
  parts.tags = {{"title", "x"}, {"artist", "a; b"}, {"_lib2", "self.gsf"}};
  const bytes good = build(parts);
  auto try_both = [&](const bytes& data) {
    add("self.gsf", data);
    loaded out;
    int result = load("self.gsf", out);
    // Either result is accepted, because some changes do no harm, such as another letter in the
    // title. What matters is that no other value comes back.
    EXPECT_TRUE(result == -1 || result == 0x22);
    tag_list tags;
    result = read_tags("self.gsf", tags);
    EXPECT_TRUE(result == -1 || result == 0x22);
    // Looked at after every variant, since the fixture itself checks only once, at the end of the
    // test.
    EXPECT_EQ(memory_io::files().open_handles, 0);
  };
  for (size_t size = 0; size < good.size(); ++size)
    try_both(bytes(good.begin(), good.begin() + long(size)));
  for (size_t i = 0; i < good.size(); ++i) {
    // Tries the lowest and highest values and a flip of the lowest and highest bit. 0 or 0xFF may
    // equal the byte already there, but the two flips always change it.
    for (uint8_t value :
         {uint8_t(0), uint8_t(0xFF), uint8_t(good[i] ^ 0x01), uint8_t(good[i] ^ 0x80)}) {
      bytes changed = good;
      changed[i] = value;
      try_both(changed);
    }
  }
}

TEST_F(PsfReader, MissingFilesAndLibrariesFail) {
  loaded out;
  EXPECT_EQ(load("nothing.gsf", out), -1);
  add("mini.minigsf", make_file("mini", {{"_lib", "missing.gsflib"}}));
  EXPECT_EQ(load("mini.minigsf", out), -1);
  // Here the first library loads and the second is missing, so one good library does not save the
  // chain.
  add("two.minigsf", make_file("two", {{"_lib", "lib.gsflib"}, {"_lib2", "missing.gsflib"}}));
  add("lib.gsflib", make_file("lib"));
  EXPECT_EQ(load("two.minigsf", out), -1);
  // A library that is itself broken fails the whole chain.
  add("broken.minigsf", make_file("b", {{"_lib", "bad.gsflib"}}));
  // The version the caller expects applies to libraries too: 0x21 is refused under a 0x22 load.
  add("bad.gsflib", make_file("bad", {}, 0x21));
  EXPECT_EQ(load("broken.minigsf", out), -1);
}

TEST_F(PsfReader, BadArgumentsFail) {
  add("a.gsf", make_file("a"));
  loaded out;
  EXPECT_EQ(psf_open_chain(nullptr, &memory_io::callbacks, 0, collect, &out, nullptr, nullptr), -1);
  EXPECT_EQ(psf_open_chain("", &memory_io::callbacks, 0, collect, &out, nullptr, nullptr), -1);
  EXPECT_EQ(psf_open_chain("a.gsf", nullptr, 0, collect, &out, nullptr, nullptr), -1);
  // A copy, so the broken members do not leak into the callbacks that the other tests share.
  psf_io_callbacks io = memory_io::callbacks;
  io.path_separators = "";
  EXPECT_EQ(psf_open_chain("a.gsf", &io, 0, collect, &out, nullptr, nullptr), -1);
  io.path_separators = nullptr;
  EXPECT_EQ(psf_open_chain("a.gsf", &io, 0, collect, &out, nullptr, nullptr), -1);
  io = memory_io::callbacks;
  io.tell = nullptr;
  EXPECT_EQ(psf_open_chain("a.gsf", &io, 0, collect, &out, nullptr, nullptr), -1);
  // None of the bad calls got as far as opening a file, so the arguments are checked before any
  // I/O.
  EXPECT_TRUE(memory_io::files().opened.empty());
  // The same file loads with proper arguments, so the failures above were not caused by the file.
  EXPECT_EQ(load("a.gsf", out), 0x22);
}

TEST_F(PsfReader, RefusingProgramCallbackFails) {
  add("a.minigsf", make_file("a", {{"_lib", "l.gsflib"}}));
  add("l.gsflib", make_file("l"));
  loaded out;
  // The library is delivered first, so index 1 is the top file's own program.
  out.refuse_at = 1;
  EXPECT_EQ(load("a.minigsf", out), -1);
  // Programs delivered before the refusal stay with the caller, so only the return value tells
  // whether a load is complete.
  EXPECT_EQ(out.programs, std::vector<std::string>{"l"});
}

TEST_F(PsfReader, TagAreaEdges) {
  struct tag_case {
    const char* what;
    bytes area;
    tag_list expected;
  };
  // The marker must be exactly the five bytes "[TAG]"; a shorter, lower-case or absent one means
  // no tags, but is not an error.
  const tag_case cases[] = {
      {"four bytes", text_bytes("[TAG"), {}},
      {"exactly the marker", text_bytes("[TAG]"), {}},
      {"lower-case marker", text_bytes("[tag]title=x"), {}},
      {"no marker", text_bytes("title=x\n"), {}},
      {"marker then tags", text_bytes("[TAG]title=x\n"), {{"title", "x"}}},
      {"zero byte ends the text",
       bytes{'[', 'T', 'A', 'G', ']', 'a', '=', '1', 0, 'b', '=', '2'},
       {{"a", "1"}}},
      {"binary junk",
       [] {
         bytes b = text_bytes("[TAG]");
         // Setting the lowest bit keeps every byte non-zero, so no zero ends the text early and
         // the parser has to work through all 512 bytes.
         for (int i = 0; i < 512; ++i) b.push_back(uint8_t((i * 37 + 11) & 0xFF) | 1);
         return b;
       }(),
       {}},
  };
  for (const auto& c : cases) {
    psf_pack::psf_parts parts;
    parts.program = text_bytes("p");
    // Sets the raw bytes of the area instead of a tag list, which allows a cut or misspelled
    // marker.
    parts.tag_area = c.area;
    add("t.gsf", build(parts));
    tag_list tags;
    EXPECT_EQ(read_tags("t.gsf", tags), 0x22) << c.what;
    // The junk runs through all odd byte values, '=' among them, so it may form tags by chance.
    // Only the success of the read is checked for it.
    if (std::string(c.what) != "binary junk") {
      EXPECT_EQ(tags, c.expected) << c.what;
    }
    loaded out;  // the tag area never affects the program
    EXPECT_EQ(load("t.gsf", out), 0x22) << c.what;
  }
}

TEST_F(PsfReader, TagsOnlyReadOpensNoLibrariesAndSkipsTheProgram) {
  // Libraries are missing and the program area is garbage: a tags-only read still succeeds.
  psf_pack::psf_parts parts;
  parts.compressed = text_bytes("garbage");
  parts.crc = 1;
  parts.tags = {{"_lib", "missing.gsflib"}, {"title", "Song"}};
  add("d/song.minigsf", build(parts));
  tag_list tags;
  EXPECT_EQ(read_tags("d/song.minigsf", tags), 0x22);
  EXPECT_EQ(tags, (tag_list{{"_lib", "missing.gsflib"}, {"title", "Song"}}));
  // Only the top file was opened, so the missing library was not even tried.
  EXPECT_EQ(memory_io::files().opened, std::vector<std::string>{"d/song.minigsf"});

  // Version is still checked.
  add("v.gsf", make_file("v", {{"title", "x"}}, 0x21));
  tags.clear();
  EXPECT_EQ(read_tags("v.gsf", tags), -1);
}

TEST_F(PsfReader, FileShorterThanItsAreasPassesTagsOnlyButFailsProgramRead) {
  bytes data = {'P', 'S', 'F', 0x22};
  psf_pack::put_le32(data, 0);
  // Claims 1000 program bytes while only 12 bytes follow the header. The tag area would start at
  // 16 + 1000 = 1016, but the file ends at 28, so the tags-only read finds none even though the
  // marker text is in the file.
  psf_pack::put_le32(data, 1000);
  psf_pack::put_le32(data, 0);
  bytes tail = text_bytes("[TAG]title=x");
  data.insert(data.end(), tail.begin(), tail.end());
  add("short.gsf", data);
  tag_list tags;
  EXPECT_EQ(read_tags("short.gsf", tags), 0x22);
  EXPECT_TRUE(tags.empty());
  loaded out;
  EXPECT_EQ(load("short.gsf", out), -1);
}

TEST_F(PsfReader, ProgramModeReportsOnlyTopLevelTags) {
  add("top.minigsf", make_file("top", {{"_lib", "lib.gsflib"}, {"title", "top"}}));
  add("lib.gsflib", make_file("lib", {{"title", "lib"}}));
  loaded out;
  tag_list tags;
  EXPECT_EQ(
      psf_open_chain("top.minigsf", &memory_io::callbacks, 0x22, collect, &out, collect_tag, &tags),
      0x22);
  // The library's own title is dropped, while the top file's _lib entry is reported like any other
  // tag.
  EXPECT_EQ(tags, (tag_list{{"_lib", "lib.gsflib"}, {"title", "top"}}));
}

TEST_F(PsfReader, OverlayOrder) {
  add("top.minigsf", make_file("top", {{"_lib", "a"}, {"_lib2", "b"}, {"_lib3", "c"}}));
  add("a", make_file("a", {{"_lib", "a1"}, {"_lib2", "a2"}}));
  add("a1", make_file("a1"));
  add("a2", make_file("a2"));
  add("b", make_file("b", {{"_lib", "b1"}}));
  add("b1", make_file("b1"));
  add("c", make_file("c"));
  loaded out;
  EXPECT_EQ(load("top.minigsf", out), 0x22);
  // Each file is expanded in the same way: _lib, its own program, then _lib2 and upwards. So "a"
  // gives a1, a, a2 before "top" appears, and "b" gives b1, b after it.
  EXPECT_EQ(out.programs, (std::vector<std::string>{"a1", "a", "a2", "top", "b1", "b", "c"}));
}

TEST_F(PsfReader, LibraryNumberingStopsAtFirstGap) {
  // A missing _lib is no gap, since the numbered names are searched from _lib2 on their own. The
  // search ends at the absent _lib3, so "d" stays out although its file exists.
  add("top", make_file("top", {{"_lib2", "b"}, {"_lib4", "d"}}));
  add("b", make_file("b"));
  add("d", make_file("d"));
  loaded out;
  EXPECT_EQ(load("top", out), 0x22);
  EXPECT_EQ(out.programs, (std::vector<std::string>{"top", "b"}));
  // Without _lib2, _lib3 is never looked at.
  add("gap", make_file("gap", {{"_lib3", "missing"}}));
  // The file named by _lib3 does not exist, so the load would fail if the reader tried to open it.
  loaded gap;
  EXPECT_EQ(load("gap", gap), 0x22);
  EXPECT_EQ(gap.programs, std::vector<std::string>{"gap"});
}

TEST_F(PsfReader, LibrariesResolveAgainstTopLevelDirectory) {
  add("dir/a.minigsf", make_file("a", {{"_lib", "sub/b.gsflib"}}));
  add("dir/sub/b.gsflib", make_file("b", {{"_lib", "c.gsflib"}}));
  add("dir/c.gsflib", make_file("c"));
  // A decoy: resolving "c.gsflib" against the directory of the library that names it would load
  // this file and put "wrong" in the list.
  add("dir/sub/c.gsflib", make_file("wrong"));
  loaded out;
  EXPECT_EQ(load("dir/a.minigsf", out), 0x22);
  EXPECT_EQ(out.programs, (std::vector<std::string>{"c", "b", "a"}));

  // Every separator character counts, the last one cuts.
  add("C:\\music|x/y\\z.minigsf", make_file("z", {{"_lib", "l"}}));
  // The last separator of the top path is the backslash before "z.minigsf", so everything up to
  // and including it is put in front of "l".
  add("C:\\music|x/y\\l", make_file("l"));
  loaded other;
  EXPECT_EQ(load("C:\\music|x/y\\z.minigsf", other), 0x22);
  EXPECT_EQ(other.programs, (std::vector<std::string>{"l", "z"}));
  // Without a separator in the top path there is no directory to prepend, and the library name is
  // used as it stands.
  add("plain", make_file("p", {{"_lib", "q"}}));
  add("q", make_file("q"));
  loaded plain;
  EXPECT_EQ(load("plain", plain), 0x22);
  EXPECT_EQ(plain.programs, (std::vector<std::string>{"q", "p"}));
}

TEST_F(PsfReader, DepthLimit) {
  // f1 -> f2 -> ... -> fN through _lib; N = 10 loads, 11 fails.
  auto chain = [&](int n) {
    // Starts from an empty table, so files of an earlier, shorter or longer chain cannot take part
    // in this one.
    memory_io::reset();
    for (int i = 1; i <= n; ++i) {
      tag_list tags;
      // The last file gets no _lib, so the chain ends there and not at a missing file.
      if (i < n) tags.push_back({"_lib", "f" + std::to_string(i + 1)});
      add("f" + std::to_string(i), make_file("p" + std::to_string(i), tags));
    }
    loaded out;
    int result = load("f1", out);
    // Checked inside the helper, because the next round resets the shared state before the
    // fixture's own check runs.
    EXPECT_EQ(memory_io::files().open_handles, 0);
    return std::make_pair(result, out.programs.size());
  };
  EXPECT_EQ(chain(10), std::make_pair(0x22, size_t(10)));
  EXPECT_EQ(chain(11).first, -1);

  // Depth counts open files along one path only: many siblings are fine.
  memory_io::reset();
  tag_list wide;
  // Makes _lib, _lib2 and so on up to _lib20, all naming the same leaf. Each mention loads it
  // again, so the result is 20 leaves plus the top file, 21 programs.
  for (int i = 0; i < 20; ++i)
    wide.push_back({i == 0 ? "_lib" : "_lib" + std::to_string(i + 1), "leaf"});
  add("wide", make_file("wide", wide));
  add("leaf", make_file("leaf"));
  loaded out;
  EXPECT_EQ(load("wide", out), 0x22);
  EXPECT_EQ(out.programs.size(), 21u);
}

TEST_F(PsfReader, LoopsEndAtTheDepthLimit) {
  add("self.minigsf", make_file("s", {{"_lib", "self.minigsf"}}));
  loaded out;
  EXPECT_EQ(load("self.minigsf", out), -1);
  // Ten nested opens are allowed and the eleventh is refused before it reaches the I/O layer.
  // There is no separate loop check to rely on: the depth limit alone ends the recursion.
  EXPECT_EQ(memory_io::files().opened.size(), 10u);

  // A loop over two files and through both kinds of library tag, so the depth must be counted
  // across _lib and _lib2 alike.
  add("x", make_file("x", {{"_lib2", "y"}}));
  add("y", make_file("y", {{"_lib", "x"}}));
  loaded cycle;
  EXPECT_EQ(load("x", cycle), -1);
}

TEST_F(PsfReader, EmptyProgramArea) {
  psf_pack::psf_parts parts;
  parts.has_program = false;
  parts.reserved = text_bytes("R");
  parts.tags = {{"title", "x"}};
  bytes data = build(parts);
  EXPECT_EQ(data[8], 0);  // P = 0
  add("empty.gsf", data);
  loaded out;
  EXPECT_EQ(load("empty.gsf", out), 0x22);
  // The callback still runs once with an empty program, which lets the reserved area reach the
  // caller.
  EXPECT_EQ(out.programs, std::vector<std::string>{""});
  EXPECT_EQ(out.reserved, std::vector<std::string>{"R"});
}

TEST_F(PsfReader, DecompressionGrowsBeyondThreeTimesTheArea) {
  psf_pack::psf_parts parts;
  // 5 MiB of one repeated byte deflates to a tiny area, so the output is far more than three times
  // the input and a buffer sized from the area has to grow.
  parts.program = bytes(5 * 1024 * 1024, 0x5A);
  add("big.gsf", build(parts));
  loaded out;
  EXPECT_EQ(load("big.gsf", out), 0x22);
  // Compares the full size through largest, since the stored text is cut to 64 bytes.
  EXPECT_EQ(out.largest, parts.program.size());
}

// A program larger than a cartridge plus its 12-byte header is refused instead of growing the
// buffer without bound; a tiny file of zeros would otherwise demand any amount of memory.
TEST_F(PsfReader, DecompressedSizeIsBounded) {
  // 32 MiB + 12 = 33554444 bytes, the largest program accepted. The test loads exactly this size
  // and then one byte more.
  const size_t bound = 32 * 1024 * 1024 + 12;
  psf_pack::psf_parts parts;
  parts.program = bytes(bound, 0);
  add("full.gsf", build(parts));
  parts.program.push_back(0);
  bytes bomb = build(parts);
  // Guards the premise of the test: the refused file must be small itself, so its size on disk
  // gives no hint of what it inflates to.
  EXPECT_LT(bomb.size(), 64u * 1024);
  add("bomb.gsf", bomb);

  loaded out;
  EXPECT_EQ(load("full.gsf", out), 0x22);
  EXPECT_EQ(out.largest, bound);
  loaded refused;
  EXPECT_EQ(load("bomb.gsf", refused), -1);
  EXPECT_TRUE(refused.programs.empty());

  // A 128 MiB bomb, deflated piecewise so the test never holds its inflated form.
  bytes chunk(1024 * 1024, 0);
  // Big enough to take the whole deflated output, as zeros shrink about a thousandfold: 128 MiB
  // become roughly 130 KiB. That is why the loop never has to renew the output space.
  bytes stream(1024 * 1024);
  // Zero initialisation matters: deflateInit reads the allocator members, and null makes zlib use
  // its own.
  z_stream z{};
  ASSERT_EQ(deflateInit(&z, Z_BEST_COMPRESSION), Z_OK);
  z.next_out = stream.data();
  z.avail_out = uInt(stream.size());
  // Feeds the same chunk of zeros 128 times. Only the last call passes Z_FINISH, which must report
  // Z_STREAM_END; the earlier ones return Z_OK.
  for (int i = 0; i < 128; ++i) {
    z.next_in = chunk.data();
    z.avail_in = uInt(chunk.size());
    ASSERT_EQ(deflate(&z, i == 127 ? Z_FINISH : Z_NO_FLUSH), i == 127 ? Z_STREAM_END : Z_OK);
  }
  // Trims the buffer to the bytes really written, so the packed area holds the stream and no
  // trailing zeros.
  stream.resize(z.total_out);
  deflateEnd(&z);
  psf_pack::psf_parts huge;
  huge.compressed = stream;
  add("huge.gsf", build(huge));
  EXPECT_LT(memory_io::files().files["huge.gsf"].size(), 256u * 1024);
  loaded none;
  EXPECT_EQ(load("huge.gsf", none), -1);
}

}  // namespace
