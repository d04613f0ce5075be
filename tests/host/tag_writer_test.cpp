// The tag writer: the tag text built from track information, and the rewrite of a file that
// either happens whole or leaves the file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "host/gsf_tag_writer.h"
#include "host/input_gsf.h"
#include "sdk/foobar2000.h"
#include "tests/support/psf_builder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::PsfFile;
using testing_support::TempDir;
using Tags = std::vector<std::pair<std::string, std::string>>;
using entry_t = service_impl_single_t<input_entry_impl_t<input_wrapper_singletrack_t<input_gsf>>>;

// The POSIX file system with faults switched on by the tests. It is this test binary's host
// file system, so the decoder writes through it.
struct faulty_filesystem : posix_filesystem {
  // -1 switches this off; 0 or more is a limit counted separately for each replacement file. The
  // switches are static, so a test can set them without holding the file system object, and they
  // stay set until clear() runs.
  static inline long fail_write_after = -1;  // bytes the replacement takes before "disk full"
  static inline bool fail_flush = false;
  static inline bool fail_create = false;
  static inline bool fail_rename = false;
  // Called at the start of flush, when the new bytes have been written but the replacement has not
  // yet taken the old file's place.
  static inline std::function<void()> while_writing;

  // Call this straight after the write under test. A switch left on would also hit the later
  // writes of the same binary.
  static void clear() {
    fail_write_after = -1;
    fail_flush = fail_create = fail_rename = false;
    while_writing = nullptr;
  }

  // Passes each call on to the real file in inner; only write and flush can be made to fail.
  struct file_wrapper : file {
    file_ptr inner;
    long written = 0;
    size_t read(void* b, size_t n, abort_callback& a) override { return inner->read(b, n, a); }
    void write(const void* b, size_t n, abort_callback& a) override {
      // With a limit of 40, 30 bytes written and 20 more to come, 50 is over the limit: 10 bytes
      // still go through and then the call throws. Ending exactly on the limit is no failure.
      if (fail_write_after >= 0 && written + long(n) > fail_write_after) {
        inner->write(b, size_t(fail_write_after - written), a);
        // The count now stands at the limit, so a further non-empty write adds nothing and throws
        // again.
        written = fail_write_after;
        throw exception_io("No space left on device");
      }
      inner->write(b, n, a);
      written += long(n);
    }
    void seek_ex(int64_t o, t_seek_mode m, abort_callback& a) override { inner->seek_ex(o, m, a); }
    uint64_t get_position(abort_callback& a) override { return inner->get_position(a); }
    uint64_t get_size(abort_callback& a) override { return inner->get_size(a); }
    t_filetimestamp get_timestamp(abort_callback& a) override { return inner->get_timestamp(a); }
    void reopen(abort_callback& a) override { inner->reopen(a); }
    void truncate(abort_callback& a) override { inner->truncate(a); }
    void flush(abort_callback& a) override {
      // The hook runs before the flush failure is tested, so both can be used in one write.
      if (while_writing) while_writing();
      if (fail_flush) throw exception_io("flush: Input/output error");
      inner->flush(a);
    }
  };

  void open_replacement(file_ptr& out, std::string& temp, const char* path,
                        abort_callback& abort) override {
    // Thrown before the real call, so no temporary file exists yet in this case.
    if (fail_create) throw exception_io_denied("No permission to create files in the file's folder");
    auto* w = new service_impl_t<file_wrapper>();
    // out owns the wrapper before the real open runs, so the wrapper is released even if that open
    // throws. w stays usable because out holds it.
    out = file_ptr(w);
    posix_filesystem::open_replacement(w->inner, temp, path, abort);
  }
  void move_replace(const char* from, const char* to, abort_callback& abort) override {
    // Thrown before the real rename: the old file is still in place and the finished replacement
    // lies beside it, which the caller has to remove.
    if (fail_rename) throw exception_io("rename: Device or resource busy");
    posix_filesystem::move_replace(from, to, abort);
  }
};
service_factory_single_t<faulty_filesystem> g_faulty_filesystem;

// Reads through the standard library and not through the file system above, so the switches cannot
// affect it. Binary mode and stream buffer iterators keep each byte, blanks and line ends
// included. A file that cannot be opened gives an empty vector.
std::vector<uint8_t> bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

PsfFile gsf(Tags tags) {
  PsfFile f;
  // A reserved area that is not empty lets the byte comparisons show that a rewrite carries it
  // over.
  f.reserved = {1, 2, 3};
  // The four bytes are the little-endian ARM word 0xEAFFFFFE, a branch to itself.
  f.program = testing_support::gsfProgram(0x08000000, 0x08000000, {0xFE, 0xFF, 0xFF, 0xEA});
  f.tags = std::move(tags);
  return f;
}

// What the host does to write information: open for writing, set, commit. "" on success.
std::string write_info(const fs::path& path, const file_info& info, uint32_t track = 0) {
  entry_t entry;
  abort_callback_dummy abort;
  try {
    // Declared inside the try block, so the writer is released before this function returns, on
    // success as on an exception. The tests can then look at the file and its folder with no
    // writer still holding them.
    service_ptr_t<input_info_writer> writer;
    entry.open_for_info_write(writer, file_ptr(), path.c_str(), abort);
    writer->set_info(track, info, abort);
    writer->commit(abort);
    return "";
  } catch (const std::exception& e) {
    // The message is the result, so tests can compare it with the exact error text they expect.
    return e.what();
  }
}

// Catches nothing: a file that cannot be read ends the calling test with an exception. The
// information comes from track 0.
file_info read_info(const fs::path& path) {
  entry_t entry;
  abort_callback_dummy abort;
  service_ptr_t<input_info_reader> reader;
  entry.open_for_info_read(reader, file_ptr(), path.c_str(), abort);
  file_info info;
  reader->get_info(0, info, abort);
  return info;
}

// The file's bytes up to its tag area.
std::vector<uint8_t> head_of(const PsfFile& f) {
  // Builds the same file again without tags. The reserved area and the program stay as given, so
  // the result is what a rewrite must leave untouched.
  PsfFile bare = f;
  bare.tags.clear();
  return testing_support::buildPsf(bare);
}

// Two artists exercise the joining of values, and the times are in milliseconds: 150000 is written
// as 2:30 and 10000 as 10.
file_info worked_example() {
  file_info info;
  info.meta_add("artist", "A");
  info.meta_add("artist", "B");
  info.meta_add("title", "X");
  info.info_set("_lib", "a.gsflib");
  info.info_set_int("gsf_length", 150000);
  info.info_set_int("gsf_fade", 10000);
  return info;
}

TEST(TagWriter, WorkedExampleIsWrittenByteForByteAndTwiceIsTheSame) {
  TempDir dir;
  // The old tags are far longer than the new ones, so any old bytes left behind the new end would
  // show in the comparison.
  PsfFile f = gsf({{"title", "old"}, {"comment", std::string(300, 'c')}});
  auto path = testing_support::writePsf(dir / "t.minigsf", f);
  ASSERT_EQ(write_info(path, worked_example()), "");
  std::vector<uint8_t> expected = head_of(f);
  // The _ entry comes first, then the metadata, then length and fade. Line feeds stand between the
  // lines, with none after the last entry.
  std::string text = "[TAG]utf8=1\n_lib=a.gsflib\nartist=A; B\ntitle=X\nlength=2:30\nfade=10";
  expected.insert(expected.end(), text.begin(), text.end());
  EXPECT_EQ(bytes_of(path), expected);

  // Saves what was just read, so a difference between reader and writer would change the bytes
  // here.
  ASSERT_EQ(write_info(path, read_info(path)), "");
  EXPECT_EQ(bytes_of(path), expected);
  ASSERT_EQ(write_info(path, worked_example()), "");
  EXPECT_EQ(bytes_of(path), expected);
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Each case fills an empty file_info and compares only the generated text; no file is touched.
// Empty entries mean that nothing but the header line is left, with its line feed.
TEST(TagWriter, EntryGroupsNamesAndLines) {
  struct Case {
    const char* what;
    std::function<void(file_info&)> fill;
    const char* entries;  // after the header line
  } cases[] = {
      {"album is game; date of digits is year",
       [](file_info& i) {
         i.meta_add("Album", "G");
         i.meta_add("date", "1999");
       },
       "game=G\nyear=1999"},
      {"other dates keep their name", [](file_info& i) { i.meta_add("DATE", "1999-05-01"); },
       "DATE=1999-05-01"},
      {"CR LF splits a value into entries",
       [](file_info& i) { i.meta_add("comment", "one\r\ntwo\r\n"); }, "comment=one\ncomment=two"},
      {"a lone LF or CR cannot hide a tag inside a value",
       [](file_info& i) { i.meta_add("comment", "a\nlength=9\rb"); },
       "comment=a\ncomment=length=9\ncomment=b"},
      {"only the first value of a single-value field",
       [](file_info& i) {
         // title keeps T1 alone, while genre is a multi-value field whose values are joined with a
         // semicolon and a blank.
         i.meta_add("title", "T1");
         i.meta_add("title", "T2");
         i.meta_add("genre", "Rock");
         i.meta_add("genre", "Pop");
       },
       "title=T1\ngenre=Rock; Pop"},
      {"an empty value is not written: it would not read back",
       [](file_info& i) { i.meta_add("title", ""); }, ""},
      {"metadata length, fade and _ names are never written",
       [](file_info& i) {
         // The length and fade lines come from gsf_length and gsf_fade, and the _ entries from the
         // technical information, so metadata must not supply them. A name holding = could not be
         // told from its value in a name=value line.
         i.meta_add("LENGTH", "1:00");
         i.meta_add("fade", "5");
         i.meta_add("_lib", "x");
         i.meta_add("a=b", "c");
       },
       ""},
      {"fade only with a length", [](file_info& i) { i.info_set_int("gsf_fade", 5000); }, ""},
      {"a length that is no play time is not written",
       [](file_info& i) {
         // -5 is refused as a length, and the fade of 5000 goes with it, since a fade is written
         // only beside a length.
         i.info_set("gsf_length", "-5");
         i.info_set_int("gsf_fade", 5000);
       },
       ""},
      {"length, fade, then ReplayGain in fixed order",
       [](file_info& i) {
         // The album gain is set before the track values, yet the track lines come out first.
         // Gains get a sign and two decimals, peaks six decimals. The album peak is not set and
         // gives no line.
         replaygain_info rg;
         rg.album_gain = -1.5f;
         rg.track_peak = 0.5f;
         rg.track_gain = 2.0f;
         i.set_replaygain(rg);
         // 3723000 ms are 3723 s, that is 3600 + 2 * 60 + 3, written as 1:02:03. A fade of 0
         // beside a length is a real value and is written.
         i.info_set_int("gsf_length", 3723000);
         i.info_set_int("gsf_fade", 0);
         // Of the technical information, a _ name such as this one goes ahead of the length, while
         // samplerate is not tag data and is left out.
         i.info_set("_refresh", "3");
         i.info_set("samplerate", "44100");
       },
       "_refresh=3\nlength=1:02:03\nfade=0\nreplaygain_track_gain=+2.00 dB\n"
       "replaygain_track_peak=0.500000\nreplaygain_album_gain=-1.50 dB"},
  };
  for (const auto& c : cases) {
    file_info info;
    c.fill(info);
    EXPECT_EQ(gsf_tag_text(info), std::string("[TAG]utf8=1\n") + c.entries) << c.what;
  }
}

// Values the tag text cannot hold as they are. Each is written the way the reader will read
// it, so the file reads back to exactly what was written and saving what was read changes
// nothing (a run of trailing semicolons used to lose one per save).
TEST(TagWriter, AwkwardValuesReadBackAsWrittenAndASecondSaveChangesNothing) {
  // Each case is checked twice: for the text it gives, and through a real file that is written,
  // read and written again.
  struct Case {
    const char* what;
    std::function<void(file_info&)> fill;
    const char* entries;          // after the header line
    const char* field = nullptr;  // a field read back, with its values joined by "|"
    const char* values = nullptr;
  } cases[] = {
      {"blanks at the ends of names and values",
       [](file_info& i) { i.meta_add(" title\t", "  My Song \x01"); }, "title=My Song", "title",
       "My Song"},
      {"empty and blank lines inside a value",
       [](file_info& i) { i.meta_add("comment", "\r\none\n\n \t\r\ntwo \r"); },
       "comment=one\ncomment=two", "comment", "one\ntwo"},
      {"a value of blanks only", [](file_info& i) { i.meta_add("title", " \r\n "); }, ""},
      {"trailing semicolons of a multi-value field",
       [](file_info& i) { i.meta_add("artist", "A;;; ;"); }, "artist=A", "artist", "A"},
      {"semicolons elsewhere stay",
       [](file_info& i) {
         // The pieces join to A;; ;B. The first semicolon followed by a blank is the second one,
         // so the split gives back A; and ;B. title is a single-value field and keeps its trailing
         // semicolons.
         i.meta_add("genre", "A;");
         i.meta_add("genre", ";B");
         i.meta_add("title", "T;;");
       },
       "genre=A;; ;B\ntitle=T;;", "genre", "A;|;B"},
      {"empty pieces: inner ones stay, a last one goes",
       [](file_info& i) {
         // The four values join to A; ; B; and a blank. Trailing blanks and semicolons are cut
         // from a multi-value line, which drops the last empty piece; the inner one survives
         // between its two separators.
         i.meta_add("artist", "A");
         i.meta_add("artist", "");
         i.meta_add("artist", "B");
         i.meta_add("artist", "");
       },
       "artist=A; ; B", "artist", "A||B"},
      {"blanks at the ends of the joined pieces",
       [](file_info& i) {
         // Only the ends of the whole line are trimmed. The blank after A and the one before B lie
         // inside it and come back as part of the values.
         i.meta_add("composer", " A ");
         i.meta_add("composer", " B ");
       },
       "composer=A ;  B", "composer", "A | B"},
      {"a piece holding \"; \" reads as two",
       [](file_info& i) { i.meta_add("genre", "Rock; Pop"); }, "genre=Rock; Pop", "genre",
       "Rock|Pop"},
      {"a line break inside a piece",
       [](file_info& i) {
         // The values are joined first and split into lines afterwards: Rock; Pop ; loses its
         // tail, and Jazz gets a genre line of its own. On reading, the lines are put together
         // with a line feed before the split into values.
         i.meta_add("genre", "Rock");
         i.meta_add("genre", "Pop ;\r\nJazz");
       },
       "genre=Rock; Pop\ngenre=Jazz", "genre", "Rock|Pop\nJazz"},
      {"a date or year is tested for digits as it reads back",
       [](file_info& i) {
         // The blanks go before the digit test, so 1999 counts as a year. spring is no number and
         // moves to date. Both names read back as values of one date field.
         i.meta_add("date", " 1999 ");
         i.meta_add("Year", "spring");
         i.meta_add("title", "t");
       },
       "year=1999\ndate=spring\ntitle=t", "date", "1999|spring"},
      {"a year of other text is written as a date",
       [](file_info& i) { i.meta_add("Year", "spring"); }, "date=spring", "date", "spring"},
      {"names that read back as one field: the first wins",
       [](file_info& i) {
         // The blank at the end of the first name is trimmed, which makes both names title; as a
         // single-value field it keeps 1.
         i.meta_add("title ", "1");
         i.meta_add("title", "2");
       },
       "title=1", "title", "1"},
      {"album and game both written, where the first stands, read back as one album",
       [](file_info& i) {
         // The album values move up to where game stands, ahead of title, because the reader
         // collects all three lines in one field.
         i.meta_add("game", "G");
         i.meta_add("title", "T");
         i.meta_add("album", "A");
         i.meta_add("album", "A2");
       },
       "game=G\ngame=A\ngame=A2\ntitle=T", "album", "G\nA\nA2"},
      {"date and year both written, grouped by the name each line reads back under",
       [](file_info& i) {
         // Each line is judged by itself, not each value: 2001 leaves Date for year, and soon
         // leaves year for Date. Lines of one name are then kept together, so the order of the
         // groups matches what the reader gives back.
         i.meta_add("Date", "1999-05-01\r\n2001");
         i.meta_add("year", "2000");
         i.meta_add("year", "soon");
       },
       "Date=1999-05-01\nDate=soon\nyear=2001\nyear=2000", "date", "1999-05-01\nsoon|2001\n2000"},
      {"a first year names the date field as the reader will",
       [](file_info& i) {
         // The year comes first and reads back as a field named date. The later DATE joins that
         // field and takes its spelling, otherwise a second save would change the line.
         i.meta_add("year", "2000");
         i.meta_add("DATE", "May");
       },
       "year=2000\ndate=May", "date", "2000|May"},
      {"names the reader keeps for itself",
       [](file_info& i) {
         // Names are trimmed and compared without regard to case before they are tested, so the
         // leading blank does not let _lib through as metadata. In the technical information _foo
         // is dropped, the _lib value is trimmed and cut to its first line, and _LIB counts as a
         // repeat of _lib.
         i.meta_add(" _lib", "x.gsflib");
         i.meta_add("UTF8", "0");
         i.meta_add("replaygain_fudge", "1");
         i.info_set("_foo", "1");
         i.info_set("_lib ", " a.gsflib \nb");
         i.info_set("_LIB", "c.gsflib");
       },
       "_lib=a.gsflib"},
      {"ReplayGain fields join the record, which wins",
       [](file_info& i) {
         // The text -3 dB is parsed and written in the normal form -3.00 dB. For the album peak
         // both sources have a value, and 0.25 from the record beats 0.5 from the field.
         i.meta_add("replaygain_track_gain", "-3 dB");
         i.meta_add("REPLAYGAIN_ALBUM_PEAK", "0.5");
         replaygain_info rg;
         rg.album_peak = 0.25f;
         i.set_replaygain(rg);
       },
       "replaygain_track_gain=-3.00 dB\nreplaygain_album_peak=0.250000"},
      {"ReplayGain values that would not read back",
       [](file_info& i) {
         // None of the four gives a line: not a number, a gain of -2000 dB, a negative peak and an
         // infinite peak are all left out, where a line would be lost on the next read.
         replaygain_info rg;
         rg.track_gain = std::numeric_limits<float>::quiet_NaN();
         rg.album_gain = -2000.0f;
         rg.track_peak = -0.5f;
         rg.album_peak = std::numeric_limits<float>::infinity();
         i.set_replaygain(rg);
       },
       ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    file_info info;
    c.fill(info);
    EXPECT_EQ(gsf_tag_text(info), std::string("[TAG]utf8=1\n") + c.entries) << c.what;
    // Starts each case from a file without tags, so nothing from the case before can be read back.
    auto path = testing_support::writePsf(dir / "t.gsf", gsf({}));
    ASSERT_EQ(write_info(path, info), "") << c.what;
    const auto first = bytes_of(path);
    const file_info back = read_info(path);
    if (c.field) {
      std::string values;
      // The bar marks the border between values, which keeps two values apart from one value
      // holding a line feed.
      for (size_t v = 0; v < back.meta_get_value_count(c.field); ++v)
        values += (v ? "|" : "") + std::string(back.meta_get(c.field, v));
      EXPECT_EQ(values, c.values) << c.what;
    }
    // Compares the text made from the read-back information, and the lines below do the same for
    // the bytes on disk. Together they show that a second save changes nothing.
    EXPECT_EQ(gsf_tag_text(back), gsf_tag_text(info)) << c.what;
    ASSERT_EQ(write_info(path, back), "") << c.what;
    EXPECT_EQ(bytes_of(path), first) << c.what;
  }
}

TEST(TagWriter, WrittenTagsReadBackAsTheSameInformation) {
  TempDir dir;
  auto path = testing_support::writePsf(dir / "t.gsf", gsf({}));
  file_info info = worked_example();
  info.meta_add("album", "Ālbum");
  // Written as two comment lines, so the CR LF comes back as a plain line feed.
  info.meta_add("comment", "one\r\ntwo");
  replaygain_info rg;
  rg.track_gain = -6.5f;
  info.set_replaygain(rg);
  ASSERT_EQ(write_info(path, info), "");
  file_info back = read_info(path);
  EXPECT_STREQ(back.meta_get("album", 0), "Ālbum");
  EXPECT_STREQ(back.meta_get("comment", 0), "one\ntwo");
  EXPECT_EQ(back.meta_get_value_count("artist"), 2u);
  EXPECT_STREQ(back.info_get("gsf_length"), "150000");
  EXPECT_STREQ(back.info_get("gsf_fade"), "10000");
  EXPECT_STREQ(back.info_get("_lib"), "a.gsflib");
  EXPECT_FLOAT_EQ(back.get_replaygain().track_gain, -6.5f);
  // The total is play time plus fade: 150000 ms + 10000 ms = 160 s.
  EXPECT_DOUBLE_EQ(back.get_length(), 160.0);
}

// Each case must leave the file exactly as it was and nothing beside it.
TEST(TagWriter, FailedOrRefusedWritesLeaveTheFileAsItWas) {
  // arrange may be null when the file itself is the reason for the refusal. A null error stands
  // for the read-only case, where either of two messages is accepted.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> arrange;
    const char* error;
    PsfFile file = gsf({{"title", "kept"}, {"length", "1:00"}});
  };
  PsfFile other = gsf({{"title", "x"}});
  other.version = 0x21;
  PsfFile short_program = gsf({{"title", "x"}});
  // The header announces 5000 program bytes, far more than the file holds.
  short_program.programSizeField = 5000;
  // The two write limits, 40 and 70 bytes, are both below the full size of the new file, so each
  // of them stops the write partway.
  std::vector<Case> cases = {
      {"disk full while writing", [](auto&) { faulty_filesystem::fail_write_after = 40; },
       "No space left on device"},
      {"disk full at the tags", [](auto&) { faulty_filesystem::fail_write_after = 70; },
       "No space left on device"},
      {"flush fails", [](auto&) { faulty_filesystem::fail_flush = true; },
       "flush: Input/output error"},
      {"folder not writable", [](auto&) { faulty_filesystem::fail_create = true; },
       "No permission to create files in the file's folder"},
      {"rename fails", [](auto&) { faulty_filesystem::fail_rename = true; },
       "rename: Device or resource busy"},
      {"read-only file", [](const fs::path& p) { fs::permissions(p, fs::perms::owner_read); },
       nullptr},
      {"several hard links", [](const fs::path& p) { fs::create_hard_link(p, p.string() + ".2"); },
       "The file has several hard links; replacing it would separate them"},
      {"another version", nullptr, "Not a GSF file", other},
      {"program area longer than the file", nullptr, "Unsupported format or corrupted file",
       short_program},
  };
  for (auto& c : cases) {
    TempDir dir;
    auto path = testing_support::writePsf(dir / "t.gsf", c.file);
    // Runs before the bytes and the folder entries are recorded, so the extra hard link counts as
    // part of the starting state and not as something left behind.
    if (c.arrange) c.arrange(path);
    const auto before = bytes_of(path);
    const auto entries = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
    std::string error = write_info(path, worked_example());
    // Comes before the checks, so the next case starts with the switches off whatever the checks
    // find.
    faulty_filesystem::clear();
    if (c.error) {
      EXPECT_EQ(error, c.error) << c.what;
    } else {
      // Refused by the open for writing, or (for root) by the replacement.
      EXPECT_TRUE(error == "Access denied" || error == "Read-only file") << c.what << ": " << error;
    }
    EXPECT_EQ(bytes_of(path), before) << c.what;
    // The same number of entries as before means that the temporary file was removed after the
    // failure.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), entries)
        << c.what;
  }
}

TEST(TagWriter, AFileThatChangesMeanwhileIsNotOverwritten) {
  TempDir dir;
  auto path = testing_support::writePsf(dir / "t.gsf", gsf({{"title", "x"}}));
  // Appends directly with the standard library, as another program would, while the replacement is
  // complete but not yet in place. The leading line feed puts the new title on a line of its own.
  faulty_filesystem::while_writing = [&] {
    std::ofstream(path, std::ios::app) << "\ntitle=someone else";
  };
  std::string error = write_info(path, worked_example());
  // Also drops the lambda, which refers to the local path and must not outlive this test.
  faulty_filesystem::clear();
  EXPECT_EQ(error, "The file changed while its tags were being written");
  // The other program's entry is still there: two title lines read back as one value with a line
  // feed between them.
  EXPECT_STREQ(read_info(path).meta_get("title", 0), "x\nsomeone else");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(TagWriter, PermissionsAndLinksAreKept) {
  TempDir dir;
  auto path = testing_support::writePsf(dir / "t.gsf", gsf({}));
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The link target is relative, so it is resolved inside the temporary folder.
  fs::create_symlink("t.gsf", dir / "link.gsf");
  ASSERT_EQ(write_info(dir / "link.gsf", worked_example()), "");
  // Renaming the new file onto the link's own path would turn the link into a regular file. The
  // writer has to replace the file the link points to.
  EXPECT_TRUE(fs::is_symlink(dir / "link.gsf"));
  // The replacement is a new file, so it has these permissions only if they are copied from the
  // old one.
  EXPECT_EQ(fs::status(path).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_STREQ(read_info(path).info_get("gsf_length"), "150000");
}

TEST(TagWriter, OneWriterWritesTwiceOverItsOwnNewFile) {
  TempDir dir;
  auto path = testing_support::writePsf(dir / "t.gsf", gsf({{"title", "x"}}));
  entry_t entry;
  abort_callback_dummy abort;
  service_ptr_t<input_info_writer> writer;
  entry.open_for_info_write(writer, file_ptr(), path.c_str(), abort);
  file_info first = worked_example();
  writer->set_info(0, first, abort);
  first.meta_set("title", "second");
  // The same writer is used again without a new open, so its check for outside changes must accept
  // the state its own first call left behind.
  writer->set_info(0, first, abort);
  writer->commit(abort);
  file_info seen;
  // Asks the writer itself, which must report the latest information and not what it read when it
  // was opened.
  writer->get_info(0, seen, abort);
  EXPECT_STREQ(seen.meta_get("title", 0), "second");
  // Lets go of the writer first, so that the last check reads the file by a fresh open.
  writer.release();
  EXPECT_STREQ(read_info(path).meta_get("title", 0), "second");
}

TEST(TagWriter, OtherTracksAndDirectoriesAreRefused) {
  TempDir dir;
  auto path = testing_support::writePsf(dir / "t.gsf", gsf({{"title", "x"}}));
  auto before = bytes_of(path);
  // The file has only track 0, so track 1 is refused and the bytes stay the same.
  EXPECT_EQ(write_info(path, worked_example(), 1), "Unsupported format or corrupted file");
  EXPECT_EQ(bytes_of(path), before);
  EXPECT_EQ(write_info(dir.path(), worked_example()), "Is a directory");
  // Three bytes hold the signature but not the version byte that should follow it.
  testing_support::writeBytes(dir / "x.gsf", {'P', 'S', 'F'});
  EXPECT_EQ(write_info(dir / "x.gsf", worked_example()), "Not a GSF file");
}

}  // namespace
