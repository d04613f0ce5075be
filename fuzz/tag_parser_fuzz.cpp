// Fuzz target: the tag list parser and the time texts.
// Contracts: no crash or leak; the list is consistently linked in both directions; every time
// a parse yields below 2^31 survives format -> parse unchanged; formatted texts fit 32 bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "psf/psf.h"
#include "psf/psf_tags.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "contract broken: %s\n", what);
  std::abort();
}

void check_time_round_trip(uint32_t t) {
  if (t == PSF_INVALID_TIME || t >= 0x80000000u) return;
  char text[64];
  std::memset(text, 0x7F, sizeof text);
  psf_format_time(t, text);
  check(std::memchr(text, 0, 32) != nullptr, "formatted time ends within 32 bytes");
  const uint32_t back = psf_parse_time(text);
  if (back != t) {
    std::fprintf(stderr, "time %u formats as \"%s\", which parses as %u\n", t, text, back);
    std::abort();
  }
}

void check_text_time(const char* text) { check_time_round_trip(psf_parse_time(text)); }

void walk_list(psf_tag_node* list) {
  if (!list) return;
  check(list->newer == nullptr, "the list is referred to by its newest node");
  psf_tag_node* oldest = psf_tags_oldest(list);
  check(oldest && oldest->older == nullptr, "oldest node has nothing older");
  size_t nodes = 0;
  psf_tag_node* last = nullptr;
  for (psf_tag_node* node = oldest; node; node = node->newer) {
    check(node->older == last, "older links mirror newer links");
    check(node->name && node->value, "finished nodes have a name and a value");
    const std::string_view name(node->name);
    // The newest node of this name is found ignoring case.
    psf_tag_node* found = psf_tags_find(list, name);
    check(found != nullptr, "every name is found");
    check_text_time(node->value);
    (void)psf_tags_is_multi_value(name);
    last = node;
    ++nodes;
  }
  check(last == list, "walking newer from the oldest ends at the newest");
  (void)nodes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // ends at the first zero

  psf_tag_node* list = psf_tags_parse(text.c_str());
  walk_list(list);
  if (list) {
    // Adding values keeps the list whole; split the input's end into up to three pieces.
    const std::string_view pieces[] = {"a", std::string_view(text.c_str()).substr(0, 8), ""};
    list = psf_tags_add_values(list, "Artist", pieces, 3);
    walk_list(list);
  }
  psf_tags_free(list);

  check_text_time(text.c_str());
  if (size >= 4) {
    uint32_t t;
    std::memcpy(&t, data, 4);
    check_time_round_trip(t & 0x7FFFFFFFu);
  }
  return 0;
}
