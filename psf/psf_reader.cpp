// The PSF container reader: header check, tag block, _lib chain in overlay order, CRC-32 and
// zlib decompression of each program area. Every handle and buffer is released before return.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/little_endian.h"
#include "psf/psf.h"
#include "psf/psf_tags.h"

namespace {

constexpr int max_chain_depth = 10;
// The largest program the console can hold: the 32 MiB cartridge plus the 12-byte GSF program
// header. A stream that inflates beyond this is refused rather than chased with ever larger
// buffers (a tiny file could otherwise demand gigabytes).
constexpr uLongf max_program_size = 32u * 1024 * 1024 + 12;

struct psf_chain_state {
  int depth = 0;
  int expected_version = 0;
  char* base_directory = nullptr;
  const psf_io_callbacks* io = nullptr;
  psf_program_callback program_callback = nullptr;
  void* program_context = nullptr;
  psf_tag_callback tag_callback = nullptr;
  void* tag_context = nullptr;
  bool nested_tags = false;
};

bool read_exact(const psf_io_callbacks* io, void* handle, void* buffer, size_t size) {
  return io->read(buffer, 1, size, handle) == size;
}

// Inflates `size` bytes into a malloc'ed buffer, growing it on Z_BUF_ERROR / Z_MEM_ERROR up to
// max_program_size. Returns nullptr on failure.
uint8_t* inflate_program(const uint8_t* data, uint32_t size, uLongf* out_size) {
  uLongf capacity = uLongf(size) * 3;
  if (capacity == 0) capacity = 1;
  if (capacity > max_program_size) capacity = max_program_size;
  uint8_t* out = nullptr;
  for (;;) {
    auto* grown = static_cast<uint8_t*>(std::realloc(out, capacity));
    if (!grown) break;
    out = grown;
    uLongf produced = capacity;
    int result = uncompress(out, &produced, data, size);
    if (result == Z_OK) {
      *out_size = produced;
      return out;
    }
    if (result != Z_BUF_ERROR && result != Z_MEM_ERROR) break;
    if (capacity >= max_program_size) break;
    capacity = capacity < 0x100000 ? capacity + 0x100000 : capacity * 2;
    if (capacity > max_program_size) capacity = max_program_size;
  }
  std::free(out);
  return nullptr;
}

int load_file(psf_chain_state* state, const char* name);

// Loads the chain named by a tag value; -1 when the tag is present and its chain fails.
int load_library(psf_chain_state* state, psf_tag_node* tags, const char* tag_name, bool* found) {
  psf_tag_node* node = psf_tags_find(tags, tag_name);
  *found = node != nullptr;
  if (!node) return 0;
  return load_file(state, node->value);
}

int load_file(psf_chain_state* state, const char* name) {
  const psf_io_callbacks* io = state->io;
  int result = -1;
  void* handle = nullptr;
  psf_tag_node* tags = nullptr;
  uint8_t* reserved = nullptr;
  uint8_t* compressed = nullptr;
  uint8_t* program = nullptr;
  char* full_path = nullptr;

  // Depth counts the files open along this path of the recursion; a self-reference or a cycle
  // ends here instead of looping.
  ++state->depth;
  do {
    if (state->depth > max_chain_depth) break;

    size_t base_size = std::strlen(state->base_directory);
    size_t name_size = std::strlen(name);
    full_path = static_cast<char*>(std::malloc(base_size + name_size + 1));
    if (!full_path) break;
    std::memcpy(full_path, state->base_directory, base_size);
    std::memcpy(full_path + base_size, name, name_size + 1);
    handle = io->open(full_path);
    std::free(full_path);
    full_path = nullptr;
    if (!handle) break;

    uint8_t header[16];
    if (!read_exact(io, handle, header, sizeof header)) break;
    if (header[0] != 'P' || header[1] != 'S' || header[2] != 'F') break;
    if (state->expected_version != 0 && header[3] != state->expected_version) break;
    const int version = header[3];
    const uint32_t reserved_size = loadLE32(header + 4);
    const uint32_t program_size = loadLE32(header + 8);
    const uint32_t program_crc = loadLE32(header + 12);

    if (io->seek(handle, 0, 2) != 0) break;
    const int64_t file_size = io->tell(handle);
    if (file_size <= 0) break;

    // Sums in 64 bits: R and P come from the file and may be anything.
    const uint64_t areas_end = 16 + uint64_t(reserved_size) + program_size;
    if (uint64_t(file_size) >= areas_end + 5) {
      const uint64_t tag_size = uint64_t(file_size) - areas_end;
      if (tag_size >= SIZE_MAX) break;
      if (io->seek(handle, -int64_t(tag_size), 1) != 0) break;
      auto* text = static_cast<char*>(std::malloc(size_t(tag_size) + 1));
      if (!text) break;
      if (!read_exact(io, handle, text, size_t(tag_size))) {
        std::free(text);
        break;
      }
      text[tag_size] = 0;
      if (std::memcmp(text, "[TAG]", 5) == 0) tags = psf_tags_parse(text + 5);
      std::free(text);
    }

    if (tags && state->tag_callback && (state->depth == 1 || state->nested_tags)) {
      for (psf_tag_node* node = psf_tags_oldest(tags); node; node = node->newer)
        state->tag_callback(state->tag_context, node->name, node->value);
    }

    if (!state->program_callback) {
      result = version;
      break;
    }

    bool found = false;
    if (load_library(state, tags, "_lib", &found) < 0) break;

    // A file too short for its own areas fails here, before buffers sized by the header are
    // taken (the header's sizes could otherwise ask for gigabytes).
    if (uint64_t(file_size) < areas_end) break;
    reserved = static_cast<uint8_t*>(std::malloc(reserved_size ? reserved_size : 1));
    compressed = static_cast<uint8_t*>(std::malloc(program_size ? program_size : 1));
    if (!reserved || !compressed) break;
    if (io->seek(handle, 16, 0) != 0) break;
    if (reserved_size > 0 && !read_exact(io, handle, reserved, reserved_size)) break;
    if (program_size > 0 && !read_exact(io, handle, compressed, program_size)) break;
    io->close(handle);
    handle = nullptr;

    uLongf decompressed_size = 0;
    if (program_size > 0) {
      if (crc32(crc32(0, Z_NULL, 0), compressed, program_size) != program_crc) break;
      program = inflate_program(compressed, program_size, &decompressed_size);
      if (!program) break;
    }
    std::free(compressed);
    compressed = nullptr;

    static const uint8_t empty = 0;
    if (state->program_callback(state->program_context, program ? program : &empty,
                                decompressed_size, reserved, reserved_size) != 0)
      break;
    std::free(reserved);
    reserved = nullptr;
    std::free(program);
    program = nullptr;

    // _lib2, _lib3, ...: numbering stops at the first missing one.
    bool failed = false;
    for (unsigned n = 2;; ++n) {
      char library_name[16];
      std::snprintf(library_name, sizeof library_name, "_lib%u", n);
      if (load_library(state, tags, library_name, &found) < 0) {
        failed = true;
        break;
      }
      if (!found) break;
    }
    if (failed) break;
    result = version;
  } while (false);

  if (handle) io->close(handle);
  std::free(reserved);
  std::free(compressed);
  std::free(program);
  psf_tags_free(tags);
  --state->depth;
  return result;
}

}  // namespace

int psf_open_chain(const char* path, const psf_io_callbacks* io, int expected_version,
                   psf_program_callback program_callback, void* program_context,
                   psf_tag_callback tag_callback, void* tag_context) {
  if (!path || !*path || !io || !io->path_separators || !*io->path_separators) return -1;
  if (!io->open || !io->read || !io->seek || !io->close || !io->tell) return -1;

  psf_chain_state state;
  state.expected_version = expected_version;
  state.io = io;
  state.program_callback = program_callback;
  state.program_context = program_context;
  state.tag_callback = tag_callback;
  state.tag_context = tag_context;

  // Libraries are always resolved against the top-level file's directory.
  size_t path_size = std::strlen(path);
  size_t cut = path_size;
  while (cut > 0 && !std::strchr(io->path_separators, path[cut - 1])) --cut;
  state.base_directory = static_cast<char*>(std::malloc(cut + 1));
  if (!state.base_directory) return -1;
  std::memcpy(state.base_directory, path, cut);
  state.base_directory[cut] = 0;

  int result = load_file(&state, path + cut);
  std::free(state.base_directory);
  return result;
}
