// The GStreamer plugin: type finding, opening through the decoder module, tags, duration and
// the errors a pipeline reports.
#include <fcntl.h>
#include <gst/base/gsttypefindhelper.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/settings.h"
#include "sdk/guid.h"
#include "tests/gst/gst_harness.h"
#include "tests/support/psf_builder.h"

namespace {

using gst_testing::quoted;
using gst_testing::run;
using testing_support::PsfFile;
using testing_support::TempDir;

// Pipelines that end in a plain sink: only their bus is watched.
gst_testing::RunOptions bus_only() {
  gst_testing::RunOptions options;
  options.pull_samples = false;
  return options;
}

// A path that cannot be opened gives an empty vector and no error here, since the stream iterator
// then starts at its end. The empty braces stand for the end-of-stream iterator.
std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A cartridge program from the test programs, packed with the given tags.
PsfFile track(std::vector<std::pair<std::string, std::string>> tags) {
  PsfFile f;
  // Both addresses are the start of the cartridge area, so the packed program is a cartridge image
  // and not one for work RAM.
  f.program = testing_support::gsfProgram(
      0x08000000, 0x08000000,
      read_file(std::filesystem::path(GBA_PROGRAMS_DIR) / "dev_busy_loop.bin"));
  f.tags = std::move(tags);
  return f;
}

// Returns "(none)" for a null list as well as for a missing tag, so a run without tags shows up as
// a readable mismatch and not as a crash. GStreamer hands out an allocated copy of the string,
// which is freed here once it is in a std::string.
std::string tag_text(const GstTagList* tags, const char* tag) {
  gchar* value = nullptr;
  if (!tags || !gst_tag_list_get_string(tags, tag, &value)) return "(none)";
  std::string out = value;
  g_free(value);
  return out;
}

// GoogleTest builds a new fixture object for each test, so the tests do not share a dir object,
// while init() is called again before every one of them.
class GsfDec : public ::testing::Test {
 protected:
  void SetUp() override { gst_testing::init(); }
  TempDir dir;
};

// The heads differ only in the signature and the byte after it, so both must match: PSF with 0x22
// is taken, PSF with 0x01 and PSX with 0x22 are not.
TEST_F(GsfDec, TypeFinderTakesGsfByContentAndExtension) {
  struct Case {
    std::vector<uint8_t> head;
    bool gsf;
  } cases[] = {
      {{'P', 'S', 'F', 0x22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {{'P', 'S', 'F', 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},  // another console
      {{'P', 'S', 'X', 0x22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
  };
  for (const auto& c : cases) {
    GstCaps* caps = gst_type_find_helper_for_data(nullptr, c.head.data(), c.head.size(), nullptr);
    // Null caps mean that no type was found, but another type finder may also claim the data. The
    // test therefore compares the name and does not take non-null caps as a match.
    const bool gsf = caps && gst_structure_has_name(gst_caps_get_structure(caps, 0), "audio/x-gsf");
    EXPECT_EQ(gsf, c.gsf) << int(c.head[3]);
    if (caps) gst_caps_unref(caps);
  }
  GstPluginFeature* feature = gst_registry_lookup_feature(gst_registry_get(), "audio/x-gsf");
  ASSERT_NE(feature, nullptr);
  std::vector<std::string> extensions;
  // The extension array is null-terminated and belongs to the factory, so it is copied and not
  // freed. The feature and the plugin are references of our own and are released at the end.
  for (auto* e = gst_type_find_factory_get_extensions(GST_TYPE_FIND_FACTORY(feature)); e && *e; ++e)
    extensions.push_back(*e);
  EXPECT_EQ(extensions, (std::vector<std::string>{"gsf", "minigsf"}));
  GstPlugin* plugin = gst_plugin_feature_get_plugin(feature);
  ASSERT_NE(plugin, nullptr);
  EXPECT_STREQ(gst_plugin_get_license(plugin), "MIT/X11");  // GStreamer's name for MIT
  gst_object_unref(plugin);
  gst_object_unref(feature);
}

TEST_F(GsfDec, TagsAndDurationComeFromTheModule) {
  auto path = testing_support::writePsf(dir / "tagged.minigsf",
                                        track({{"title", "Ocean Gate"},
                                               {"artist", "Mira Sol"},
                                               {"game", "Tide Runner"},
                                               {"year", "2004"},
                                               {"comment", "first stage"},
                                               {"track", "3"},
                                               {"replaygain_track_gain", "-6.5 dB"},
                                               {"replaygain_track_peak", "0.98"},
                                               {"replaygain_album_gain", "-7.25 dB"},
                                               {"replaygain_album_peak", "1.0"},
                                               {"length", "1:00"},
                                               {"fade", "5"}}));
  auto out = run("filesrc location=" + quoted(path) + " ! gsfdec name=dec ! fakesink", bus_only());
  // The length tag 1:00 is 60 s and the fade tag adds 5 s, which makes 65 s.
  EXPECT_EQ(out.duration, gint64(65 * GST_SECOND));
  ASSERT_NE(out.tags, nullptr);
  EXPECT_EQ(tag_text(out.tags, GST_TAG_TITLE), "Ocean Gate");
  EXPECT_EQ(tag_text(out.tags, GST_TAG_ARTIST), "Mira Sol");
  EXPECT_EQ(tag_text(out.tags, GST_TAG_ALBUM), "Tide Runner");
  EXPECT_EQ(tag_text(out.tags, GST_TAG_COMMENT), "first stage");
  guint number = 0;
  EXPECT_TRUE(gst_tag_list_get_uint(out.tags, GST_TAG_TRACK_NUMBER, &number));
  EXPECT_EQ(number, 3u);
  GstDateTime* date = nullptr;
  // This has to be an ASSERT: without a date the pointer stays null and the next line would use
  // it. The returned date is a reference that the caller must release.
  ASSERT_TRUE(gst_tag_list_get_date_time(out.tags, GST_TAG_DATE_TIME, &date));
  EXPECT_EQ(gst_date_time_get_year(date), 2004);
  gst_date_time_unref(date);
  struct {
    const char* tag;
    double value;
  } gains[] = {{GST_TAG_TRACK_GAIN, -6.5},
               {GST_TAG_TRACK_PEAK, 0.98},
               {GST_TAG_ALBUM_GAIN, -7.25},
               {GST_TAG_ALBUM_PEAK, 1.0}};
  for (const auto& g : gains) {
    gdouble value = 0;
    EXPECT_TRUE(gst_tag_list_get_double(out.tags, g.tag, &value)) << g.tag;
    // The " dB" suffix must be gone and the sign kept. The comparison has a tolerance because a
    // decimal such as 0.98 has no exact binary form.
    EXPECT_NEAR(value, g.value, 1e-4) << g.tag;
  }
}

// Byte E9 is é in Windows-1252 and becomes C3 A9 in UTF-8. In the last case E9 opens a three-byte
// UTF-8 sequence that never continues, so the title must carry U+FFFD (EF BF BD) in its place.
TEST_F(GsfDec, TagTextsArriveAsUtf8) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> tags;
    std::string title;
  } cases[] = {
      {{{"title", "Caf\xe9"}}, "Caf\xc3\xa9"},                     // Windows-1252 by default
      {{{"utf8", "1"}, {"title", "Caf\xc3\xa9"}}, "Caf\xc3\xa9"},  // declared UTF-8
      {{{"utf8", "1"}, {"title", "Caf\xe9"}}, "Caf\xef\xbf\xbd"},  // claims UTF-8, is not
  };
  for (const auto& c : cases) {
    // The cases reuse one file name, so each must be written and run before the next overwrites
    // it.
    auto path = testing_support::writePsf(dir / "texts.gsf", track(c.tags));
    auto out = run("filesrc location=" + quoted(path) + " ! gsfdec ! fakesink", bus_only());
    EXPECT_EQ(tag_text(out.tags, GST_TAG_TITLE), c.title);
  }
}

TEST_F(GsfDec, DurationWithoutLengthTagFollowsTheConfigurationFile) {
  // The player's settings file, as a person may write it: default length 2 s, fade 0.5 s.
  const std::string text = "default_length = 2\ndefault_fade=0.5\n";
  std::filesystem::create_directories(gst_testing::config_home() / "rivelant");
  testing_support::writeBytes(gst_testing::config_home() / "rivelant" / "settings.conf",
                              std::vector<uint8_t>(text.begin(), text.end()));

  auto path = testing_support::writePsf(dir / "untimed.gsf", track({{"title", "x"}}));
  auto out = run("filesrc location=" + quoted(path) + " ! gsfdec name=dec ! fakesink", bus_only());
  // The settings lie under config_home(), outside this test's dir, so they are removed as soon as
  // the run is over. Left there, they could change the default times seen by later tests.
  std::filesystem::remove(gst_testing::config_home() / "rivelant" / "settings.conf");
  // With no length or fade tag both defaults apply: 2 s + 0.5 s = 2500 ms.
  EXPECT_EQ(out.duration, gint64(2500 * GST_MSECOND));
}

TEST_F(GsfDec, ErrorsCarryTheModulesTextAndNameTheMissingLibrary) {
  PsfFile other_console = track({{"title", "x"}});
  // Only the version differs from a normal track, so the refusal must come from that field.
  other_console.version = 0x01;
  auto not_gsf = testing_support::writePsf(dir / "other.gsf", other_console);
  const auto empty = dir / "empty.gsf";
  testing_support::writeBytes(empty, {});
  auto needs_library =
      testing_support::writePsf(dir / "song.minigsf", track({{"_lib", "absent.gsflib"}}));
  // The descriptor gives fdsrc the same bytes as the file but no path. One case reads it, so it
  // starts at offset 0, and the test closes it after the loop.
  int fd = open(needs_library.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);

  // An error code has meaning only within its domain, so both are compared. The fakesrc case
  // offers 65 buffers of 1048576 bytes, 65 MiB of zeros in all.
  struct Case {
    std::string pipeline;
    GQuark domain;
    int code;
    std::vector<std::string> texts;  // each must appear in the error message
  } cases[] = {
      {"filesrc location=" + quoted(not_gsf),
       GST_STREAM_ERROR,
       GST_STREAM_ERROR_WRONG_TYPE,
       {"Not a GSF file"}},
      {"filesrc location=" + quoted(empty),
       GST_STREAM_ERROR,
       GST_STREAM_ERROR_WRONG_TYPE,
       {"Not a GSF file"}},
      // A stream that goes on past any rip's size is refused before it fills the memory.
      {"fakesrc sizetype=fixed sizemax=1048576 filltype=zero num-buffers=65",
       GST_STREAM_ERROR,
       GST_STREAM_ERROR_WRONG_TYPE,
       {"Not a GSF file"}},
      {"filesrc location=" + quoted(needs_library),
       GST_RESOURCE_ERROR,
       GST_RESOURCE_ERROR_NOT_FOUND,
       {"absent.gsflib"}},
      // A stream with no file behind it has no directory to find the library in.
      {"fdsrc fd=" + std::to_string(fd),
       GST_RESOURCE_ERROR,
       GST_RESOURCE_ERROR_NOT_FOUND,
       {"absent.gsflib", "no local file"}},
  };
  for (const auto& c : cases) {
    auto out = run(c.pipeline + " ! gsfdec ! fakesink", bus_only());
    EXPECT_EQ(out.error_domain, c.domain) << c.pipeline << ": " << out.error;
    EXPECT_EQ(out.error_code, c.code) << c.pipeline << ": " << out.error;
    for (const auto& text : c.texts)
      EXPECT_NE(out.error.find(text), std::string::npos) << c.pipeline << ": " << out.error;
  }
  close(fd);
}

TEST_F(GsfDec, AModuleThatCannotBeLoadedIsAnErrorMessage) {
  auto path = testing_support::writePsf(dir / "song.gsf", track({}));
  // The environment belongs to the whole process, so the variable is unset right after the run;
  // otherwise later tests would be pointed at the absent module too.
  setenv("RIVELANT_MODULE", (dir / "no-such-module.so").c_str(), 1);
  auto out = run("filesrc location=" + quoted(path) + " ! gsfdec ! fakesink", bus_only());
  unsetenv("RIVELANT_MODULE");
  EXPECT_EQ(out.error_domain, GST_LIBRARY_ERROR);
  // The message must name the file that failed to load, not just report a library error.
  EXPECT_NE(out.error.find("no-such-module.so"), std::string::npos) << out.error;
}

}  // namespace
