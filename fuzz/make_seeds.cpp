// Writes the seed corpus of the fuzz targets into DIR/psf_reader, DIR/tag_parser and
// DIR/emulator: a few well-formed inputs for the fuzzer to mutate from.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/mkgsf/psf_pack.h"

namespace {

using psf_pack::bytes;
namespace fs = std::filesystem;

bool write(const fs::path& path, const bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  return bool(out);
}

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

bytes words(const std::vector<uint32_t>& list) {
  bytes out;
  for (uint32_t w : list) psf_pack::put_le32(out, w);
  return out;
}

bytes gsf(const bytes& program, uint32_t load,
          const std::vector<std::pair<std::string, std::string>>& tags, bool has_program = true) {
  psf_pack::psf_parts parts;
  parts.program = psf_pack::gsf_program(0x08000000, load, program);
  parts.has_program = has_program;
  parts.tags = tags;
  return psf_pack::psf_build(parts).value_or(bytes{});
}

// The same with the program area left uncompressed: the form the fuzz target packs itself.
bytes raw_gsf(const bytes& program, uint32_t load,
              const std::vector<std::pair<std::string, std::string>>& tags) {
  psf_pack::psf_parts parts;
  parts.compressed = psf_pack::gsf_program(0x08000000, load, program);
  parts.tags = tags;
  return psf_pack::psf_build(parts).value_or(bytes{});
}

bytes join_lib(bytes top, const bytes& lib) {
  const bytes marker = text("|LIB|");
  top.insert(top.end(), marker.begin(), marker.end());
  top.insert(top.end(), lib.begin(), lib.end());
  return top;
}

// ARM programs, hand-assembled; each ends in a branch to itself.
const std::vector<uint32_t> kLoop = {0xEAFFFFFE};  // b .
const std::vector<uint32_t> kHalt = {
    0xE3A00301,  // mov r0, #0x04000000
    0xE3A01001,  // mov r1, #1
    0xE2802C02,  // add r2, r0, #0x200
    0xE1C210B0,  // strh r1, [r2]        IE = VBlank
    0xE3A03008,  // mov r3, #8
    0xE1C030B4,  // strh r3, [r0, #4]    DISPSTAT: VBlank IRQ
    0xE5821008,  // str r1, [r2, #8]     IME = 1
    0xEF020000,  // swi 0x02 (Halt)
    0xEAFFFFFD,  // b to the swi
};
const std::vector<uint32_t> kThumb = {
    0xE28F0001,  // add r0, pc, #1
    0xE12FFF10,  // bx r0
    0xE7FEDF02,  // thumb: swi 2; b .
};
const std::vector<uint32_t> kDma = {
    0xE3A00301,  // mov r0, #0x04000000
    0xE28000D4,  // add r0, r0, #0xD4    DMA3SAD
    0xE3A01302,  // mov r1, #0x08000000
    0xE5801000,  // str r1, [r0]
    0xE3A01402,  // mov r1, #0x02000000
    0xE5801004,  // str r1, [r0, #4]
    0xE3A01321,  // mov r1, #0x84000000  enable, 32-bit
    0xE3811C01,  // orr r1, r1, #0x100   count
    0xE5801008,  // str r1, [r0, #8]
    0xEAFFFFFE,  // b .
};
const std::vector<uint32_t> kBios = {
    0xE3A00302,  // mov r0, #0x08000000
    0xE3A01402,  // mov r1, #0x02000000
    0xE3A02010,  // mov r2, #16
    0xEF0B0000,  // swi 0x0B (CpuSet)
    0xEF110000,  // swi 0x11 (LZ77UnCompWram)
    0xEF140000,  // swi 0x14 (RLUnCompWram)
    0xEF060000,  // swi 0x06 (Div)
    0xEF080000,  // swi 0x08 (Sqrt)
    0xEAFFFFFE,  // b .
};
const std::vector<uint32_t> kSound = {
    0xE3A00301,  // mov r0, #0x04000000
    0xE3A01080,  // mov r1, #0x80
    0xE1C018B4,  // strh r1, [r0, #0x84]  SOUNDCNT_X: master on
    0xE3A01C0B,  // mov r1, #0x0B00
    0xE381100E,  // orr r1, r1, #0x0E
    0xE1C018B2,  // strh r1, [r0, #0x82]  SOUNDCNT_H: FIFO A both sides, timer 0
    0xE3A01CFF,  // mov r1, #0xFF00
    0xE3811502,  // orr r1, r1, #0x00800000  TM0CNT_H: start
    0xE5801100,  // str r1, [r0, #0x100]
    0xE59F1004,  // ldr r1, [pc, #4]
    0xE58010A0,  // str r1, [r0, #0xA0]  FIFO_A
    0xEAFFFFFC,  // b to the ldr
    0x7F00817F,  // samples
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  for (const char* target : {"psf_reader", "tag_parser", "emulator"})
    fs::create_directories(root / target);
  bool ok = true;

  const fs::path psf = root / "psf_reader";
  const bytes program = words(kHalt);
  ok &= write(psf / "plain.gsf",
              gsf(program, 0x08000000, {{"title", "Song"}, {"length", "1:02.5"}, {"fade", "10"}}));
  ok &= write(psf / "tags_only.gsf", gsf({}, 0, {{"artist", "A; B"}, {"game", "G"}}, false));
  ok &= write(psf / "mini_lib.minigsf",
              join_lib(gsf(words({0xE3A00001}), 0x08000100, {{"_lib", "song.gsflib"}}),
                       gsf(program, 0x08000000, {{"_lib2", "other.gsflib"}})));
  ok &= write(psf / "lib2.minigsf",
              join_lib(gsf(words(kLoop), 0x08000000,
                           {{"_lib", "a.gsflib"}, {"_lib2", "b.gsflib"}, {"_lib3", "c"}}),
                       gsf(words(kDma), 0x02000000, {})));
  ok &= write(psf / "raw_lib.minigsf",
              join_lib(raw_gsf(words(kLoop), 0x08000010, {{"_lib", "l"}, {"_lib2", "l"}}),
                       raw_gsf(program, 0x09FFFFF0, {{"title", "lib"}})));
  ok &= write(psf / "raw_reserved.gsf", [&] {
    psf_pack::psf_parts parts;
    parts.reserved = words({1, 2, 3});
    parts.compressed = psf_pack::gsf_program(0x02000000, 0x02000000, words(kThumb));
    return psf_pack::psf_build(parts).value_or(bytes{});
  }());

  const fs::path tags = root / "tag_parser";
  ok &= write(tags / "lines", text("title=Song\r\nartist=A; B; C\nLENGTH=1:02:03.004\n"
                                   "fade=10.5\n_lib=x.gsflib\n_lib=y\n  game =  G  \nbad line\n"));
  ok &= write(tags / "repeat", text("comment=one\ncomment=two\ngenre=Rock;\nutf8=\xC3\xA9\n"));
  ok &= write(tags / "time_hms", text("1:00:00"));
  ok &= write(tags / "time_frac", text("0,05"));
  ok &= write(tags / "time_odd", text("4294967:295.9999"));

  const fs::path emu = root / "emulator";
  ok &= write(emu / "loop", words(kLoop));
  ok &= write(emu / "halt", words(kHalt));
  ok &= write(emu / "thumb", words(kThumb));
  ok &= write(emu / "dma", words(kDma));
  ok &= write(emu / "bios", words(kBios));
  ok &= write(emu / "sound", words(kSound));
  // A sound script (see emulator_fuzz.cpp): master on, FIFO A on timer 0 at reload 0xFFFF with
  // DMA 1 armed, a tone and the wave channel, pushes, then time.
  ok &= write(emu / "sound_script",
              bytes{'S', 'N', 'D', 0x01,
                    0x01, 0x24, 0x80, 0x00,   // SOUNDCNT_X: master on
                    0x01, 0x22, 0x0F, 0x0B,   // SOUNDCNT_H: A both sides, FIFO reset
                    0x01, 0x20, 0x77, 0xFF,   // SOUNDCNT_L
                    0x01, 0x02, 0x80, 0xF0,   // tone 1 duty and envelope
                    0x01, 0x04, 0xD6, 0x86,   // tone 1 trigger
                    0x06, 0x20, 0x01, 0x23,   // wave RAM
                    0x04, 0x04, 0x00, 0x00,   // DMA 1 from work RAM into FIFO A
                    0x03, 0x00, 0x00, 0x00,   // timer 0 at 0xFFFF
                    0x02, 0x38, 0x7F, 0x80,   // FIFO A pushes
                    0x05, 0x00, 0xFF, 0x7F,   // run
                    0x07, 0x81, 0x0F, 0x01,   // channel mask
                    0x07, 0x0F, 0x00, 0x00}); // ticks
  bytes work_ram = words(kLoop);
  work_ram[0] |= 1;  // odd first byte: the same bytes run from work RAM
  ok &= write(emu / "work_ram", work_ram);

  if (!ok) std::fprintf(stderr, "%s: could not write the seeds\n", argv[0]);
  return ok ? 0 : 1;
}
