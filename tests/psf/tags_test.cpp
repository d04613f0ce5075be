// The tag list: line splitting, trimming, repeated names, underscore names, multi-value fields.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "psf/psf_tags.h"

namespace {

using tag_list = std::vector<std::pair<std::string, std::string>>;

// Parses and returns the nodes oldest first; also checks both links agree.
tag_list parse(const std::string& text) {
  // The returned pointer is the newest node, so the walk has to start from psf_tags_oldest and
  // follow newer. Passing c_str() means a zero byte inside the text ends it.
  psf_tag_node* list = psf_tags_parse(text.c_str());
  tag_list out;
  psf_tag_node* previous = nullptr;
  for (psf_tag_node* node = psf_tags_oldest(list); node; node = node->newer) {
    EXPECT_EQ(node->older, previous);
    out.emplace_back(node->name, node->value);
    previous = node;
  }
  // The walk must finish on the node the parser returned. For a text without tags both are null,
  // so this holds there too.
  EXPECT_EQ(previous, list);
  psf_tags_free(list);
  return out;
}

struct parse_case {
  const char* what;
  std::string text;
  tag_list expected;
};

TEST(PsfTags, Parse) {
  // Repeated names combine with splitting: for "artist=A; B" and then "artist=C; D", C joins the
  // newest artist node to give "B", LF, "C", and D gets a node of its own. The zero-byte row
  // passes its length of 11, because a plain literal would already stop at the zero.
  const parse_case cases[] = {
      {"CR/LF runs and empty lines",
       "\r\n\r\ntitle=A\r\r\n\n\nartist=B\n",
       {{"title", "A"}, {"artist", "B"}}},
      {"blanks trimmed", "  Title  =  My Song  ", {{"Title", "My Song"}}},
      {"tabs and control bytes are blanks", "\t\x01name\x1f=\x02v\t", {{"name", "v"}}},
      {"split at the first =", "a=b=c", {{"a", "b=c"}}},
      {"line without =", "just text\nx=1", {{"x", "1"}}},
      {"empty name", "=value\n  =value", {}},
      {"blank value", "name=   \nname=", {}},
      {"high bytes kept", " \xC3\xA9t\xC3\xA9 = \xE9\xFF ", {{"\xC3\xA9t\xC3\xA9", "\xE9\xFF"}}},
      {"repeated name joined with LF, first spelling kept",
       "comment=a\nCOMMENT=b\nComment=c",
       {{"comment", "a\nb\nc"}}},
      {"underscore name: first wins", "_lib=a\n_LIB=b", {{"_lib", "a"}}},
      {"distinct library numbers", "_lib=a\n_lib2=b", {{"_lib", "a"}, {"_lib2", "b"}}},
      {"multi-value split", "ARTIST=A; B", {{"ARTIST", "A"}, {"ARTIST", "B"}}},
      {"multi-value trailing separator",
       "GENRE=Rock; Pop; ",
       {{"GENRE", "Rock"}, {"GENRE", "Pop"}}},
      {"semicolon without blank does not split", "genre=Rock;Pop", {{"genre", "Rock;Pop"}}},
      {"inner empty piece kept",
       "composer=A; ; B",
       {{"composer", "A"}, {"composer", ""}, {"composer", "B"}}},
      {"every multi-value name",
       "album artist=a; b\nproducer=c; d\nperformer=e; f",
       {{"album artist", "a"},
        {"album artist", "b"},
        {"producer", "c"},
        {"producer", "d"},
        {"performer", "e"},
        {"performer", "f"}}},
      {"other names never split", "title=A; B", {{"title", "A; B"}}},
      {"repeated multi-value name joins its newest node",
       "artist=A; B\nartist=C; D",
       {{"artist", "A"}, {"artist", "B\nC"}, {"artist", "D"}}},
      {"zero byte ends the text", std::string("a=1\nb=2\0c=3", 11), {{"a", "1"}, {"b", "2"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.what;
}

TEST(PsfTags, FindIsCaseInsensitiveAndReturnsNewest) {
  psf_tag_node* list = psf_tags_parse("ARTIST=A; B\nTitle=T");
  ASSERT_NE(list, nullptr);
  psf_tag_node* artist = psf_tags_find(list, "artist");
  ASSERT_NE(artist, nullptr);
  // "A; B" makes two nodes and the search starts at the newest, so it finds B and not A.
  EXPECT_STREQ(artist->value, "B");
  EXPECT_STREQ(psf_tags_find(list, "TITLE")->value, "T");
  // The whole name must match; a prefix is not enough.
  EXPECT_EQ(psf_tags_find(list, "titl"), nullptr);
  EXPECT_EQ(psf_tags_find(nullptr, "title"), nullptr);
  psf_tags_free(list);
}

TEST(PsfTags, AddValuesBuildsList) {
  const std::string_view pieces[] = {"x", "y", "z"};
  psf_tag_node* list = psf_tags_add_values(nullptr, "Name", pieces, 3);
  // The name matches in spite of its case, so "x" is appended to the newest node, "z", instead of
  // making a fourth node. The older nodes keep their values.
  list = psf_tags_add_values(list, "name", pieces, 1);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->value, "z\nx");
  EXPECT_STREQ(list->name, "Name");
  EXPECT_STREQ(list->older->value, "y");
  EXPECT_STREQ(list->older->older->value, "x");
  EXPECT_EQ(list->older->older->older, nullptr);
  // Zero pieces add nothing and give back the same list, so the caller can always assign the
  // result.
  EXPECT_EQ(psf_tags_add_values(list, "other", pieces, 0), list);
  psf_tags_free(list);
  // An empty list is a null pointer, so null here does not by itself mean a failure.
  EXPECT_EQ(psf_tags_parse(""), nullptr);
  EXPECT_EQ(psf_tags_parse(nullptr), nullptr);
}

}  // namespace
