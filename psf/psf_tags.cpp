// The PSF tag list: parsing the tag text into nodes, lookup, adding values, freeing.
// Plain heap code without exceptions: a failed allocation keeps what was built so far.
#include "psf/psf_tags.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

char* copy_text(std::string_view s) {
  auto* out = static_cast<char*>(std::malloc(s.size() + 1));
  if (!out) return nullptr;
  if (!s.empty()) std::memcpy(out, s.data(), s.size());
  out[s.size()] = 0;
  return out;
}

// Links a fresh node (name copied, value taken over) in as the newest; nullptr when out of memory.
psf_tag_node* link_new(psf_tag_node* list, std::string_view name, char* value) {
  auto* node = static_cast<psf_tag_node*>(std::malloc(sizeof(psf_tag_node)));
  char* name_copy = copy_text(name);
  if (!node || !name_copy) {
    std::free(node);
    std::free(name_copy);
    return nullptr;
  }
  node->name = name_copy;
  node->value = value;
  node->older = list;
  node->newer = nullptr;
  if (list) list->newer = node;
  return node;
}

psf_tag_node* add_line(psf_tag_node* list, std::string_view line) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return list;
  std::string_view name = psf_tags_trim(line.substr(0, eq));
  std::string_view value = psf_tags_trim(line.substr(eq + 1));
  if (name.empty() || value.empty()) return list;
  // Underscore names steer loading; the first occurrence wins so a later line cannot redirect.
  if (name.front() == '_' && psf_tags_find(list, name)) return list;

  if (!psf_tags_is_multi_value(name)) return psf_tags_add_values(list, name, &value, 1);

  // Cut at every "; ". Trimming has already taken the blank of a final "; ", so a semicolon
  // at the very end also ends a piece; the empty piece after it is dropped.
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != ';') continue;
    if (i + 1 < value.size() && value[i + 1] == ' ') {
      pieces.push_back(value.substr(start, i - start));
      start = i + 2;
      ++i;
    } else if (i + 1 == value.size()) {
      pieces.push_back(value.substr(start, i - start));
      start = value.size();
    }
  }
  if (start < value.size()) pieces.push_back(value.substr(start));
  return psf_tags_add_values(list, name, pieces.data(), pieces.size());
}

}  // namespace

bool psf_tags_is_blank(char c) {
  auto u = static_cast<unsigned char>(c);
  return u >= 0x01 && u <= 0x20;
}

std::string_view psf_tags_trim(std::string_view s) {
  while (!s.empty() && psf_tags_is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && psf_tags_is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool psf_tags_is_multi_value(std::string_view name) {
  for (const char* field : psf_multi_value_fields)
    if (same_name(name, field)) return true;
  return false;
}

psf_tag_node* psf_tags_find(psf_tag_node* list, std::string_view name) {
  for (psf_tag_node* node = list; node; node = node->older)
    if (same_name(node->name, name)) return node;
  return nullptr;
}

psf_tag_node* psf_tags_add_values(psf_tag_node* list, std::string_view name,
                                  const std::string_view* values, size_t count) {
  if (count == 0) return list;
  psf_tag_node* node = psf_tags_find(list, name);
  if (!node) {
    node = link_new(list, name, nullptr);
    if (!node) return list;
    list = node;
  }
  const std::string_view first = values[0];
  if (node->value) {
    size_t old_size = std::strlen(node->value);
    auto* joined = static_cast<char*>(std::realloc(node->value, old_size + 1 + first.size() + 1));
    if (!joined) return list;
    joined[old_size] = '\n';
    if (!first.empty()) std::memcpy(joined + old_size + 1, first.data(), first.size());
    joined[old_size + 1 + first.size()] = 0;
    node->value = joined;
  } else {
    node->value = copy_text(first);
    if (!node->value) {
      // A node never stays without a value: unlink the one just created.
      if (node == list && !node->newer) {
        list = node->older;
        if (list) list->newer = nullptr;
        std::free(node->name);
        std::free(node);
      }
      return list;
    }
  }
  for (size_t i = 1; i < count; ++i) {
    char* value = copy_text(values[i]);
    if (!value) return list;
    psf_tag_node* extra = link_new(list, name, value);
    if (!extra) {
      std::free(value);
      return list;
    }
    list = extra;
  }
  return list;
}

psf_tag_node* psf_tags_parse(const char* text) {
  psf_tag_node* list = nullptr;
  if (!text) return list;
  const char* p = text;
  while (*p) {
    while (*p == '\r' || *p == '\n') ++p;
    const char* begin = p;
    while (*p && *p != '\r' && *p != '\n') ++p;
    if (p > begin) list = add_line(list, std::string_view(begin, static_cast<size_t>(p - begin)));
  }
  return list;
}

psf_tag_node* psf_tags_oldest(psf_tag_node* list) {
  if (!list) return nullptr;
  while (list->older) list = list->older;
  return list;
}

void psf_tags_free(psf_tag_node* list) {
  if (!list) return;
  while (list->newer) list = list->newer;
  while (list) {
    psf_tag_node* older = list->older;
    std::free(list->name);
    std::free(list->value);
    std::free(list);
    list = older;
  }
}
