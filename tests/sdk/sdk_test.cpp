// The stand-in host SDK: text helpers, track information, configuration records, services,
// files and the input adaptors.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "sdk/foobar2000.h"
#include "tests/support/psf_builder.h"

namespace {

// Drives the host SDK one part at a time, mostly through direct calls with small tables of inputs
// and expected results. Configuration variables and services are looked up through global
// registration, so the test objects for them live at file scope. Object lifetime is watched with
// static counters that constructors raise and destructors lower. The file tests work on a real
// temporary directory, and the input adaptors are driven with a toy input class that records what
// it is given.
TEST(StricmpUtf8, FoldsCaseOfLatinGreekAndCyrillic) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"Game", "gAME", true},     {"ÄÖÜ", "äöü", true},   {"ΣΟΦΙΑ", "σοφια", true},
      {"ПРИВЕТ", "привет", true}, {"abc", "abd", false},  {"abc", "ab", false},
      {"", "", true},             {"\xff", "\xfe", false}, {"\xc3", "\xc3", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stricmp_utf8(c.a, c.b) == 0, c.equal) << c.a << " vs " << c.b;
  }
  EXPECT_LT(stricmp_utf8("ab", "abc"), 0);
  EXPECT_GT(stricmp_utf8("abc", "ab"), 0);
  // The second argument is the prefix to look for. A text shorter than the prefix does not match,
  // and an empty prefix matches anything.
  EXPECT_EQ(stricmp_utf8_partial("REPLAYGAIN_track_gain", "replaygain_"), 0);
  EXPECT_NE(stricmp_utf8_partial("replay", "replaygain_"), 0);
  EXPECT_EQ(stricmp_utf8_partial("anything", ""), 0);
}

TEST(FileInfo, MetaValuesJoinFieldsWithoutRegardToCase) {
  file_info info;
  info.meta_add("Album", "X");
  // The name differs only in case, so this adds a second value to the "Album" field and the first
  // spelling stays. Together with "artist" that makes two fields, not three.
  info.meta_add("album", "Y");
  info.meta_add("artist", "A");
  ASSERT_EQ(info.meta_get_count(), 2u);
  EXPECT_STREQ(info.meta_enum_name(0), "Album");
  EXPECT_EQ(info.meta_get_value_count("ALBUM"), 2u);
  EXPECT_STREQ(info.meta_get("album", 1), "Y");
  EXPECT_EQ(info.meta_get("album", 2), nullptr);
  // Both numbers are indexes, first the field and then the value within it, so only "X" is
  // replaced.
  info.meta_modify_value(0, 0, "Z");
  EXPECT_STREQ(info.meta_get("album", 0), "Z");
  // Unlike meta_add, this drops all earlier values and leaves a single one.
  info.meta_set("ALBUM", "only");
  EXPECT_EQ(info.meta_get_value_count("album"), 1u);
  info.meta_remove_field("Artist");
  EXPECT_EQ(info.meta_find("artist"), file_info::npos);

  info.info_set("gsf_length", "1");
  info.info_set_int("GSF_LENGTH", 60000);
  // 1 << 40 does not fit in 32 bits, so this shows that the number is stored and printed at its
  // full 64-bit width.
  info.info_set_int("big", int64_t(1) << 40);
  EXPECT_EQ(info.info_get_count(), 2u);
  EXPECT_STREQ(info.info_get("gsf_length"), "60000");
  EXPECT_STREQ(info.info_get("big"), "1099511627776");
  EXPECT_TRUE(info.info_remove("big"));
  // The second removal finds nothing and says so by its result, not by an exception.
  EXPECT_FALSE(info.info_remove("big"));
  EXPECT_EQ(info.info_get("big"), nullptr);

  info.set_length(65.0);
  file_info copy;
  copy = info;
  EXPECT_EQ(copy.get_length(), 65.0);
  EXPECT_STREQ(copy.meta_get("album", 0), "only");
}

TEST(ReplayGain, ParsesAndFormatsTheFourValues) {
  struct Case {
    const char* name;
    const char* value;
    bool accepted;
    float replaygain_info::*field;
    float expected;
  } cases[] = {
      {"replaygain_track_gain", "-6.5 dB", true, &replaygain_info::track_gain, -6.5f},
      {"REPLAYGAIN_ALBUM_GAIN", "+2.25dB", true, &replaygain_info::album_gain, 2.25f},
      {"replaygain_track_peak", "0.98", true, &replaygain_info::track_peak, 0.98f},
      {"replaygain_album_peak", " 1.5 ", true, &replaygain_info::album_peak, 1.5f},
      {"replaygain_track_gain", "loud", false, &replaygain_info::track_gain,
       replaygain_info::gain_invalid},
      {"replaygain_track_peak", "-1", false, &replaygain_info::track_peak,
       replaygain_info::peak_invalid},
      {"replaygain_track_gain", "3 dB junk", false, &replaygain_info::track_gain,
       replaygain_info::gain_invalid},
      {"replaygain_track_gain", "nan", false, &replaygain_info::track_gain,
       replaygain_info::gain_invalid},
      {"replaygain_other", "1", false, &replaygain_info::track_gain,
       replaygain_info::gain_invalid},
  };
  // Each row starts with a fresh object, so a refused value must leave the field at its invalid
  // marker. The pointer to member lets one loop check whichever of the four fields the row is
  // about.
  for (const auto& c : cases) {
    replaygain_info rg;
    EXPECT_EQ(rg.set_from_meta(c.name, c.value), c.accepted) << c.name << "=" << c.value;
    EXPECT_FLOAT_EQ(rg.*c.field, c.expected) << c.name << "=" << c.value;
  }
  EXPECT_EQ(replaygain_info::format_gain(-6.5f), "-6.50 dB");
  EXPECT_EQ(replaygain_info::format_gain(replaygain_info::gain_invalid), "");
  EXPECT_EQ(replaygain_info::format_peak(0.5f), "0.500000");
  // The largest values are written whole and read back as themselves.
  const float big = std::numeric_limits<float>::max();
  replaygain_info rg;
  ASSERT_TRUE(rg.set_from_meta("replaygain_track_gain", replaygain_info::format_gain(big).c_str()));
  ASSERT_TRUE(rg.set_from_meta("replaygain_track_peak", replaygain_info::format_peak(big).c_str()));
  EXPECT_EQ(rg.track_gain, big);
  EXPECT_EQ(rg.track_peak, big);
  // The largest float has 39 digits before the point. Sign, 39 digits, point and two decimals make
  // 1 + 39 + 1 + 2 = 43 characters, so the unit starts at index 43. A fixed buffer meant for
  // ordinary gains would cut this short.
  EXPECT_EQ(replaygain_info::format_gain(-big).substr(0, 5), "-3402");
  EXPECT_EQ(replaygain_info::format_gain(-big).substr(43), " dB");
}

// Appends each write to one vector, so a record that arrives in several pieces can still be
// compared as a whole.
struct Collect : stream_writer {
  std::vector<uint8_t> bytes;
  void write(const void* data, size_t n) override {
    auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + n);
  }
};

constexpr GUID kGuidA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kGuidB = {0x44444444, 0x5555, 0x6666, {8, 7, 6, 5, 4, 3, 2, 1}};
// Nothing passes these variables to config_write_all or config_read_all; they are found through
// global registration and told apart by GUID, so the two GUIDs must differ.
cfg_int_t<int> cfg_test_a(kGuidA, 7);
cfg_int_t<int> cfg_test_b(kGuidB, -3);

// Builds one stored record by hand: 16 GUID bytes, a 4-byte little-endian data size, then the
// data. A 4-byte value therefore takes 24 bytes.
std::vector<uint8_t> record(const GUID& guid, std::vector<uint8_t> data) {
  std::vector<uint8_t> out(16);
  guid_to_bytes(guid, out.data());
  uint32_t n = static_cast<uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

TEST(ConfigRecords, RoundTripAndRefuseWrongSizes) {
  // Four different bytes make a wrong byte order visible, and the negative value below checks that
  // the sign survives.
  cfg_test_a = 0x01020304;
  cfg_test_b = -2;
  Collect out;
  cfg_var::config_write_all(out);
  // Our two variables are in there as GUID, size 4, little-endian value.
  auto a = record(kGuidA, {4, 3, 2, 1});
  // Searches instead of comparing the whole output, because other registered variables may write
  // records around this one.
  EXPECT_NE(std::search(out.bytes.begin(), out.bytes.end(), a.begin(), a.end()), out.bytes.end());

  // Cleared first, so the values checked below can only come from the stored records.
  cfg_test_a = 0;
  cfg_test_b = 0;
  cfg_var::config_read_all(out.bytes.data(), out.bytes.size());
  EXPECT_EQ(cfg_test_a, 0x01020304);
  EXPECT_EQ(cfg_test_b, -2);

  // Wrong sizes keep the value; unknown GUIDs are skipped; a cut record ends the reading.
  cfg_test_a = 7;
  cfg_test_b = -3;
  std::vector<uint8_t> data;
  // The reader must step over each refused record by its stated size to reach the next one. Sizes
  // 2 and 5 are refused for the first variable and the unknown GUID is skipped, yet the good
  // record behind them still sets the second variable to 5.
  for (auto part : {record(kGuidA, {9, 9}), record(GUID{}, {1, 2, 3, 4}),
                    record(kGuidA, {9, 9, 9, 9, 9}), record(kGuidB, {5, 0, 0, 0}),
                    record(kGuidA, {1, 0, 0, 0})}) {
    data.insert(data.end(), part.begin(), part.end());
  }
  // Takes one byte off the last record, which then claims 4 bytes and has 3. Its value 1 must not
  // be applied, so the first variable keeps 7.
  data.resize(data.size() - 1);
  cfg_var::config_read_all(data.data(), data.size());
  EXPECT_EQ(cfg_test_a, 7);
  EXPECT_EQ(cfg_test_b, 5);
}

TEST(ConfigRecords, WindowPlacementIsAFixedSizeBlock) {
  cfg_window_placement placement(GUID{0x77, 1, 2, {3}});
  EXPECT_FALSE(placement.is_valid());
  EXPECT_EQ(placement.get_data().size(), 44u);
  // One byte short and exactly right: 43 bytes are refused and leave the placement invalid, 44 are
  // accepted and come back unchanged.
  std::vector<uint8_t> short_data(43, 1), data(44, 2);
  placement.set_data(short_data.data(), short_data.size());
  EXPECT_FALSE(placement.is_valid());
  placement.set_data(data.data(), data.size());
  EXPECT_TRUE(placement.is_valid());
  EXPECT_EQ(placement.get_data(), data);
}

TEST(Guid, StoredFormIsLittleEndianFields) {
  uint8_t bytes[16];
  guid_to_bytes(kGuidA, bytes);
  // Fields of 4, 2 and 2 bytes come first, followed by eight bytes kept in their own order, 16 in
  // all.
  const uint8_t expected[16] = {0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33,
                                1,    2,    3,    4,    5,    6,    7,    8};
  EXPECT_EQ(std::memcmp(bytes, expected, 16), 0);
  EXPECT_EQ(guid_from_bytes(bytes), kGuidA);
}

// Counts its living instances, so a test can see exactly when the last reference destroys an
// object.
struct Counted : service_base {
  static inline int alive = 0;
  Counted() { ++alive; }
  ~Counted() { --alive; }
  static constexpr GUID class_guid = {0xabcdef01, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  virtual int value() { return 42; }
};

service_factory_single_t<Counted> g_counted_factory;

TEST(Services, ReferenceCountingAndFactoryLookup) {
  // A baseline rather than 0, since the instance held by the global factory can be included in the
  // count.
  int before = Counted::alive;
  {
    service_ptr_t<Counted> a = fb2k_service_new<Counted>();
    EXPECT_EQ(Counted::alive, before + 1);
    service_ptr_t<Counted> b = a;
    // b still holds the object, so dropping a must not destroy it.
    a.release();
    EXPECT_EQ(Counted::alive, before + 1);
    service_ptr_t<service_base> c(b);
    // Overwriting b drops its reference. The object now lives only through c, which points to the
    // base class, and dies at the end of the block.
    b = service_ptr_t<Counted>();
    EXPECT_EQ(Counted::alive, before + 1);
  }
  EXPECT_EQ(Counted::alive, before);

  auto found = service_find_first<Counted>();
  ASSERT_TRUE(found);
  // The lookup hands out the factory's own single instance, not a new object.
  EXPECT_EQ(found.get_ptr(), &g_counted_factory.get_static_instance());
  EXPECT_EQ(found->value(), 42);
  // With no factory for the class the result is an empty pointer, so callers must test it before
  // use.
  EXPECT_FALSE(service_find_first<console_receiver>());
}

TEST(PosixFiles, ReadSeekSizeReopenWriteTruncate) {
  testing_support::TempDir dir;
  testing_support::writeBytes(dir / "f", {1, 2, 3, 4, 5, 6, 7, 8});
  abort_callback_dummy abort;
  file_ptr f;
  filesystem::g_open(f, (dir / "f").c_str(), filesystem::open_mode_read, abort);
  uint8_t buf[16] = {};
  EXPECT_EQ(f->read(buf, 3, abort), 3u);
  EXPECT_EQ(f->get_position(abort), 3u);
  // Two bytes before the end of 8 is position 6, so asking for 16 bytes yields 2, the first of
  // them 7. A short read at the end is not an error.
  f->seek_ex(-2, file::seek_from_eof, abort);
  EXPECT_EQ(f->read(buf, 16, abort), 2u);
  EXPECT_EQ(buf[0], 7);
  EXPECT_EQ(f->get_size(abort), 8u);
  EXPECT_NE(f->get_timestamp(abort), filetimestamp_invalid);
  f->reopen(abort);
  EXPECT_EQ(f->get_position(abort), 0u);
  EXPECT_THROW(f->seek_ex(-1, file::seek_from_beginning, abort), exception_io);
  // read_object demands the full count: 9 bytes from an 8-byte file throw, where read would return
  // 8.
  EXPECT_THROW(f->read_object(buf, 9, abort), exception_io_data);

  file_ptr w;
  // This mode keeps the existing content. Cutting at position 4 and writing two bytes there gives
  // 6, which shows that truncate works from the current position and leaves it in place.
  filesystem::g_open(w, (dir / "f").c_str(), filesystem::open_mode_write_existing, abort);
  w->seek(4, abort);
  w->truncate(abort);
  w->write("xy", 2, abort);
  EXPECT_EQ(w->get_size(abort), 6u);

  file_ptr missing;
  EXPECT_THROW(filesystem::g_open(missing, (dir / "nope").c_str(), filesystem::open_mode_read,
                                  abort),
               exception_io_not_found);
  // A directory exists but is no readable file, so the open itself must fail and not some later
  // read.
  EXPECT_THROW(filesystem::g_open(missing, dir.path().c_str(), filesystem::open_mode_read, abort),
               exception_io);

  // The file is open and readable, so the exception can only come from the abort state, which read
  // has to check.
  abort_callback_impl aborted;
  aborted.abort();
  EXPECT_THROW(f->read(buf, 1, aborted), exception_aborted);
}

// A minimal input class to watch the adaptors.
struct ToyInput {
  static inline int alive = 0;
  // Makes open throw after the constructor has run, which is the case where an adaptor could leave
  // an object behind.
  static inline bool fail_open = false;
  ToyInput() { ++alive; }
  ~ToyInput() { --alive; }
  void open(file_ptr, const char* path, t_input_open_reason reason, abort_callback&) {
    if (fail_open) throw exception_io_data("Not a toy");
    info_.meta_add("path", path);
    // Stores the open reason as track information, so a test can see through the adaptor which
    // reason was passed.
    info_.info_set_int("reason", reason);
  }
  void get_info(file_info& out, abort_callback&) { out = info_; }
  t_filestats get_file_stats(abort_callback&) { return {}; }
  void decode_initialize(unsigned flags, abort_callback&) { flags_ = flags; }
  bool decode_run(audio_chunk&, abort_callback&) { return false; }
  void decode_seek(double, abort_callback&) {}
  bool decode_can_seek() { return true; }
  void retag(const file_info& info, abort_callback&) { info_ = info; }
  static bool g_is_our_content_type(const char*) { return false; }
  static bool g_is_our_path(const char*, const char* ext) { return stricmp_ascii(ext, "toy") == 0; }
  file_info info_;
  unsigned flags_ = 0;
};

TEST(InputAdaptors, OneTrackAndFailedOpensDestroyTheObject) {
  service_impl_single_t<input_entry_impl_t<input_wrapper_singletrack_t<ToyInput>>> entry;
  abort_callback_dummy abort;
  EXPECT_TRUE(entry.is_our_path("/x/a.TOY", "TOY"));
  EXPECT_FALSE(entry.is_our_content_type("audio/toy"));
  EXPECT_EQ(entry.get_flags(), 0u);
  // Filled beforehand, so the check below shows that the call empties the vector and does not just
  // leave it alone.
  std::vector<uint8_t> ext = {1, 2};
  entry.get_extended_data(file_ptr(), "a.toy", GUID{}, ext, abort);
  EXPECT_TRUE(ext.empty());

  {
    service_ptr_t<input_decoder> dec;
    entry.open_for_decoding(dec, file_ptr(), "a.toy", abort);
    EXPECT_EQ(ToyInput::alive, 1);
    EXPECT_EQ(dec->get_subsong_count(), 1u);
    EXPECT_EQ(dec->get_subsong(0), 0u);
    file_info info;
    dec->get_info(0, info, abort);
    EXPECT_STREQ(info.info_get("reason"), "1");
    // Written out as try and catch because the message text matters here too, and EXPECT_THROW
    // checks only the type.
    try {
      dec->get_info(1, info, abort);
      FAIL();
    } catch (const exception_io_data& e) {
      EXPECT_STREQ(e.what(), "Unsupported format or corrupted file");
    }
    // A single-track input has subsong 0 alone; any other index is refused before decoding starts.
    EXPECT_THROW(dec->initialize(1, 0, abort), exception_io_data);
    dec->initialize(0, input_flag_no_looping, abort);
    EXPECT_TRUE(dec->can_seek());
    double delta = 0;
    EXPECT_FALSE(dec->get_dynamic_info(info, delta));
    EXPECT_FALSE(dec->get_dynamic_info_track(info, delta));

    service_ptr_t<input_info_writer> writer;
    entry.open_for_info_write(writer, file_ptr(), "b.toy", abort);
    file_info changed;
    changed.meta_add("title", "T");
    // The bad index must be refused first; the valid call after it then shows that the writer is
    // still usable.
    EXPECT_THROW(writer->set_info(1, changed, abort), exception_io_data);
    writer->set_info(0, changed, abort);
    writer->commit(abort);
    writer->get_info(0, info, abort);
    EXPECT_STREQ(info.meta_get("title", 0), "T");
  }
  // Both the decoder and the writer went out of scope with the block, and each must have destroyed
  // its own input object.
  EXPECT_EQ(ToyInput::alive, 0);

  ToyInput::fail_open = true;
  service_ptr_t<input_info_reader> reader;
  EXPECT_THROW(entry.open_for_info_read(reader, file_ptr(), "c.toy", abort), exception_io_data);
  // After a failed open the caller's pointer stays empty, and the count below shows that the
  // half-opened object was destroyed.
  EXPECT_FALSE(reader);
  EXPECT_EQ(ToyInput::alive, 0);
  // The flag is static, so leaving it set would make every later open of this class fail.
  ToyInput::fail_open = false;
}

TEST(InputEntry, ExtensionIsTakenFromTheFileName) {
  // Only a dot after the last slash counts. The next path has its only dot in a directory name and
  // gives an empty text, and the case of the extension is kept.
  EXPECT_STREQ(input_entry::extension_of("/a.b/c.minigsf"), "minigsf");
  EXPECT_STREQ(input_entry::extension_of("/a.b/c"), "");
  EXPECT_STREQ(input_entry::extension_of("x.GSF"), "GSF");
}

TEST(AudioMath, ConvertsInt16ToFloat) {
  // Samples are divided by 32768: -32768 gives -1.0 and 16384 gives 0.5. These floats are exact,
  // so plain equality is enough.
  const int16_t in[3] = {-32768, 16384, 0};
  float out[3];
  audio_math::convert_from_int16(in, 3, out, 1.0f);
  EXPECT_EQ(out[0], -1.0f);
  EXPECT_EQ(out[1], 0.5f);
  EXPECT_EQ(out[2], 0.0f);
}

}  // namespace
