// Damaged files: every packed test program and every demo-album file, mutated in a fixed, seeded way (bit flips,
// truncations, size and address fields set to 0, to the file size and to 0xFFFFFFFF, library
// chains that loop or run too deep), is opened and played for one second. Each case must end
// in playback or in the decoder's own error text; one that runs past a generous limit is a hang.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/little_endian.h"
#include "host/input_gsf.h"
#include "host/psf_io.h"
#include "host/settings.h"
#include "sdk/foobar2000.h"
#include "tests/support/psf_builder.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;
using testing_support::TempDir;
using entry_t = service_impl_single_t<input_entry_impl_t<input_wrapper_singletrack_t<input_gsf>>>;

// A case still running after this long is a hang; sanitizer builds on a loaded two-core
// machine stay far below it.
constexpr int kHangSeconds = 60;
constexpr uint32_t kSeed = 0x5EED1234;

// Ends the test binary when a case overruns: a hung emulator cannot be stopped from outside.
class watchdog {
 public:
  static watchdog& get() {
    static watchdog* dog = new watchdog;  // never destroyed: its thread may outlive main
    return *dog;
  }
  void start(const std::string& what) {
    std::lock_guard<std::mutex> hold(lock_);
    what_ = what;
    deadline_ = clock::now() + std::chrono::seconds(kHangSeconds);
    running_ = true;
  }
  void stop() {
    std::lock_guard<std::mutex> hold(lock_);
    running_ = false;
  }

 private:
  using clock = std::chrono::steady_clock;
  watchdog() {
    std::thread([this] {
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::lock_guard<std::mutex> hold(lock_);
        if (running_ && clock::now() > deadline_) {
          std::fprintf(stderr, "HANG: %s ran past %d s\n", what_.c_str(), kHangSeconds);
          std::fflush(stderr);
          std::_Exit(1);
        }
      }
    }).detach();
  }
  std::mutex lock_;
  std::string what_;
  clock::time_point deadline_;
  bool running_ = false;
};

uint32_t le32(const bytes& b, size_t at) { return loadLE32(b.data() + at); }
void put_le32(bytes& b, size_t at, uint32_t v) { storeLE32(b.data() + at, v); }

bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file's program area, inflated; empty when it does not inflate.
bytes inflate_program(const bytes& file) {
  const uint32_t r = le32(file, 4), p = le32(file, 8);
  uLongf size = 4u << 20;
  bytes out(size);
  if (uncompress(out.data(), &size, file.data() + 16 + r, p) != Z_OK) return {};
  out.resize(size);
  return out;
}

// The file with `program` as its program area, compressed, with P and the CRC to match.
bytes repack(const bytes& file, const bytes& program, bool keep_crc = false) {
  const uint32_t r = le32(file, 4), p = le32(file, 8);
  uLongf size = compressBound(uLong(program.size()));
  bytes packed(size);
  compress2(packed.data(), &size, program.data(), uLong(program.size()), 9);
  packed.resize(size);
  bytes out(file.begin(), file.begin() + 16 + r);
  put_le32(out, 8, uint32_t(packed.size()));
  if (!keep_crc) put_le32(out, 12, uint32_t(crc32(0, packed.data(), uInt(packed.size()))));
  out.insert(out.end(), packed.begin(), packed.end());
  out.insert(out.end(), file.begin() + 16 + r + p, file.end());
  return out;
}

struct mutant {
  std::string name;
  std::vector<std::pair<std::string, bytes>> files;  // the first one is opened
  std::string expect;  // "" = play or one of the decoder's errors; else this outcome exactly
};

// Every mutation of one file, `top`, which has a tag block and opens and plays. `beside` are
// the files it needs next to it (its libraries), written unchanged with every case.
std::vector<mutant> mutants(const std::string& stem, const std::string& top, const bytes& base,
                            const std::vector<std::pair<std::string, bytes>>& beside = {}) {
  std::vector<mutant> out;
  auto one = [&](std::string name, bytes file, std::string expect = "") {
    out.push_back({std::move(name), {{top, std::move(file)}}, std::move(expect)});
  };
  one("as packed", base, "played");

  uint32_t seed = kSeed;
  for (char c : stem) seed = seed * 31 + uint8_t(c);
  std::mt19937 random(seed);
  const uint32_t r = le32(base, 4), p = le32(base, 8);
  const size_t areas = 16 + size_t(r) + p;

  // Bit flips anywhere in the file; then inside the program area with the CRC made to match,
  // so that zlib and the program header see the damage too.
  for (int i = 0; i < 16; ++i) {
    bytes f = base;
    const int flips = 1 + int(random() % 3);
    for (int k = 0; k < flips; ++k) f[random() % f.size()] ^= uint8_t(1u << (random() % 8));
    one("bit flips " + std::to_string(i), f);
  }
  for (int i = 0; i < 16; ++i) {
    bytes f = base;
    const int flips = 1 + int(random() % 3);
    for (int k = 0; k < flips; ++k) f[16 + r + random() % p] ^= uint8_t(1u << (random() % 8));
    put_le32(f, 12, uint32_t(crc32(0, f.data() + 16 + r, p)));
    one("program area flips " + std::to_string(i), f);
  }
  bytes program = inflate_program(base);
  for (int i = 0; i < 4 && program.size() > 12; ++i) {
    bytes changed = program;
    const int flips = 1 + int(random() % 4);
    for (int k = 0; k < flips; ++k)
      changed[random() % changed.size()] ^= uint8_t(1u << (random() % 8));
    one("program flips " + std::to_string(i), repack(base, changed));
  }

  // Truncations at every boundary and a few random lengths.
  std::vector<size_t> cuts = {0, 1, 3, 4, 15, 16, 17, 16 + size_t(r), areas - 1, areas,
                              areas + 4, areas + 5, base.size() - 1};
  for (int i = 0; i < 4; ++i) cuts.push_back(random() % base.size());
  for (size_t cut : cuts)
    if (cut < base.size()) one("cut to " + std::to_string(cut), bytes(base.begin(), base.begin() + cut));

  // Header sizes, and the program header's entry, load address and size (repacked).
  const uint32_t values[] = {0, uint32_t(base.size()), 0xFFFFFFFF};
  for (uint32_t v : values) {
    for (auto [field, at] : {std::pair{"R", 4}, std::pair{"P", 8}}) {
      bytes f = base;
      put_le32(f, size_t(at), v);
      one(std::string(field) + " = " + std::to_string(v), f);
    }
    for (auto [field, at] : {std::pair{"entry", 0}, std::pair{"load", 4}, std::pair{"size", 8}}) {
      bytes changed = program;
      put_le32(changed, size_t(at), v);
      one(std::string("program ") + field + " = " + std::to_string(v), repack(base, changed));
    }
  }

  // Library chains: the program moves into a library that a small file names.
  auto mini = [&](std::vector<std::pair<std::string, std::string>> tags) {
    testing_support::PsfFile f;
    f.program = testing_support::gsfProgram(0x08000000, 0x08000000, {});
    f.tags = std::move(tags);
    return testing_support::buildPsf(f);
  };
  const std::string lib = stem + ".gsflib";
  out.push_back({"in a library", {{"t.minigsf", mini({{"_lib", lib}})}, {lib, base}}, "played"});
  out.push_back({"names itself", {{"t.minigsf", mini({{"_lib", "t.minigsf"}})}}, "Invalid GSF"});
  out.push_back({"library loop",
                 {{"t.minigsf", mini({{"_lib", "a.gsflib"}})},
                  {"a.gsflib", mini({{"_lib", "b.gsflib"}})},
                  {"b.gsflib", mini({{"_lib", "a.gsflib"}})}},
                 "Invalid GSF"});
  out.push_back({"_lib2 names the top file",
                 {{"t.minigsf", mini({{"_lib", lib}, {"_lib2", "t.minigsf"}})}, {lib, base}},
                 "Invalid GSF"});
  out.push_back({"missing library", {{"t.minigsf", mini({{"_lib", "gone.gsflib"}})}}, "Invalid GSF"});
  // Ten files deep (top plus nine libraries) loads; eleven does not. A file that names a library
  // of its own (an album track) is one level more than its place in the chain.
  const int own_levels = beside.empty() ? 0 : 1;
  for (int depth : {10, 11}) {
    mutant m{"chain " + std::to_string(depth) + " deep", {}, depth == 10 ? "played" : "Invalid GSF"};
    const int small_files = depth - 1 - own_levels;
    for (int level = 1; level <= small_files; ++level) {
      const std::string next =
          level == small_files ? lib : "l" + std::to_string(level + 1) + ".gsflib";
      m.files.push_back({level == 1 ? "t.minigsf" : "l" + std::to_string(level) + ".gsflib",
                         mini({{"_lib", next}})});
    }
    m.files.push_back({lib, base});
    out.push_back(std::move(m));
  }
  for (mutant& m : out) m.files.insert(m.files.end(), beside.begin(), beside.end());
  return out;
}

// Damage to a library (the first of `beside`) under an intact top file.
std::vector<mutant> library_mutants(const std::string& top, const bytes& file,
                                    const std::pair<std::string, bytes>& library) {
  std::vector<mutant> out;
  const auto& [name, base] = library;
  auto one = [&](std::string what, bytes changed) {
    out.push_back({"library: " + what, {{top, file}, {name, std::move(changed)}}, ""});
  };
  std::mt19937 random(kSeed);
  const uint32_t r = le32(base, 4), p = le32(base, 8);
  for (int i = 0; i < 4; ++i) {
    bytes f = base;
    f[16 + r + random() % p] ^= uint8_t(1u << (random() % 8));
    put_le32(f, 12, uint32_t(crc32(0, f.data() + 16 + r, p)));
    one("program area flip " + std::to_string(i), f);
  }
  const bytes program = inflate_program(base);
  for (int i = 0; i < 4; ++i) {
    bytes changed = program;
    for (int k = 0; k < 8; ++k) changed[random() % changed.size()] ^= uint8_t(1u << (random() % 8));
    one("program flips " + std::to_string(i), repack(base, changed));
  }
  for (size_t cut : {size_t(0), size_t(16), size_t(16 + r + p / 2), size_t(16 + r + p - 1)})
    one("cut to " + std::to_string(cut), bytes(base.begin(), base.begin() + long(cut)));
  for (auto [field, at] : {std::pair{"load", 4}, std::pair{"size", 8}}) {
    bytes changed = program;
    put_le32(changed, size_t(at), 0xFFFFFFFF);
    one(std::string("program ") + field + " = 0xFFFFFFFF", repack(base, changed));
  }
  bytes f = base;
  put_le32(f, 8, 0xFFFFFFFF);
  one("P = 0xFFFFFFFF", f);
  return out;
}

// "played", or the text of the decoder's error: opened as the host opens a track, then one
// second of it decoded.
std::string open_and_play(const std::string& path) {
  entry_t entry;
  abort_callback_dummy abort;
  try {
    service_ptr_t<input_decoder> decoder;
    entry.open_for_decoding(decoder, file_ptr(), path.c_str(), abort);
    file_info info;
    decoder->get_info(0, info, abort);
    decoder->initialize(0, input_flag_no_looping, abort);
    audio_chunk chunk;
    size_t frames = 0;
    while (frames < 44100 && decoder->run(chunk, abort)) frames += chunk.get_sample_count();
    return "played";
  } catch (const exception_io_data& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("unexpected exception: ") + e.what();
  }
}

std::vector<std::string> packed_programs() {
  std::vector<std::string> out;
  std::error_code error;
  for (const auto& item : fs::directory_iterator(GBA_PROGRAMS_DIR, error))
    if (item.path().extension() == ".gsf") out.push_back(item.path().stem().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A decoded second is exactly one second of the console: no silence skipped at the start.
class DamagedFiles : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    cfg_skip_opening_silence = 0;
    cfg_stop_on_silence = 0;
  }
  void TearDown() override {
    cfg_skip_opening_silence = settings_defaults::skip_opening_silence;
    cfg_stop_on_silence = settings_defaults::stop_on_silence;
  }
};

void run_cases(const std::string& what, const std::vector<mutant>& cases) {
  for (const mutant& m : cases) {
    TempDir dir;
    for (const auto& [name, data] : m.files) testing_support::writeBytes(dir / name, data);
    const std::string path = (dir / m.files.front().first).string();
    watchdog::get().start(what + ": " + m.name);
    const std::string got = open_and_play(path);
    watchdog::get().stop();
    if (m.expect.empty())
      EXPECT_TRUE(got == "played" || got == "Not a GSF file" || got == "Invalid GSF")
          << m.name << ": " << got;
    else
      EXPECT_EQ(got, m.expect) << m.name;
    EXPECT_EQ(psf_file_container::global().count(path.c_str()), 0u) << m.name;
  }
}

TEST_P(DamagedFiles, PlayOrFailWithTheDecodersMessage) {
  const std::string stem = GetParam();
  bytes base = read_file(fs::path(GBA_PROGRAMS_DIR) / (stem + ".gsf"));
  ASSERT_GE(base.size(), 16u);
  ASSERT_EQ(base.size(), 16 + size_t(le32(base, 4)) + le32(base, 8)) << "expected no tag block";
  const std::string tags = "[TAG]title=Damaged\nartist=A; B\nlength=0:01\nfade=0\n";
  base.insert(base.end(), tags.begin(), tags.end());
  run_cases(stem, mutants(stem, stem + ".gsf", base));
}

INSTANTIATE_TEST_SUITE_P(Programs, DamagedFiles, ::testing::ValuesIn(packed_programs()),
                         [](const auto& info) { return info.param; });

#ifdef ALBUM_DIR
// The demo album's tracks, each a small file naming the album's library.
std::vector<std::string> album_tracks() {
  std::vector<std::string> out;
  std::ifstream list(std::string(ALBUM_DIR) + "/songs.txt");
  for (std::string line; std::getline(list, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

class DamagedAlbum : public DamagedFiles {};

TEST_P(DamagedAlbum, PlayOrFailWithTheDecodersMessage) {
  const std::string track = GetParam();
  const bytes base = read_file(fs::path(ALBUM_DIR) / track);
  const std::pair<std::string, bytes> library{"rivelant.gsflib",
                                              read_file(fs::path(ALBUM_DIR) / "rivelant.gsflib")};
  ASSERT_GE(base.size(), 16u);
  ASSERT_GE(library.second.size(), 16u);
  const std::string stem = fs::path(track).stem().string();
  run_cases(stem, mutants(stem, track, base, {library}));
  // The library is the same for every track: damage it under the first one only.
  if (track == album_tracks().front()) run_cases(stem, library_mutants(track, base, library));
}

INSTANTIATE_TEST_SUITE_P(Album, DamagedAlbum, ::testing::ValuesIn(album_tracks()),
                         [](const auto& info) {
                           std::string name = info.param.substr(0, info.param.find('.'));
                           for (char& ch : name)
                             if (!std::isalnum(uint8_t(ch))) ch = '_';
                           return name;
                         });
#endif

}  // namespace
