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

#include "fuzz/fuzz_io.h"
#include "gsf/gsf_image.h"
#include "psf/psf.h"

namespace {

constexpr char kMarker[] = "|LIB|";
constexpr size_t kMarkerSize = sizeof kMarker - 1;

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

void split(const uint8_t* data, size_t size) {
  fuzz_io::files& f = fuzz_io::state();
  f = fuzz_io::files{};
  f.top_path = "music/song.minigsf";
  f.top = data;
  f.top_size = size;
  for (size_t i = 0; i + kMarkerSize <= size; ++i) {
    if (std::memcmp(data + i, kMarker, kMarkerSize) == 0) {
      f.top_size = i;
      f.lib = data + i + kMarkerSize;
      f.lib_size = size - i - kMarkerSize;
      break;
    }
  }
}

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The file with its program area compressed and its size and CRC fields set to match; the bytes
// as they are when the header's areas do not fit in the file.
std::vector<uint8_t> pack(const uint8_t* file, size_t size) {
  std::vector<uint8_t> out(file, file + size);
  if (size < 16) return out;
  const uint64_t reserved = le32(file + 4), program = le32(file + 8);
  if (16 + reserved + program > size) return out;
  uLongf packed_size = compressBound(uLong(program));
  std::vector<uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, file + 16 + reserved, uLong(program), 1) != Z_OK)
    return out;
  out.assign(file, file + 16 + reserved);
  put_le32(out.data() + 8, uint32_t(packed_size));
  put_le32(out.data() + 12, uint32_t(crc32(crc32(0, Z_NULL, 0), packed.data(), uInt(packed_size))));
  out.insert(out.end(), packed.begin(), packed.begin() + long(packed_size));
  out.insert(out.end(), file + 16 + reserved + program, file + size);
  return out;
}

// The chain as a decode start loads it.
void load_chain(const char* path) {
  fuzz_io::files& f = fuzz_io::state();
  f.open_handles = 0;
  program_log log;
  size_t tag_bytes = 0;
  int result =
      psf_open_chain(path, &fuzz_io::callbacks, 0x22, add_program, &log, count_tag, &tag_bytes);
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
  fuzz_io::files& f = fuzz_io::state();
  const char* path = f.top_path.c_str();

  // Tags only: the top-level file alone.
  size_t tag_bytes = 0;
  int version =
      psf_open_chain(path, &fuzz_io::callbacks, 0, nullptr, nullptr, count_tag, &tag_bytes);
  check(version >= -1 && version <= 255, "tags-only result is -1 or a version byte");
  check(f.open_handles == 0, "tags-only read closes its handle");
  check(f.opens == 1, "tags-only read opens only the top-level file");
  if (version >= 0) check(f.top_size >= 16 && version == f.top[3], "version is header byte 3");

  load_chain(path);

  const std::vector<uint8_t> top = pack(f.top, f.top_size);
  const std::vector<uint8_t> lib = f.lib ? pack(f.lib, f.lib_size) : std::vector<uint8_t>{};
  const bool has_lib = f.lib != nullptr;
  f.top = top.data();
  f.top_size = top.size();
  static const uint8_t empty_file = 0;
  f.lib = has_lib ? (lib.empty() ? &empty_file : lib.data()) : nullptr;
  f.lib_size = lib.size();
  load_chain(path);
  return 0;
}
