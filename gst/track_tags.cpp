// From track information to a tag list.
#include "gst/track_tags.h"

#include <strings.h>

#include <cstdlib>

namespace gst_rivelant {
namespace {

// Rip tags whose values go over as text. "game" already arrives as "album", "year" as "date".
struct text_tag {
  const char* name;
  const char* tag;
};
constexpr text_tag text_tags[] = {
    {"title", GST_TAG_TITLE},       {"artist", GST_TAG_ARTIST},    {"album", GST_TAG_ALBUM},
    {"comment", GST_TAG_COMMENT},   {"genre", GST_TAG_GENRE},      {"copyright", GST_TAG_COPYRIGHT},
    {"composer", GST_TAG_COMPOSER}, {"gsfby", GST_TAG_ENCODED_BY}, {"psfby", GST_TAG_ENCODED_BY},
};

// "3", "3/12" -> number (and count); false when it does not start with a positive number.
bool read_track_number(const char* text, unsigned& number, unsigned& count) {
  char* end = nullptr;
  unsigned long n = std::strtoul(text, &end, 10);
  if (end == text || n == 0 || n > 0xFFFF) return false;
  number = static_cast<unsigned>(n);
  count = 0;
  if (*end == '/') {
    unsigned long c = std::strtoul(end + 1, nullptr, 10);
    if (c >= n && c <= 0xFFFF) count = static_cast<unsigned>(c);
  }
  return true;
}

void add_date(GstTagList* tags, const char* text) {
  // ISO 8601 covers the forms rips carry: "2004", "2004-05", "2004-05-01".
  GstDateTime* date = gst_date_time_new_from_iso8601_string(text);
  if (!date) return;
  gst_tag_list_add(tags, GST_TAG_MERGE_APPEND, GST_TAG_DATE_TIME, date, nullptr);
  gst_date_time_unref(date);
}

// "-6.50 dB", "0.980000": the number in front.
void add_gain(GstTagList* tags, const char* tag, const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end != text) gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, tag, value, nullptr);
}

}  // namespace

GstTagList* track_tags(const rivelant_track* track) {
  GstTagList* tags = gst_tag_list_new_empty();
  for (size_t i = 0; i < rivelant_tag_count(track); ++i) {
    const char* name = rivelant_tag_name(track, i);
    const char* text = rivelant_tag_value(track, i);
    if (!*text) continue;
    if (strncasecmp(name, "replaygain_", 11) == 0) {
      const char* kind = name + 11;
      if (strcasecmp(kind, "track_gain") == 0) add_gain(tags, GST_TAG_TRACK_GAIN, text);
      if (strcasecmp(kind, "track_peak") == 0) add_gain(tags, GST_TAG_TRACK_PEAK, text);
      if (strcasecmp(kind, "album_gain") == 0) add_gain(tags, GST_TAG_ALBUM_GAIN, text);
      if (strcasecmp(kind, "album_peak") == 0) add_gain(tags, GST_TAG_ALBUM_PEAK, text);
      continue;
    }
    // A file that claims UTF-8 may not hold it: its texts show with replacement characters
    // rather than not at all.
    gchar* valid = g_utf8_make_valid(text, -1);
    const char* value = valid;
    for (const auto& t : text_tags) {
      if (strcasecmp(name, t.name) == 0)
        gst_tag_list_add(tags, GST_TAG_MERGE_APPEND, t.tag, value, nullptr);
    }
    if (strcasecmp(name, "date") == 0) add_date(tags, value);
    unsigned number, count;
    if ((strcasecmp(name, "track") == 0 || strcasecmp(name, "tracknumber") == 0) &&
        read_track_number(value, number, count)) {
      gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_TRACK_NUMBER, number, nullptr);
      if (count) gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_TRACK_COUNT, count, nullptr);
    }
    g_free(valid);
  }
  gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_AUDIO_CODEC,
                   "GSF (Game Boy Advance sound rip)", nullptr);
  return tags;
}

}  // namespace gst_rivelant
