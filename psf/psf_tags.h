// The tag list of a PSF file: name=value lines parsed into a doubly linked list of nodes.
// Internal to the container code (reader and tag writer). Nodes and texts live on the C heap.
#pragma once

#include <cstddef>
#include <string_view>

// One tag. The list owns every node and text and is referred to by its newest node.
struct psf_tag_node {
  char* name;   // as written in the line that created the node
  char* value;  // may hold LF (0x0A) where a name was repeated; nullptr only while being built
  psf_tag_node* older;
  psf_tag_node* newer;
};

// Names whose values are split at "; " into separate values (compared ignoring ASCII case).
inline constexpr const char* psf_multi_value_fields[] = {"ARTIST",   "ALBUM ARTIST", "PRODUCER",
                                                         "COMPOSER", "PERFORMER",    "GENRE"};
inline constexpr size_t psf_multi_value_field_count =
    sizeof(psf_multi_value_fields) / sizeof(psf_multi_value_fields[0]);

// Parses the text after the "[TAG]" marker (it ends at its zero byte). Returns the newest node,
// or nullptr when the text holds no usable line.
psf_tag_node* psf_tags_parse(const char* text);

// Newest node whose name equals `name` ignoring ASCII case, or nullptr.
psf_tag_node* psf_tags_find(psf_tag_node* list, std::string_view name);

// Adds `count` pieces under `name`: the first joins the newest node of that name (after an LF
// when it already has a value) or starts a new node; every further piece becomes a node of its
// own. Returns the new newest node. When memory runs short the list built so far is kept.
psf_tag_node* psf_tags_add_values(psf_tag_node* list, std::string_view name,
                                  const std::string_view* values, size_t count);

// Frees the whole list (any node of it may be passed; nullptr is fine).
void psf_tags_free(psf_tag_node* list);

// The oldest node of a list, for walking it in file order through `newer`.
psf_tag_node* psf_tags_oldest(psf_tag_node* list);

// True when `name` is one of psf_multi_value_fields.
bool psf_tags_is_multi_value(std::string_view name);

// A blank as tag lines count it: a control byte or space. Bytes 0x80..0xFF never are, so
// encoded text is untouched.
bool psf_tags_is_blank(char c);

// `s` without blanks at either end, as a line's name and value are read.
std::string_view psf_tags_trim(std::string_view s);
