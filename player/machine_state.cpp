// Collects the emulated machine's state for `rivelant inspect`.
#include "player/machine_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>


namespace {

// Turns the state of an emulated machine into an ordered JSON object, and renders that same object
// as aligned text. machine_state_json takes one snapshot through readMachineState, then reads I/O
// registers and requested memory from the machine itself. machine_state_text calls it and picks
// the values back out by key, so the two outputs agree, and a key renamed or dropped in the JSON
// must be changed in the text code too. Output levels are gathered separately: the caller feeds
// samples to sound_levels::add beforehand and hands the totals over by pointer in the view.
struct io_register {
  const char* name;
  uint32_t offset;
};

// Registers shown in the "io" object, read through the bus as a program would read them.
constexpr io_register io_registers[] = {
    {"DISPCNT", 0x000},     {"DISPSTAT", 0x004},    {"VCOUNT", 0x006},      {"BG0CNT", 0x008},
    {"BG1CNT", 0x00A},      {"BG2CNT", 0x00C},      {"BG3CNT", 0x00E},      {"SOUND1CNT_L", 0x060},
    {"SOUND1CNT_H", 0x062}, {"SOUND1CNT_X", 0x064}, {"SOUND2CNT_L", 0x068}, {"SOUND2CNT_H", 0x06C},
    {"SOUND3CNT_L", 0x070}, {"SOUND3CNT_H", 0x072}, {"SOUND3CNT_X", 0x074}, {"SOUND4CNT_L", 0x078},
    {"SOUND4CNT_H", 0x07C}, {"SOUNDCNT_L", 0x080},  {"SOUNDCNT_H", 0x082},  {"SOUNDCNT_X", 0x084},
    {"SOUNDBIAS", 0x088},   {"DMA0CNT_H", 0x0BA},   {"DMA1CNT_H", 0x0C6},   {"DMA2CNT_H", 0x0D2},
    {"DMA3CNT_H", 0x0DE},   {"TM0CNT_L", 0x100},    {"TM0CNT_H", 0x102},    {"TM1CNT_L", 0x104},
    {"TM1CNT_H", 0x106},    {"TM2CNT_L", 0x108},    {"TM2CNT_H", 0x10A},    {"TM3CNT_L", 0x10C},
    {"TM3CNT_H", 0x10E},    {"KEYINPUT", 0x130},    {"KEYCNT", 0x132},      {"IE", 0x200},
    {"IF", 0x202},          {"WAITCNT", 0x204},     {"IME", 0x208},         {"POSTFLG", 0x300},
};

// Expects the bare five-bit mode number of the ARM status register. 0x13 gives "supervisor", but
// 0x93, the same mode with the interrupt-disable bit still set, would fall through to "invalid".
// The result is a non-null literal on every path, so it can go straight into a JSON string.
const char* mode_name(int mode) {
  switch (mode) {
    case 0x10:
      return "user";
    case 0x11:
      return "fiq";
    case 0x12:
      return "irq";
    case 0x13:
      return "supervisor";
    case 0x17:
      return "abort";
    case 0x1B:
      return "undefined";
    case 0x1F:
      return "system";
    default:
      return "invalid";
  }
}

// The order must match the indices of GBASoundState::legacy. The text output also compares against
// the literal "wave" to choose its key and units, so renaming that entry breaks the lookup there.
constexpr const char* legacy_names[4] = {"tone1", "tone2", "wave", "noise"};

// Gives JSON null while the sound part is not set up, even when levels were supplied; the text
// output then leaves out its whole sound section, output line included. A null `levels` drops just
// the "output" member.
nlohmann::ordered_json sound_json(const GBAMachineState& machine, const sound_levels* levels) {
  using json = nlohmann::ordered_json;
  json sound;
  if (!machine.soundSetUp) return json(nullptr);
  const GBASoundState& st = machine.sound;
  sound["master_enable"] = st.masterEnable;
  sound["legacy_master"] = {
      {"left", st.legacyLeft}, {"right", st.legacyRight}, {"percent", st.legacyPercent}};
  json legacy = json::array();
  for (int i = 0; i < 4; ++i) {
    const GBASoundState::Legacy& c = st.legacy[i];
    json ch;
    ch["channel"] = legacy_names[i];
    ch["enabled"] = c.enabled;
    ch["left"] = c.left;
    ch["right"] = c.right;
    ch["frequency"] = c.frequency;
    // Rounds to hundredths, for example 440.1278 to 440.13, which matches the two decimals of the
    // text output.
    ch["hz"] = std::round(c.hertz * 100) / 100;
    ch["volume"] = c.volume;
    // The same field is stored under a different key for the wave channel (index 2). A reader has
    // to choose the key by channel, as the text output does, because each entry has one of the
    // two.
    ch[i == 2 ? "control" : "envelope"] = c.envelope;
    ch["length_left"] = c.lengthLeft;
    ch["length_enabled"] = c.lengthEnabled;
    legacy.push_back(ch);
  }
  sound["legacy"] = legacy;
  json direct = json::array();
  for (int i = 0; i < 2; ++i) {
    const GBASoundState::Direct& c = st.direct[i];
    direct.push_back({{"channel", i == 0 ? "A" : "B"},
                      {"left", c.left},
                      {"right", c.right},
                      {"volume_percent", c.volumePercent},
                      {"timer", c.timer},
                      {"fifo", c.fifoCount}});
  }
  sound["direct"] = direct;
  if (levels != nullptr) {
    // The JSON library makes an object of a list whose elements are all pairs starting with a
    // string, and an array of anything else. The inner number pairs therefore stay arrays in the
    // order left, right.
    sound["output"] = {
        {"frames", levels->frames},
        {"peak", {levels->peak[0], levels->peak[1]}},
        {"rms", {std::round(levels->rms(0) * 10) / 10, std::round(levels->rms(1) * 10) / 10}}};
  }
  return sound;
}

// Two lowercase digits per byte, high half first and without separators, so 0x3F becomes "3f" and
// byte n starts at character 2n. The text output relies on that spacing. A zero length gives an
// empty string.
std::string hex_bytes(GBASystem* gba, const memory_range& range) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Widened before doubling: in 32 bits a length of 0x80000000 times two would wrap to 0.
  out.reserve(size_t(range.length) * 2);
  for (uint32_t i = 0; i < range.length; ++i) {
    const uint8_t b = machineRead8(gba, range.address + i);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace

// Adds to the running totals, so a long run can be fed in blocks. `frame_count` counts left/right
// pairs, so `stereo` must hold twice that many samples.
void sound_levels::add(const int16_t* stereo, size_t frame_count) {
  for (size_t i = 0; i < frame_count; ++i) {
    for (int side = 0; side < 2; ++side) {
      // Held as int because the magnitude of -32768 is 32768, which does not fit in 16 bits.
      const int v = stereo[2 * i + side];
      peak[side] = std::max(peak[side], std::abs(v));
      // Summed in double: two full-scale squares of 32768 already reach 2^31, too much for a
      // 32-bit int.
      squares[side] += double(v) * v;
    }
  }
  frames += frame_count;
}

// Without the zero check, an empty run would divide 0 by 0 and give NaN. Two frames with left
// samples 3 and 4 give squares 25, so sqrt(25 / 2), about 3.54.
double sound_levels::rms(int side) const {
  return frames == 0 ? 0.0 : std::sqrt(squares[side] / double(frames));
}

// Members keep their insertion order, which fixes the order of the output. "memory" is present
// only when ranges were requested, and "sound" may be null, so readers must test for both.
nlohmann::ordered_json machine_state_json(GBASystem* gba, const inspect_view& view) {
  using json = nlohmann::ordered_json;
  GBAMachineState machine;
  readMachineState(gba, &machine);
  const GBAMachineState::Cpu& c = machine.cpu;
  json cpu;
  json r = json::array();
  for (int i = 0; i < 16; ++i) r.push_back(c.r[i]);
  cpu["r"] = r;
  cpu["cpsr"] = c.cpsr;
  cpu["spsr"] = c.spsr;
  cpu["mode"] = mode_name(c.mode);
  cpu["thumb"] = c.thumb;
  cpu["next_pc"] = c.nextPc;
  cpu["halted"] = c.halted;
  cpu["stopped"] = c.stopped;

  json io;
  // Offsets are relative to the I/O base, so 0x100 is read at 0x04000100. Table order becomes
  // member order, and the text output prints the registers in that order.
  for (const io_register& reg : io_registers)
    io[reg.name] = machineRead16(gba, 0x04000000u + reg.offset);

  json timers = json::array();
  for (const GBAMachineState::Timer& t : machine.timers) {
    // "pending_control" is null when no control value is waiting, which keeps that case apart from
    // a waiting value of 0. Both branches are wrapped in json because the conditional needs a
    // common type.
    timers.push_back({{"running", t.running},
                      {"reload", t.reload},
                      {"countdown", t.countdown},
                      {"shift", t.shift},
                      {"pending_control", t.controlPending ? json(t.controlLatch) : json(nullptr)}});
  }
  json dma = json::array();
  for (const GBAMachineState::Dma& d : machine.dma) {
    dma.push_back({{"SAD", d.sourceAddress},
                   {"DAD", d.destinationAddress},
                   {"CNT_L", d.count},
                   {"CNT_H", d.control},
                   {"source", d.source},
                   {"destination", d.destination}});
  }
  json state;
  state["cpu"] = cpu;
  state["io"] = io;
  state["timers"] = timers;
  state["dma"] = dma;
  state["fifo"] = {{"A", machine.fifoCount[0]}, {"B", machine.fifoCount[1]}};
  state["sound"] = sound_json(machine, view.levels);
  if (!view.memory.empty()) {
    json memory = json::array();
    for (const memory_range& range : view.memory)
      memory.push_back(
          {{"address", range.address}, {"length", range.length}, {"hex", hex_bytes(gba, range)}});
    state["memory"] = memory;
  }
  state["cycles"] = machine.cycles;
  return state;
}

// Indexing a const JSON object with a missing key is undefined, so optional parts are tested
// before use. Each piece is formatted into a fixed buffer; snprintf would cut an overlong line and
// lose its newline, so a longer format needs a larger `line`.
std::string machine_state_text(GBASystem* gba, const inspect_view& view) {
  const nlohmann::ordered_json state = machine_state_json(gba, view);
  const uint64_t cycles = state["cycles"].get<uint64_t>();
  std::string out;
  char line[160];
  const auto& cpu = state["cpu"];
  std::snprintf(line, sizeof line, "cycles   %llu (%.3f s)\n", (unsigned long long)cycles,
                double(cycles) / MACHINE_CYCLES_PER_SECOND);
  out += line;
  std::snprintf(line, sizeof line, "cpu      %s mode, %s state%s%s, next pc %08X\n",
                cpu["mode"].get<std::string>().c_str(), cpu["thumb"].get<bool>() ? "THUMB" : "ARM",
                cpu["halted"].get<bool>() ? ", halted" : "",
                cpu["stopped"].get<bool>() ? ", stopped" : "", cpu["next_pc"].get<uint32_t>());
  out += line;
  for (int i = 0; i < 16; ++i) {
    // Four registers per row: the first gets the nine-character indent, the rest two spaces. The
    // padded number keeps r9 and r10 aligned.
    std::snprintf(line, sizeof line, "%sr%-2d %08X", i % 4 == 0 ? "         " : "  ", i,
                  cpu["r"][i].get<uint32_t>());
    out += line;
    if (i % 4 == 3) out += '\n';
  }
  std::snprintf(line, sizeof line, "         cpsr %08X  spsr %08X\n", cpu["cpsr"].get<uint32_t>(),
                cpu["spsr"].get<uint32_t>());
  out += line;
  int column = 0;
  bool first_row = true;
  for (const auto& [name, value] : state["io"].items()) {
    // A cell after the first in its row gets a two-space gap. At the start of a row the label "io"
    // appears once, and later rows get blanks of the same width.
    const char* lead = column != 0 ? "  " : first_row ? "io       " : "         ";
    std::snprintf(line, sizeof line, "%s%-11s %04X", lead, name.c_str(), value.get<unsigned>());
    out += line;
    if (++column == 4) {
      out += '\n';
      column = 0;
      first_row = false;
    }
  }
  // Ends a partly filled last row. The present 40 registers fill ten rows exactly, so this matters
  // once the table's size is no longer a multiple of four.
  if (column != 0) out += '\n';
  for (int n = 0; n < 4; ++n) {
    const auto& t = state["timers"][n];
    // The mask keeps the reload value to four hex digits: -1 would otherwise print as FFFFFFFF
    // instead of FFFF.
    std::snprintf(line, sizeof line, "timer %d  %s, reload %04X, countdown %d, shift %d\n", n,
                  t["running"].get<bool>() ? "running" : "stopped", t["reload"].get<int>() & 0xFFFF,
                  t["countdown"].get<int>(), t["shift"].get<int>());
    out += line;
  }
  for (int n = 0; n < 4; ++n) {
    const auto& d = state["dma"][n];
    std::snprintf(line, sizeof line,
                  "dma %d    CNT_H %04X, count %04X, SAD %08X, DAD %08X, at %08X -> %08X\n", n,
                  d["CNT_H"].get<unsigned>(), d["CNT_L"].get<unsigned>(), d["SAD"].get<uint32_t>(),
                  d["DAD"].get<uint32_t>(), d["source"].get<uint32_t>(),
                  d["destination"].get<uint32_t>());
    out += line;
  }
  std::snprintf(line, sizeof line, "fifo     A %d bytes, B %d bytes\n",
                state["fifo"]["A"].get<int>(), state["fifo"]["B"].get<int>());
  out += line;
  const auto& sound = state["sound"];
  if (!sound.is_null()) {
    const auto& m = sound["legacy_master"];
    std::snprintf(line, sizeof line,
                  "sound    master %s, legacy volume left %d right %d at %d %%\n",
                  sound["master_enable"].get<bool>() ? "on" : "off", m["left"].get<int>(),
                  m["right"].get<int>(), m["percent"].get<int>());
    out += line;
    // The sides with their comma, padded so that the columns after them line up.
    auto sides = [](bool left, bool right) {
      return left && right ? "both, " : left ? "left, " : right ? "right," : "none, ";
    };
    for (const auto& ch : sound["legacy"]) {
      // Selects the key that sound_json used for this channel, and marks the wave volume as a
      // percentage.
      const bool wave = ch["channel"] == "wave";
      std::snprintf(
          line, sizeof line,
          "%-8s %-3s %s f %4d (%.2f Hz), volume %d%s, %s %02X, length left %d%s\n",
          ch["channel"].get<std::string>().c_str(), ch["enabled"].get<bool>() ? "on" : "off",
          sides(ch["left"].get<bool>(), ch["right"].get<bool>()), ch["frequency"].get<int>(),
          ch["hz"].get<double>(), ch["volume"].get<int>(), wave ? " %" : "",
          wave ? "control" : "envelope", ch[wave ? "control" : "envelope"].get<int>(),
          ch["length_left"].get<int>(), ch["length_enabled"].get<bool>() ? "" : " (not counting)");
      out += line;
    }
    for (const auto& ch : sound["direct"]) {
      std::snprintf(line, sizeof line, "direct %s %s %d %%, timer %d, fifo %d bytes\n",
                    ch["channel"].get<std::string>().c_str(),
                    sides(ch["left"].get<bool>(), ch["right"].get<bool>()),
                    ch["volume_percent"].get<int>(), ch["timer"].get<int>(), ch["fifo"].get<int>());
      out += line;
    }
    if (sound.contains("output")) {
      const auto& o = sound["output"];
      std::snprintf(line, sizeof line, "output   %llu frames, peak L %d R %d, rms L %.1f R %.1f\n",
                    (unsigned long long)o["frames"].get<uint64_t>(), o["peak"][0].get<int>(),
                    o["peak"][1].get<int>(), o["rms"][0].get<double>(), o["rms"][1].get<double>());
      out += line;
    }
  }
  if (state.contains("memory")) {
    for (const auto& range : state["memory"]) {
      const uint32_t address = range["address"].get<uint32_t>();
      const std::string hex = range["hex"].get<std::string>();
      std::snprintf(line, sizeof line, "memory   %08X, %u bytes\n", address,
                    range["length"].get<uint32_t>());
      out += line;
      // 32 hex characters are 16 bytes, so `at / 2` converts a text position into a byte offset:
      // the third row, at 64, shows address + 32. An empty range prints its heading alone.
      for (size_t at = 0; at < hex.size(); at += 32) {
        std::snprintf(line, sizeof line, "         %08X ", uint32_t(address + at / 2));
        out += line;
        // The bound stops a short last row at the end of the data: 20 bytes are 40 characters, so
        // the second row prints 4 bytes.
        for (size_t i = at; i < std::min(hex.size(), at + 32); i += 2) {
          out += ' ';
          out += hex.substr(i, 2);
        }
        out += '\n';
      }
    }
  }
  return out;
}
