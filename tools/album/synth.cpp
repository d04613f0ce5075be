// albumsynth: synthesises the album's instruments from their recipes (additive, FM, drum and
// noise recipes, plus the settings of the tone, wave and noise channels) into the driver's
// sample bank, LZ77-compressed for the console's BIOS, and an index of instrument names for
// the song compiler.
//   albumsynth RECIPES BANK.lz INDEX.txt
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "album/driver/format.h"
#include "tools/compress/compressors.h"
#include "tools/album/recipe_file.h"

namespace {

using album::source_error;

// Output rate of the driver's mixer in samples per second. make_pcm divides a recipe's own rate by
// it to get the playback step.
constexpr double kMixRate = double(CLOCK_HZ) / MIX_PERIOD;
constexpr double kFramesPerSecond = double(CLOCK_HZ) / FRAME_CYCLES;
constexpr double kTwoPi = 2 * std::numbers::pi;

// Equal temperament around note 69 at 440 Hz: each 12 notes double the frequency, so note 60 gives
// about 261.63 Hz.
double note_hz(double note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// The words of one recipe after its kind and name.
class recipe {
 public:
  // Words before index first are skipped. Each word is split at its first '=', so a value may hold
  // further ones, and a key given twice keeps its last value. fail() works here because name_ and
  // line_ are already set.
  recipe(std::string name, int line, const std::vector<std::string>& words, size_t first)
      : name_(std::move(name)), line_(line) {
    for (size_t i = first; i < words.size(); i++) {
      const auto eq = words[i].find('=');
      if (eq == std::string::npos || eq == 0) fail("expected key=value, got '" + words[i] + "'");
      values_[words[i].substr(0, eq)] = words[i].substr(eq + 1);
    }
  }
  [[noreturn]] void fail(const std::string& what) const {
    throw source_error("line " + std::to_string(line_) + " (" + name_ + "): " + what);
  }
  bool has(const std::string& key) const { return values_.count(key) != 0; }
  // Marks the key as used even when it is absent: check_all_used compares the keys given with the
  // keys that the making code asked for.
  std::string text(const std::string& key, const std::string& fallback) const {
    used_[key] = true;
    auto it = values_.find(key);
    return it == values_.end() ? fallback : it->second;
  }
  // The range applies to a given value only; the fallback is returned unchecked, so a caller whose
  // range depends on another setting must check the result itself.
  double number(const std::string& key, double fallback, double low, double high) const {
    used_[key] = true;
    auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    char* end = nullptr;
    const double value = std::strtod(it->second.c_str(), &end);
    // Written as a negated "inside the range" test so that NaN, which fails every comparison, is
    // rejected too.
    if (*end != 0 || !(value >= low && value <= high))
      fail(key + " must be a number from " + std::to_string(low) + " to " + std::to_string(high));
    return value;
  }
  // "h:a,h:a,..." pairs.
  std::vector<std::pair<double, double>> pairs(const std::string& key,
                                               const std::string& fallback) const {
    // "1:1,2:0.5" becomes {1, 1}, {2, 0.5}. atof gives 0 for text that is no number, so the test
    // for positive ratios also stops a misspelt ratio.
    std::vector<std::pair<double, double>> out;
    std::string list = text(key, fallback);
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');) {
      const auto colon = item.find(':');
      if (colon == std::string::npos) fail(key + ": expected ratio:amplitude items");
      out.emplace_back(std::atof(item.substr(0, colon).c_str()),
                       std::atof(item.substr(colon + 1).c_str()));
      if (out.back().first <= 0) fail(key + ": ratios must be positive");
    }
    return out;
  }
  // Call this only after the instrument is made, since the reads fill used_. A setting read in
  // just one branch is unknown in the others: looplength without loop=yes is refused.
  void check_all_used() const {
    for (const auto& [key, value] : values_)
      if (!used_.count(key)) fail("unknown setting '" + key + "'");
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  int line_;
  std::map<std::string, std::string> values_;
  // Mutable because the const getters record their reads here.
  mutable std::map<std::string, bool> used_;
};

// A record is the table entry stored in the bank. Byte 0 is the kind and 1 to 5 the envelope; the
// meaning of the bytes from 8 on depends on the kind. pcm stays empty for the tone, wave and noise
// channels.
struct instrument {
  std::string name;
  std::string kind;
  uint8_t record[INSTRUMENT_SIZE] = {};
  std::vector<int8_t> pcm;
};

// Writes the low byte first whatever the host's byte order: 0x00012345 is stored as 45 23 01 00.
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

// Envelope settings in seconds (sustain as a 0-1 level) to per-frame steps on 0-255.
void envelope(const recipe& r, uint8_t* record) {
  // The step is 255 divided by the number of frames. At about 60 frames a second, 0.08 s is 4.8
  // frames and gives 53. Zero seconds covers the whole range in one frame. The lower bound of 1
  // keeps long times from rounding to a step that never moves, so times beyond 255 frames all
  // share step 1.
  auto step = [&](const char* key, double fallback) {
    const double seconds = r.number(key, fallback, 0, 30);
    if (seconds <= 0) return 255;
    return std::clamp(int(std::lround(255 / (seconds * kFramesPerSecond))), 1, 255);
  };
  record[1] = uint8_t(step("attack", 0));
  record[2] = uint8_t(step("decay", 0.3));
  record[3] = uint8_t(std::lround(255 * r.number("sustain", 1, 0, 1)));
  record[4] = uint8_t(step("release", 0.08));
  record[5] = uint8_t(std::lround(r.number("volume", 100, 0, 127)));
}

// The fixed seed makes the noise repeatable: each make_pcm call starts its own source, so a recipe
// gives the same samples on every run and wherever it stands in the file.
struct noise_source {
  uint32_t state = 0x1234567;
  double next() {
    state = state * 1664525u + 1013904223u;
    // Drops the low 8 bits, the least random ones of such a generator, and scales the signed 24
    // bits left to the range from -1 up to but not including 1.
    return (int32_t(state) >> 8) / double(1 << 23);
  }
};

// PCM recipes. Looped tones are built so that every component has a whole number of cycles
// in the loop, which makes the loop seamless.
instrument make_pcm(const recipe& r) {
  // The sound is built in doubles, scaled to its peak and turned into signed bytes; then the
  // length, loop start and pitch step go into the record. Bytes 8 to 11, the offset of the
  // samples, are left for main, which knows the place in the bank.
  instrument out;
  out.name = r.name();
  out.kind = "pcm";
  out.record[0] = KIND_PCM;
  envelope(r, out.record);
  const std::string kind = r.text("kind", "");
  const double rate = r.number("rate", 16000, 4000, 44100);
  const double seconds = r.number("length", 0.5, 0.01, 4);
  const bool looped = r.text("loop", "no") == "yes";
  const double gain = r.number("gain", 1, 0, 4);
  const int total = int(seconds * rate);
  // The separate ranges would allow 4 s at 44100 Hz, or 176400 samples. 4 s at 16000 Hz, 64000
  // samples, still passes.
  if (total >= 0xFFFF) r.fail("length times rate must stay below 65535 samples");
  std::vector<double> wave(size_t(total), 0.0);
  noise_source noise;
  // The drum and noise kinds keep this value, so note 60 plays them at their recorded speed.
  double root_hz = note_hz(60);
  int loop_start = -1;

  if (kind == "additive" || kind == "fm") {
    const int root = album::note_number(r.text("root", "c4"));
    if (root < 0) r.fail("root must be a note such as c4");
    root_hz = note_hz(root);
    int loop_length = 0;
    if (looped) {
      const double loop_seconds = r.number("looplength", 0.25, 0.005, seconds);
      loop_length = int(loop_seconds * rate);
      loop_start = total - loop_length;
      // Reached when looplength is left out of a short sound: 0.1 s at 16000 Hz is 1600 samples,
      // but the default loop of 0.25 s needs 4000.
      if (loop_start < 0) r.fail("looplength exceeds length");
    }
    // Quantises a frequency to whole cycles per loop.
    auto fit = [&](double hz) {
      if (!looped) return hz;
      // With a 4000-sample loop at 16000 Hz, 261.63 Hz makes 65.4 cycles, which becomes 65 and so
      // 260 Hz. At least one cycle is kept, or a low frequency would round to 0 Hz.
      return std::max(1.0, std::round(hz * loop_length / rate)) * rate / loop_length;
    };
    const double decay = r.number("fade", 0, 0, 100);  // amplitude falls as exp(-fade t)
    const double bright = r.number("bright", 0, 0, 100);  // higher partials fall faster
    const double noise_amount = r.number("noise", 0, 0, 1);
    const double attack_click = r.number("click", 0, 0, 1);
    if (kind == "additive") {
      const auto partials = r.pairs("partials", "1:1");
      const int voices = int(r.number("voices", 1, 1, 5));
      const double detune = r.number("detune", 0, 0, 50);  // cents between chorus voices
      const double base = fit(root_hz);
      // The fitted pitch becomes the reference for step60 below, so the rounding is made up for in
      // playback and the instrument stays in tune.
      root_hz = base;
      for (int v = 0; v < voices; v++) {
        // Spreads the voices evenly around the centre: three voices with detune=10 lie at -10, 0
        // and 10 cents, two at -5 and 5.
        const double cents = voices == 1 ? 0 : detune * (v - (voices - 1) / 2.0);
        for (const auto& [ratio, amplitude] : partials) {
          // Fitted again because detuning or a fractional ratio breaks the whole cycles.
          // Frequencies then move in steps of rate / loop_length, 4 Hz for a 0.25 s loop, so a
          // small detune of a low partial can round away.
          const double hz = fit(base * ratio * std::pow(2.0, cents / 1200));
          // A partial at or above half the sample rate would fold back as a false lower tone.
          if (hz >= rate / 2) continue;
          const double phase = v * 1.7 + ratio;
          for (int i = 0; i < total; i++) {
            const double t = i / rate;
            // Looped samples keep a steady level from the loop start on.
            const double tt = looped ? std::min(t, loop_start / rate) : t;
            // The fundamental falls at decay alone; with bright=2, a partial of ratio 3 falls at
            // decay + 4.
            const double level = std::exp(-(decay + bright * (ratio - 1)) * tt);
            // The sine runs on t, not tt: only the level freezes in the loop, while the
            // oscillation goes on.
            wave[size_t(i)] += amplitude * level * std::sin(kTwoPi * hz * t + phase);
          }
        }
      }
    } else {
      // Rounds to quarters, so 1.4 becomes 1.5.
      const double ratio = std::round(r.number("ratio", 1, 0.25, 16) * 4) / 4;
      const double index = r.number("index", 1, 0, 20);
      // Without indexend the modulation depth stays constant, as both ends of the glide are equal.
      const double index_end = r.number("indexend", index, 0, 20);
      const double index_fall = r.number("indexfall", 4, 0, 100);
      const double carrier = fit(root_hz);
      // The loop closes only if the modulator also completes whole cycles: ratio 1.5 on a carrier
      // of 65 cycles asks for 97.5 and gets 98.
      const double modulator = looped ? fit(carrier * ratio) : carrier * ratio;
      root_hz = carrier;
      for (int i = 0; i < total; i++) {
        const double t = i / rate;
        const double tt = looped ? std::min(t, loop_start / rate) : t;
        const double k = index_end + (index - index_end) * std::exp(-index_fall * tt);
        const double level = std::exp(-decay * tt);
        wave[size_t(i)] = level * std::sin(kTwoPi * carrier * t + k * std::sin(kTwoPi * modulator * t));
      }
    }
    if (noise_amount > 0 || attack_click > 0) {
      for (int i = 0; i < total; i++) {
        const double t = i / rate;
        const double tt = looped ? std::min(t, loop_start / rate) : t;
        // The click decays on t and so dies out by itself, to about 5% after 0.05 s, while the
        // steady noise holds its level through the loop.
        wave[size_t(i)] += noise.next() * (noise_amount * std::exp(-decay * tt) +
                                           attack_click * std::exp(-60 * t));
      }
      if (looped) {  // noise cannot loop seamlessly: copy the loop's start over its end
        for (int i = 0; i < 32 && loop_start + i < total; i++) {
          // Fades the last 32 samples into the 32 that come just before the loop start. The final
          // sample is then 31/32 of the one preceding loop_start, so the jump back continues the
          // same noise.
          const double w = i / 32.0;
          const size_t at = size_t(total - 32 + i);
          wave[at] = wave[at] * (1 - w) + wave[size_t(loop_start - 32 + i)] * w;
        }
      }
    }
  } else if (kind == "kick") {
    const double start = r.number("start", 160, 20, 2000);
    const double end = r.number("end", 45, 20, 2000);
    const double sweep = r.number("sweep", 30, 0, 500);
    const double fall = r.number("fade", 9, 0, 200);
    double phase = 0;
    for (int i = 0; i < total; i++) {
      const double t = i / rate;
      // Glides from start to end: with the defaults, 160 Hz has dropped to about 51 Hz after 0.1
      // s.
      const double hz = end + (start - end) * std::exp(-sweep * t);
      // The phase is summed sample by sample because the frequency changes; sin(2 pi hz t) with a
      // moving hz would give the wrong pitch.
      phase += kTwoPi * hz / rate;
      wave[size_t(i)] = std::exp(-fall * t) * std::sin(phase) + 0.3 * noise.next() * std::exp(-200 * t);
    }
  } else if (kind == "snare" || kind == "noise") {
    // The noise kind shares this code with tone 0, whose sine is always zero. It never reads the
    // tone setting, so check_all_used refuses one there.
    const double tone = kind == "snare" ? r.number("tone", 190, 40, 2000) : 0;
    const double mix = r.number("noisemix", kind == "snare" ? 0.65 : 1, 0, 1);
    const double fall = r.number("fade", 18, 0, 300);
    const double tone_fall = r.number("tonefade", 25, 0, 300);
    // One-pole filters: colour < 1 darkens the noise, highpass removes its body.
    const double colour = r.number("colour", 1, 0.01, 1);
    const double highpass = r.number("highpass", 0, 0, 0.99);
    double low = 0, previous = 0, high = 0;
    for (int i = 0; i < total; i++) {
      const double t = i / rate;
      // With colour=1 low equals the raw noise; smaller values follow it more slowly and lose the
      // treble.
      low += colour * (noise.next() - low);
      // Needs the low of the sample before, so previous may be updated only after this line.
      high = highpass * (high + low - previous);
      previous = low;
      // A highpass of 0 would make high zero throughout, so it means "no filter" instead.
      const double n = highpass > 0 ? high : low;
      wave[size_t(i)] = mix * n * std::exp(-fall * t) +
                        (1 - mix) * std::sin(kTwoPi * tone * t) * std::exp(-tone_fall * t);
    }
  } else {
    r.fail("kind must be additive, fm, kick, snare or noise");
  }

  // The tiny starting value avoids a division by zero when the wave is all silence.
  double peak = 1e-9;
  for (double v : wave) peak = std::max(peak, std::abs(v));
  // The loudest sample lands on 127 times gain. A gain above 1 clips on purpose of the clamp: with
  // gain=2 everything from half the peak up is held at 127.
  out.pcm.resize(wave.size());
  for (size_t i = 0; i < wave.size(); i++)
    out.pcm[i] = int8_t(std::clamp(std::lround(wave[i] / peak * 127 * gain), -127L, 127L));
  // One-shots end on silence so that the voice stops without a click.
  if (!looped) {
    // Fades over the last 64 samples, or over all of a shorter sound; the factor falls from 63/64
    // to exactly 0 on the final sample.
    const size_t ramp = std::min<size_t>(64, out.pcm.size());
    for (size_t i = 0; i < ramp; i++) {
      int8_t& v = out.pcm[out.pcm.size() - ramp + i];
      v = int8_t(v * int(ramp - 1 - i) / int(ramp));
    }
  }
  // Source samples to advance per mixer sample for note 60, in 16.16 fixed point. A c4 recording
  // at half the mixer's rate gives 32768; the same with root c5 gives 16384, as it must play an
  // octave lower.
  const double step60 = note_hz(60) / root_hz * rate / kMixRate * 65536;
  put32(out.record + 12, uint32_t(out.pcm.size()));
  // main reads this field back to choose the guard byte.
  put32(out.record + 16, looped ? uint32_t(loop_start) : NO_LOOP);
  put32(out.record + 20, uint32_t(std::lround(step60)));
  return out;
}

// These bytes are separate from the per-frame envelope in bytes 1 to 5. Fractions are cut off, so
// step=3.7 stores 3, and a direction other than "up" counts as down.
void psg_envelope(const recipe& r, uint8_t* record) {
  record[9] = uint8_t(r.number("start", 12, 0, 15));
  record[10] = r.text("direction", "down") == "up" ? 1 : 0;
  record[11] = uint8_t(r.number("step", 0, 0, 7));
  record[15] = uint8_t(r.number("length", 0, 0, 64));
}

// The last branch takes anything but square and wave as noise; main has already limited the kinds
// to these three.
instrument make_psg(const std::string& kind, const recipe& r) {
  instrument out;
  out.name = r.name();
  out.kind = kind;
  envelope(r, out.record);
  if (kind == "square") {
    out.record[0] = KIND_SQUARE;
    out.record[8] = uint8_t(r.number("duty", 2, 0, 3));
    psg_envelope(r, out.record);
    out.record[12] = uint8_t(r.number("sweeptime", 0, 0, 7));
    out.record[13] = r.text("sweep", "up") == "down" ? 1 : 0;
    out.record[14] = uint8_t(r.number("sweepshift", 0, 0, 7));
  } else if (kind == "wave") {
    out.record[0] = KIND_WAVE;
    const double level = r.number("level", 1, 0, 1);
    // These are codes, not amounts: 1 is the loudest, 3 the quietest and 0 silence. A level of 0.5
    // gives 2.
    out.record[8] = level >= 0.75 ? 1 : level >= 0.4 ? 2 : level > 0 ? 3 : 0;
    out.record[15] = uint8_t(r.number("length", 0, 0, 255));
    // The 32 steps from harmonics, e.g. partials=1:1,2:0.5 (a saw-like shape by default).
    const auto partials = r.pairs("partials", "1:1,2:0.5,3:0.33,4:0.25,5:0.2");
    // The 32 steps are one cycle of the wave, so whole ratios join up at its end.
    double steps[32] = {};
    for (const auto& [ratio, amplitude] : partials)
      for (int i = 0; i < 32; i++) steps[i] += amplitude * std::sin(kTwoPi * ratio * i / 32);
    double peak = 1e-9;
    for (double v : steps) peak = std::max(peak, std::abs(v));
    // Maps the range from -peak to peak onto 0 to 15, with zero at 7.5 rounding up to 8. Two steps
    // share a byte, filling bytes 16 to 31, so INSTRUMENT_SIZE must reach that far.
    for (int i = 0; i < 32; i += 2) {
      const int hi = std::clamp(int(std::lround(7.5 + 7.5 * steps[i] / peak)), 0, 15);
      const int lo = std::clamp(int(std::lround(7.5 + 7.5 * steps[i + 1] / peak)), 0, 15);
      out.record[16 + i / 2] = uint8_t(hi << 4 | lo);  // the first step is the high nibble
    }
  } else {
    out.record[0] = KIND_NOISE;
    psg_envelope(r, out.record);
    out.record[12] = r.text("width", "long") == "short" ? 1 : 0;
  }
  return out;
}

}  // namespace

// The bank is a header, then the table of records, then the samples. An instrument's number is its
// position among the recipes, in the table and the index alike, so reordering recipes renumbers
// them and songs must be compiled again with the new index.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: albumsynth RECIPES BANK.lz INDEX.txt\n";
    return 2;
  }
  try {
    std::vector<instrument> instruments;
    for (const auto& line : album::read_logical_lines(argv[1])) {
      const auto words = album::split_words(line.text);
      if (words.size() < 2)
        throw source_error("line " + std::to_string(line.number) + ": expected KIND NAME ...");
      const std::string& kind = words[0];
      recipe r(words[1], line.number, words, 2);
      // The song compiler finds instruments by name, so a second one of the same name would hide
      // the first.
      for (const auto& known : instruments)
        if (known.name == words[1]) r.fail("defined twice");
      if (kind == "pcm") {
        instruments.push_back(make_pcm(r));
      } else if (kind == "square" || kind == "wave" || kind == "noise") {
        instruments.push_back(make_psg(kind, r));
      } else {
        r.fail("kind must be pcm, square, wave or noise");
      }
      // Must follow the make call, whose reads decide which settings are known.
      r.check_all_used();
    }
    if (instruments.empty() || instruments.size() > MAX_INSTRUMENTS)
      throw source_error("a bank holds 1 to " + std::to_string(MAX_INSTRUMENTS) + " instruments");

    // The whole table is reserved before any samples are added, so that bank.size() is the true
    // offset of the next sample.
    gba_compress::Bytes bank(BANK_HEADER_SIZE + INSTRUMENT_SIZE * instruments.size());
    put32(bank.data(), BANK_MAGIC);
    put32(bank.data() + 4, uint32_t(instruments.size()));
    for (size_t i = 0; i < instruments.size(); i++) {
      instrument& inst = instruments[i];
      // Only PCM records may get an offset: in the others, bytes 8 to 11 already hold channel
      // settings. Padding starts each sample on a multiple of 4, for example at 104 after 101
      // bytes.
      if (!inst.pcm.empty()) {
        while (bank.size() % 4) bank.push_back(0);
        put32(inst.record + 8, uint32_t(bank.size()));
        bank.insert(bank.end(), inst.pcm.begin(), inst.pcm.end());
        // Guard byte for the mixer's interpolation: the loop start again, or silence.
        const uint32_t loop = uint32_t(inst.record[16] | inst.record[17] << 8 |
                                       inst.record[18] << 16 | uint32_t(inst.record[19]) << 24);
        // This byte is not counted in the length stored at bytes 12 to 15.
        bank.push_back(loop == NO_LOOP ? 0 : uint8_t(inst.pcm[loop]));
      }
      // Copied only now because the offset has just been put into the record. The address is
      // worked out afresh, since growing the bank may have moved its memory.
      std::memcpy(bank.data() + BANK_HEADER_SIZE + INSTRUMENT_SIZE * i, inst.record,
                  INSTRUMENT_SIZE);
    }
    // The limit applies to the unpacked size.
    if (bank.size() > BANK_MAX_SIZE)
      throw source_error("the bank needs " + std::to_string(bank.size()) + " bytes, more than " +
                         std::to_string(BANK_MAX_SIZE));
    const auto packed = gba_compress::lz77Compress(bank);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(packed.data()), std::streamsize(packed.size()));
    std::ofstream index(argv[3]);
    // The song compiler reads these lines back as name, number and kind; names hold no spaces
    // because they come from split_words.
    for (size_t i = 0; i < instruments.size(); i++)
      index << instruments[i].name << ' ' << i << ' ' << instruments[i].kind << '\n';
    // A stream keeps its failed state, so this one test also covers files that could not be
    // opened.
    if (!out || !index) throw source_error("cannot write the outputs");
    std::cout << "albumsynth: " << instruments.size() << " instruments, " << bank.size()
              << " bytes, " << packed.size() << " packed\n";
  } catch (const std::exception& error) {
    std::cerr << "albumsynth: " << argv[1] << ": " << error.what() << '\n';
    return 1;
  }
  return 0;
}
