// Fuzz target: the PSF reader on one file and, after the marker "|LIB|", the library every
// other path opens. Reads tags only, then the whole chain into a GSF image; then once more with
// each file's program area taken as uncompressed bytes and packed properly, since random bytes
// seldom pass the CRC and zlib checks, and the image merging behind them needs reaching too.
// Contracts: no crash, no leak (LeakSanitizer), every handle opened is closed, and a failed
// load reports -1 while a good one reports the version byte.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/little_endian.h"
#include "gsf/gsf_image.h"
#include "psf/psf.h"
#include "tests/support/memory_io.h"

namespace {

constexpr char kMarker[] = "|LIB|";
constexpr size_t kMarkerSize = sizeof kMarker - 1;
constexpr char kTopPath[] = "music/song.minigsf";

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "contract broken: %s\n", what);
  std::abort();
}

// Touches both texts so the sanitizer sees a read of every byte.
int count_tag(void* context, const char* name, const char* value) {
  check(name && value, "tag texts are never null");
  *static_cast<size_t*>(context) += std::strlen(name) + std::strlen(value);
  return 1;  // ignored
}

struct program_log {
  gsf_rom_image image;
  int calls = 0;
};

int add_program(void* context, const uint8_t* program, size_t size, const uint8_t* reserved,
                size_t reserved_size) {
  auto* log = static_cast<program_log*>(context);
  ++log->calls;
  check(program != nullptr && (reserved != nullptr || reserved_size == 0), "program bytes given");
  // Read the first and last bytes so a short buffer shows up.
  volatile uint8_t sink = 0;
  if (size) sink = sink + program[0] + program[size - 1];
  if (reserved_size) sink = sink + reserved[0] + reserved[reserved_size - 1];
  return gsf_rom_image_add(&log->image, program, size, reserved, reserved_size);
}

// The top-level file, and the library that answers every other path.
void split(const uint8_t* data, size_t size) {
  memory_io::reset();
  memory_io::state& f = memory_io::files();
  size_t top_size = size;
  for (size_t i = 0; i + kMarkerSize <= size; ++i) {
    if (std::memcmp(data + i, kMarker, kMarkerSize) == 0) {
      top_size = i;
      f.other = std::vector<uint8_t>(data + i + kMarkerSize, data + size);
      break;
    }
  }
  f.files[kTopPath] = std::vector<uint8_t>(data, data + top_size);
}

// The file with its program area compressed and its size and CRC fields set to match; the bytes
// as they are when the header's areas do not fit in the file.
std::vector<uint8_t> pack(const uint8_t* file, size_t size) {
  std::vector<uint8_t> out(file, file + size);
  if (size < 16) return out;
  const uint64_t reserved = loadLE32(file + 4), program = loadLE32(file + 8);
  if (16 + reserved + program > size) return out;
  uLongf packed_size = compressBound(uLong(program));
  std::vector<uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, file + 16 + reserved, uLong(program), 1) != Z_OK)
    return out;
  out.assign(file, file + 16 + reserved);
  storeLE32(out.data() + 8, uint32_t(packed_size));
  storeLE32(out.data() + 12, uint32_t(crc32(crc32(0, Z_NULL, 0), packed.data(), uInt(packed_size))));
  out.insert(out.end(), packed.begin(), packed.begin() + long(packed_size));
  out.insert(out.end(), file + 16 + reserved + program, file + size);
  return out;
}

// The chain as a decode start loads it.
void load_chain(const char* path) {
  memory_io::state& f = memory_io::files();
  f.open_handles = 0;
  program_log log;
  size_t tag_bytes = 0;
  int result =
      psf_open_chain(path, &memory_io::callbacks, 0x22, add_program, &log, count_tag, &tag_bytes);
  check(result == -1 || result == 0x22, "program load result is -1 or 0x22");
  check(f.open_handles == 0, "chain load closes every handle");
  if (result == 0x22) check(log.calls >= 1, "a good load hands over at least one program");
  if (log.image.bytes) {
    // The image must hold its whole capacity plus the spare bytes it promises.
    volatile uint8_t sink = log.image.bytes[0] + log.image.bytes[log.image.capacity + 9];
    (void)sink;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  split(data, size);
  const memory_io::state& f = memory_io::files();
  const char* path = kTopPath;
  const std::vector<uint8_t>& top = f.files.at(kTopPath);

  // Tags only: the top-level file alone.
  size_t tag_bytes = 0;
  int version =
      psf_open_chain(path, &memory_io::callbacks, 0, nullptr, nullptr, count_tag, &tag_bytes);
  check(version >= -1 && version <= 255, "tags-only result is -1 or a version byte");
  check(f.open_handles == 0, "tags-only read closes its handle");
  check(f.opened.size() == 1, "tags-only read opens only the top-level file");
  if (version >= 0) check(top.size() >= 16 && version == top[3], "version is header byte 3");

  load_chain(path);

  // Once more with both files packed properly.
  memory_io::state& files = memory_io::files();
  std::vector<uint8_t>& packed_top = files.files[kTopPath];
  packed_top = pack(packed_top.data(), packed_top.size());
  if (files.other) *files.other = pack(files.other->data(), files.other->size());
  load_chain(path);
  return 0;
}
