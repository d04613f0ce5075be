// The decoder front: open, information, failures, file types, the shared-file list and the
// reader's I/O callbacks.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "sdk/code_page.h"
#include "host/input_gsf.h"
#include "host/psf_io.h"
#include "sdk/foobar2000.h"
#include "tests/support/psf_builder.h"

namespace {

using testing_support::PsfFile;
using testing_support::TempDir;
using Tags = std::vector<std::pair<std::string, std::string>>;

// Console lines of this test binary.
struct console_capture : console_receiver {
  // Static because the service factory owns the instance and tests have no handle on it. Lines
  // pile up across tests, so a test that compares them clears the list first.
  static inline std::vector<std::string> lines;
  void print(const char* text) override { lines.emplace_back(text); }
};
// Registers the receiver during static initialisation, before any test runs.
service_factory_single_t<console_capture> g_console_capture;

using entry_t = service_impl_single_t<input_entry_impl_t<input_wrapper_singletrack_t<input_gsf>>>;

// The tags are ordered pairs, so a name can appear twice or in different case, which several tests
// below depend on.
PsfFile gsf(Tags tags) {
  PsfFile f;
  f.program = testing_support::gsfProgram(0x08000000, 0x08000000, {0, 0, 0, 0xEA});
  f.tags = std::move(tags);
  return f;
}

struct Opened {
  file_info info;
  std::string error;  // empty when the open succeeded
};

// The reader ends with the try block, so the result stands on its own and the path's record in the
// shared list should be gone when this returns. If the open throws, info stays empty.
Opened open_info(const std::string& path) {
  entry_t entry;
  abort_callback_dummy abort;
  Opened result;
  try {
    service_ptr_t<input_info_reader> reader;
    entry.open_for_info_read(reader, file_ptr(), path.c_str(), abort);
    reader->get_info(0, result.info, abort);
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  return result;
}

// A field that does not exist gives an empty vector, so absence can be compared like any other
// value.
std::vector<std::string> values(const file_info& info, const char* name) {
  std::vector<std::string> out;
  for (size_t i = 0; i < info.meta_get_value_count(name); ++i) out.push_back(info.meta_get(name, i));
  return out;
}

TEST(InputGsfOpen, LengthAndFadeFromTagsOrSettings) {
  struct Case {
    // Seconds are the total with the fade; the two fields are milliseconds, and nullptr means the
    // field must be absent. "3:25.5" is 3 * 60 + 25.5 = 205.5 s, hence "205500". When the length
    // is missing, invalid or zero, the total is the default 180, and a fade tag does not change
    // it: fade "3" is still reported as "3000", but the total is not 183.
    const char* what;
    Tags tags;
    double seconds;
    const char* gsf_length;
    const char* gsf_fade;
  } cases[] = {
      {"length and fade", {{"length", "1:00"}, {"fade", "5"}}, 65.0, "60000", "5000"},
      {"length only: no fade", {{"length", "1:00"}}, 60.0, "60000", nullptr},
      {"no length: defaults", {{"title", "x"}}, 180.0, nullptr, nullptr},
      {"fade only: default fade", {{"fade", "3"}}, 180.0, nullptr, "3000"},
      {"invalid length", {{"length", "2 min"}}, 180.0, nullptr, nullptr},
      {"zero length", {{"length", "0"}, {"fade", "2"}}, 180.0, "0", "2000"},
      {"invalid fade", {{"length", "10"}, {"fade", "x"}}, 10.0, "10000", nullptr},
      {"repeated length joins lines: invalid", {{"length", "10"}, {"LENGTH", "20"}}, 180.0,
       nullptr, nullptr},
      {"fade with fraction", {{"length", "10"}, {"fade", "1.5"}}, 11.5, "10000", "1500"},
      {"fraction", {{"length", "3:25.5"}}, 205.5, "205500", nullptr},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto path = testing_support::writePsf(dir / "t.gsf", gsf(c.tags));
    Opened o = open_info(path);
    ASSERT_EQ(o.error, "") << c.what;
    EXPECT_DOUBLE_EQ(o.info.get_length(), c.seconds) << c.what;
    // Turns a missing field into "-", since a std::string cannot be built from a null pointer.
    auto field = [&](const char* n) { return std::string(o.info.info_get(n) ? o.info.info_get(n) : "-"); };
    EXPECT_EQ(field("gsf_length"), c.gsf_length ? c.gsf_length : "-") << c.what;
    EXPECT_EQ(field("gsf_fade"), c.gsf_fade ? c.gsf_fade : "-") << c.what;
    EXPECT_EQ(field("samplerate"), "44100") << c.what;
    EXPECT_EQ(field("channels"), "2") << c.what;
    // Both tags are used up by the technical fields and must not appear again as metadata.
    EXPECT_EQ(o.info.meta_find("length"), file_info::npos) << c.what;
    EXPECT_EQ(o.info.meta_find("fade"), file_info::npos) << c.what;
  }
}

TEST(InputGsfOpen, TagsBecomeMetadataAndTechnicalFields) {
  TempDir dir;
  // Earlier tests may have printed lines, and the comparison at the end is for the exact list.
  console_capture::lines.clear();
  auto path = testing_support::writePsf(
      dir / "t.minigsf",
      gsf({{"game", "G"}, {"album", "A"}, {"YEAR", "2004"}, {"ARTIST", "A; B"},
           {"genre", "Rock;Pop"}, {"_lib", "missing.gsflib"}, {"_lib2", "two.gsflib"},
           {"_Refresh", "3"}, {"_foo", "bar"}, {"replaygain_track_gain", "-3.5 dB"},
           {"replaygain_bogus", "1"}, {"comment", "a"}, {"COMMENT", "b"}}));
  Opened o = open_info(path);
  ASSERT_EQ(o.error, "");
  const file_info& info = o.info;
  // The game tag is stored as album, so it joins the real album tag as a second value, in file
  // order.
  EXPECT_EQ(values(info, "album"), (std::vector<std::string>{"G", "A"}));
  EXPECT_EQ(values(info, "date"), (std::vector<std::string>{"2004"}));
  EXPECT_EQ(values(info, "year"), (std::vector<std::string>{}));
  // "A; B" becomes two artists, while the genre "Rock;Pop" stays one value.
  EXPECT_EQ(values(info, "artist"), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(values(info, "genre"), (std::vector<std::string>{"Rock;Pop"}));
  // A repeated tag is one text with a line break between its parts, and names match without regard
  // to case.
  EXPECT_EQ(values(info, "comment"), (std::vector<std::string>{"a\nb"}));
  // Library names are technical information. The library does not exist, yet the open succeeded,
  // because reading information does not load the chain.
  EXPECT_STREQ(info.info_get("_lib"), "missing.gsflib");
  EXPECT_STREQ(info.info_get("_lib2"), "two.gsflib");
  EXPECT_STREQ(info.info_get("_Refresh"), "3");
  // An unknown name with a leading underscore is neither a technical field nor metadata; it leaves
  // only the console line checked below.
  EXPECT_EQ(info.info_get("_foo"), nullptr);
  EXPECT_EQ(info.meta_find("_foo"), file_info::npos);
  // A ReplayGain tag goes to its own structure as a number and is taken out of the metadata.
  EXPECT_EQ(info.meta_find("replaygain_track_gain"), file_info::npos);
  EXPECT_FLOAT_EQ(info.get_replaygain().track_gain, -3.5f);
  EXPECT_FALSE(info.get_replaygain().is_album_gain_present());
  EXPECT_EQ(console_capture::lines,
            (std::vector<std::string>{"Unsupported tag found: _foo, required to play file."}));
}

TEST(InputGsfOpen, CodePageTextBecomesUtf8UnlessTheFileSaysUtf8) {
  TempDir dir;
  // Windows-1252: E9 = é, 80 = €, 81 is undefined.
  auto cp = testing_support::writePsf(
      dir / "cp.gsf", gsf({{"title", "Caf\xE9 \x80"}, {"t\xEDtulo", "x\x81y"},
                           {"_lib", "n\xE9.gsflib"}, {"length", "1"}}));
  // Conversion covers tag names and library names as well as values, so the second field is looked
  // up by its UTF-8 name.
  Opened o = open_info(cp);
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(values(o.info, "title"), (std::vector<std::string>{"Café €"}));
  // The undefined byte becomes the replacement character, and the text after it is kept.
  EXPECT_EQ(values(o.info, "título"), (std::vector<std::string>{"x\uFFFDy"}));
  EXPECT_STREQ(o.info.info_get("_lib"), "né.gsflib");
  EXPECT_STREQ(o.info.info_get("gsf_length"), "1000");

  // The presence of the utf8 tag decides, not its value: "0" is treated just like "1".
  for (const char* flag : {"1", "0"}) {
    auto u8 = testing_support::writePsf(dir / "u8.gsf", gsf({{"title", "Café"}, {"utf8", flag}}));
    Opened p = open_info(u8);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(values(p.info, "title"), (std::vector<std::string>{"Café"})) << flag;
    EXPECT_EQ(p.info.meta_find("utf8"), file_info::npos);
  }
}

TEST(CodePage, OtherCodePagesAndUnknownNames) {
  // The expected letters are Cyrillic, although they look like Latin C and T.
  EXPECT_EQ(code_page_to_utf8("\xC1\xC2", "ISO-8859-5"), "СТ");
  // Multi-byte code pages, with a lead byte cut off at the end of the text.
  EXPECT_EQ(code_page_to_utf8("\x82\xA0\x82", "SHIFT_JIS"), "あ\uFFFD");
  // An unknown name is no error: E9 still comes out as it would from Windows-1252. Only
  // code_page_supported tells the two situations apart.
  EXPECT_EQ(code_page_to_utf8("\xE9", "NO-SUCH-CODE-PAGE"), "é");
  EXPECT_EQ(code_page_to_utf8("plain", "NO-SUCH-CODE-PAGE"), "plain");
  EXPECT_TRUE(code_page_supported("WINDOWS-1252"));
  EXPECT_FALSE(code_page_supported("NO-SUCH-CODE-PAGE"));
}

TEST(InputGsfOpen, BadFilesFailOrFallBackAsDocumented) {
  struct Case {
    const char* what;
    PsfFile file;
    const char* error;  // "" = opens
  };
  std::vector<Case> cases;
  // Takes the file by value, so f can be altered for the next case without touching those already
  // stored.
  auto add = [&](const char* what, PsfFile f, const char* error) {
    cases.push_back({what, std::move(f), error});
  };
  // f is built anew before each change, so every case has exactly one thing wrong with it.
  PsfFile f = gsf({{"title", "x"}});
  f.version = 0x01;
  add("version 0x01", f, "Not a GSF file");
  f = gsf({{"title", "x"}});
  f.version = 0x21;
  add("version 0x21", f, "Not a GSF file");
  f = gsf({});
  f.badSignature = true;
  add("signature", f, "Not a GSF file");
  f = gsf({});
  // Ten bytes end inside the 16-byte PSF header, after the signature and version have been read
  // correctly.
  f.truncateTo = 10;
  add("truncated header", f, "Not a GSF file");
  f = gsf({});
  f.truncateTo = 0;
  add("empty file", f, "Not a GSF file");
  // Tags-only reading does not look at the program area.
  f = gsf({{"title", "x"}});
  f.badCrc = true;
  add("crc mismatch", f, "");
  f = gsf({{"title", "x"}});
  f.corruptStream = true;
  add("corrupt stream", f, "");
  f = gsf({});
  f.rawTags = "title=x";
  f.tagMarker = "[tag]";
  add("marker in lower case", f, "");
  f = gsf({});
  // The length is given explicitly because the text contains a zero byte, at which a plain C
  // string would end.
  f.rawTags = std::string("\x01\x02\xff=\xfe\x00title=after", 16);
  add("binary junk in tags", f, "");
  f = gsf({{"title", "x"}});
  // The header claims almost 2 GiB of program, so the position computed for the tags lies far
  // beyond the end of the file.
  f.programSizeField = 0x7FFFFFF0;
  add("program area shorter than its size", f, "");
  TempDir dir;
  for (auto& c : cases) {
    auto path = testing_support::writePsf(dir / "bad.gsf", c.file);
    Opened o = open_info(path);
    EXPECT_EQ(o.error, c.error) << c.what;
    if (!*c.error) {
      // None of these files has a length tag, so one that opens must report the default total.
      EXPECT_DOUBLE_EQ(o.info.get_length(), 180.0) << c.what;
    }
  }
  // Host errors pass through unchanged.
  EXPECT_EQ(open_info(dir / "missing.gsf").error, "File not found");
  // Nothing of a failed open survives.
  EXPECT_EQ(psf_file_container::global().count((dir / "bad.gsf").c_str()), 0u);
}

TEST(InputGsfOpen, TrackIndexOtherThanZeroIsRefused) {
  TempDir dir;
  auto path = testing_support::writePsf(dir / "t.gsf", gsf({{"length", "1"}}));
  entry_t entry;
  abort_callback_dummy abort;
  service_ptr_t<input_decoder> decoder;
  entry.open_for_decoding(decoder, file_ptr(), path.c_str(), abort);
  file_info info;
  // The unary plus turns each lambda into a plain function pointer. Both then have the same type,
  // which the braced list in the loop needs.
  for (auto call : {+[](input_decoder& d, file_info& i, abort_callback& a) { d.get_info(1, i, a); },
                    +[](input_decoder& d, file_info&, abort_callback& a) { d.initialize(1, 0, a); }}) {
    try {
      call(*decoder, info, abort);
      // Reached only when the call did not throw. An exception of another type is not caught here
      // and fails the test as well.
      ADD_FAILURE();
    } catch (const exception_io_data& e) {
      EXPECT_STREQ(e.what(), "Unsupported format or corrupted file");
    }
  }
  // The refused calls must leave the decoder usable, so the remaining queries go to the same
  // object.
  EXPECT_EQ(decoder->get_subsong_count(), 1u);
  EXPECT_TRUE(decoder->can_seek());
  t_filestats stats = decoder->get_file_stats(abort);
  EXPECT_EQ(stats.m_size, std::filesystem::file_size(path));
  EXPECT_NE(stats.m_timestamp, filetimestamp_invalid);
}

TEST(InputGsfOpen, UsesAndRewindsAFileHandedIn) {
  TempDir dir;
  auto path = testing_support::writePsf(dir / "t.gsf", gsf({{"length", "2"}}));
  abort_callback_dummy abort;
  file_ptr f;
  filesystem::g_open_read(f, path.c_str(), abort);
  // Leaves the file at its end. Without a rewind the reader would find no header there and the
  // open would fail.
  f->seek_ex(0, file::seek_from_eof, abort);
  // The file is read under another name than the track's path: only the list can find it.
  std::string alias = (dir / "not-on-disk.gsf").string();
  entry_t entry;
  service_ptr_t<input_info_reader> reader;
  entry.open_for_info_read(reader, f, alias.c_str(), abort);
  file_info info;
  reader->get_info(0, info, abort);
  EXPECT_DOUBLE_EQ(info.get_length(), 2.0);
  // The record is kept under the path passed to the open, not under the name the file was read
  // from.
  EXPECT_EQ(psf_file_container::global().count(alias.c_str()), 1u);
  // The test still holds the file in f, so it is the reader's release, not the closing of the
  // file, that removes the record.
  reader.release();
  EXPECT_EQ(psf_file_container::global().count(alias.c_str()), 0u);
}

TEST(InputGsfOpen, DecodersOfOnePathOnManyThreads) {
  TempDir dir;
  Tags tags = {{"length", "1:00"}, {"fade", "5"}};
  // These are the only tags that become metadata: of 202 tags in the file, length and fade drop
  // out and 200 remain, the count each thread checks.
  for (int i = 0; i < 200; ++i) tags.push_back({"comment" + std::to_string(i), std::string(50, 'x')});
  auto path = testing_support::writePsf(dir / "same.gsf", gsf(tags)).string();
  entry_t entry;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The entry object is shared by all threads, while the abort callback and the readers belong
    // to one thread.
    threads.emplace_back([&] {
      abort_callback_dummy abort;
      for (int round = 0; round < 25; ++round) {
        // Keep an earlier decoder alive so the list holds records of this path.
        service_ptr_t<input_info_reader> held, fresh;
        try {
          entry.open_for_info_read(held, file_ptr(), path.c_str(), abort);
          entry.open_for_info_read(fresh, file_ptr(), path.c_str(), abort);
          file_info info;
          fresh->get_info(0, info, abort);
          // Counts only complete results. Eight threads with 25 rounds each must reach 200, so one
          // lost or damaged read is enough to fail.
          if (info.get_length() == 65.0 && info.meta_get_count() == 200) ++good;
        } catch (...) {
        }
      }
    });
  }
  // All threads have to end before the count and the list are looked at.
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 200);
  EXPECT_EQ(psf_file_container::global().count(path.c_str()), 0u);
}

TEST(InputGsfOpenDeathTest, UnknownOpenReasonIsFatal) {
  TempDir dir;
  auto path = testing_support::writePsf(dir / "t.gsf", gsf({}));
  // The statement runs in a child process, so the crash does not end the test run; the text must
  // appear in the child's error output.
  EXPECT_DEATH(
      {
        input_gsf object;
        abort_callback_dummy abort;
        object.open(file_ptr(), path.c_str(), static_cast<t_input_open_reason>(7), abort);
      },
      "uBugCheck");
}

TEST(InputGsfPaths, ExtensionsInAnyCase) {
  struct Case {
    const char* ext;
    bool ours;
  } cases[] = {{"gsf", true},     {"GSF", true},  {"MiniGSF", true}, {"minigsf", true},
               {"gsflib", false}, {"psf", false}, {"", false},       {"gs", false}};
  entry_t entry;
  for (const auto& c : cases) {
    // The path stays the same and ends in an extension that is not listed, so the answer can come
    // only from the extension argument. Libraries are refused, since they are not tracks.
    EXPECT_EQ(entry.is_our_path("/any/path.xyz", c.ext), c.ours) << c.ext;
  }
  EXPECT_FALSE(entry.is_our_content_type("audio/x-gsf"));
}

TEST(PsfIo, CallbacksOverHostFiles) {
  TempDir dir;
  testing_support::writeBytes(dir / "f", {10, 11, 12, 13, 14});
  const psf_io_callbacks& io = gsf_psf_io;
  EXPECT_STREQ(io.path_separators, "/");
  EXPECT_EQ(io.open((dir / "missing").c_str()), nullptr);
  void* h = io.open((dir / "f").c_str());
  ASSERT_NE(h, nullptr);
  uint8_t buf[8];
  // Arguments and result follow fread: item size, item count, and the number of whole items read.
  EXPECT_EQ(io.read(buf, 1, 2, h), 2u);
  EXPECT_EQ(io.tell(h), 2);
  EXPECT_EQ(io.read(buf, 2, 4, h), 1u);  // 3 bytes left: one whole item of 2
  // Counted from the end, so the position does not depend on where the incomplete item before it
  // left the file: offset 4, the last byte.
  EXPECT_EQ(io.seek(h, -1, 2), 0);
  EXPECT_EQ(io.read(buf, 1, 8, h), 1u);
  EXPECT_EQ(buf[0], 14);
  // A position before the start and an unknown origin both return -1 and throw nothing, as the
  // C-style callbacks require.
  EXPECT_EQ(io.seek(h, -100, 0), -1);
  EXPECT_EQ(io.seek(h, 0, 7), -1);
  EXPECT_EQ(io.close(h), 0);
}

TEST(PsfIo, ReadersOfOneSharedPathDoNotDisturbEachOther) {
  TempDir dir;
  std::vector<uint8_t> bytes(64 * 1024);
  // The i / 256 term makes each block of 256 bytes differ from the others. With i * 7 alone the
  // pattern would repeat every 256 bytes and a read from the wrong block could pass.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  auto path = dir / "shared.gsf";
  testing_support::writeBytes(path, bytes);
  abort_callback_dummy abort;
  file_ptr f;
  filesystem::g_open_read(f, path.c_str(), abort);
  auto& container = psf_file_container::global();
  // Added by hand, as an open decoder would do, so the test also has to remove it at the end.
  container.add(path.c_str(), f);

  // Two handles at once: the second cannot have the lent file and opens its own.
  void* a = gsf_psf_io.open(path.c_str());
  void* b = gsf_psf_io.open(path.c_str());
  ASSERT_TRUE(a && b);
  uint8_t x[100], y[100];
  ASSERT_EQ(gsf_psf_io.read(x, 1, 100, a), 100u);
  ASSERT_EQ(gsf_psf_io.read(y, 1, 50, b), 50u);
  ASSERT_EQ(gsf_psf_io.read(x, 1, 100, a), 100u);
  // Handle a continues at byte 100 although b has read 50 bytes in between. With a shared position
  // it would have received bytes 150 to 249.
  EXPECT_EQ(std::vector<uint8_t>(x, x + 100), std::vector<uint8_t>(bytes.begin() + 100, bytes.begin() + 200));
  gsf_psf_io.close(a);
  gsf_psf_io.close(b);

  // Many threads reading the whole file through handles of the same path.
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        void* h = gsf_psf_io.open(path.c_str());
        // A failed open ends the thread early, and the total below then falls short.
        if (!h) return;
        std::vector<uint8_t> got(bytes.size());
        size_t at = 0;
        while (at < got.size()) {
          // 997 does not divide the file size, so a full read takes 65 complete blocks and a last
          // one of 731 bytes. The many small reads give the threads plenty of chances to
          // interleave.
          size_t n = gsf_psf_io.read(got.data() + at, 1, 997, h);
          if (n == 0) break;
          at += n;
        }
        gsf_psf_io.close(h);
        if (got == bytes) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Eight threads with 20 rounds each, every one of which must have seen exactly the file's bytes.
  EXPECT_EQ(good, 160);
  container.remove(path.c_str());
  EXPECT_EQ(container.count(path.c_str()), 0u);
}

}  // namespace
