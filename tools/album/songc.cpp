// albumsong: compiles one song of the album from its text form into the driver's sequence
// data (LZ77-compressed for the console's BIOS) and writes the track's tags, with the length
// of one pass through the song as the driver will play it, and the 4-byte program that
// selects the song (the track's .minigsf carries it).
//   albumsong SONG.txt INDEX.txt NUMBER OUT   writes OUT.lz, OUT.tags, OUT.select and OUT.loop
// (the loop start and one pass in track seconds, for the loop detector's tests)
//
// A song file holds header lines (title, artist, comment, tempo BPM, fade SECONDS, meter BEATS,
// kit LETTER=INSTRUMENT:NOTE...), "pattern NAME MML..." lines and
// "track NAME CHANNEL [pan=N] [volume=N] : ITEM..." lines, where CHANNEL is pcm, square1,
// square2, wave or noise and each ITEM is a pattern name, optionally transposed (+N, -N) and
// repeated (*N). Lines that begin with white space continue the line before.
// The MML of a pattern: notes c d e f g a b with + or - and a length (1 2 3 4 6 8 12 16 24 32
// 48, dots add half, ^LEN ties), r rest, o N octave, > and < octave up and down, l N default
// length, v N volume 0-127, p N pan -64..63, q N gate in eighths of the length (1-8), t N
// tempo, @NAME instrument, [ ... ]N repeat, upper-case letters for the song's kit, and | as a
// bar line, which must fall on a whole bar of the pattern.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <set>

#include "album/driver/format.h"
#include "tools/compress/compressors.h"
#include "tools/album/recipe_file.h"

namespace {

using album::source_error;

// A kit letter resolved while parsing: the instrument's number and the fixed note it plays. The
// note goes into the stream as it stands, so neither the octave nor a transposition moves a kit
// hit.
struct kit_hit {
  int instrument;
  int note;
};

// What parse_song() returns. Pattern text stays raw because the MML is compiled anew for each use,
// with the state the track has at that point. An error in a pattern that no track uses is
// therefore not reported.
struct song_source {
  std::map<std::string, std::string> tags;
  double tempo = 120;
  double fade = 8;
  int meter = 4;  // beats per bar, for the bar-line check
  std::map<char, kit_hit> kit;
  std::map<std::string, std::string> patterns;
  struct track {
    std::string name;
    int channel;
    int pan = 0;
    int volume = 100;
    std::vector<std::string> items;
    int line;
  };
  std::vector<track> tracks;
};

// Ticks per driver frame in 16.16 fixed point: ticks per second, times the seconds in a frame,
// times 65536. The expression runs left to right in double, so bpm must stay first; a quotient
// made of the constants alone could lose its fraction. A result of 0x8000 means one tick every
// second frame.
uint32_t tick_rate(double bpm) {
  return uint32_t(std::lround(bpm * TICKS_PER_BEAT / 60.0 * FRAME_CYCLES / CLOCK_HZ * 65536));
}

// Compiles the MML of patterns into one track's command stream.
class track_compiler {
 public:
  // Keeps references only, so all three arguments must outlive the compiler. main() makes one
  // compiler per track but gives them the same tempo list, because a tempo change in one track
  // counts for the whole song.
  track_compiler(const song_source& song, const std::map<std::string, int>& instruments,
                 std::vector<std::pair<uint32_t, uint32_t>>& tempo_changes)
      : song_(song), instruments_(instruments), tempo_changes_(tempo_changes) {}

  // Appends one pass of a pattern to the stream. Octave, default length, gate and instrument are
  // not reset: they carry over from the pattern before, so one that ends on > leaves the next an
  // octave higher unless that sets o itself.
  void pattern(const std::string& name, const std::string& text, int transpose) {
    where_ = "pattern " + name;
    text_ = text;
    at_ = 0;
    transpose_ = transpose;
    pattern_start_ = ticks_;
    sequence(0);
  }
  std::vector<uint8_t>& bytes() { return out_; }
  uint32_t ticks() const { return ticks_; }

 private:
  // Quotes up to 12 characters from the read position. sequence() has already stepped past the
  // command letter by then, so the unknown-command branch goes back one character first.
  [[noreturn]] void fail(const std::string& what) const {
    throw source_error(where_ + ", at '" + text_.substr(at_, 12) + "': " + what);
  }
  void skip_space() {
    while (at_ < text_.size() && std::isspace(uint8_t(text_[at_]))) at_++;
  }
  bool peek(char c) {
    skip_space();
    return at_ < text_.size() && text_[at_] == c;
  }
  // Skips no white space, so a number must touch its command: "v100" is read, "v 100" fails. A
  // minus counts only when a digit follows it.
  bool number_follows() {
    return at_ < text_.size() &&
           (std::isdigit(uint8_t(text_[at_])) ||
            (text_[at_] == '-' && at_ + 1 < text_.size() && std::isdigit(uint8_t(text_[at_ + 1]))));
  }
  int number(int low, int high, const char* what) {
    if (!number_follows()) fail(std::string("expected a number for ") + what);
    size_t used = 0;
    const int value = std::stoi(text_.substr(at_), &used);
    at_ += used;
    if (value < low || value > high)
      fail(std::string(what) + " must be from " + std::to_string(low) + " to " + std::to_string(high));
    return value;
  }
  // A length in ticks: optional divisor (default length when absent), then dots.
  int length(int fallback) {
    int ticks = fallback;
    if (at_ < text_.size() && std::isdigit(uint8_t(text_[at_]))) {
      const int divisor = number(1, 192, "a length");
      // The divisor must split a whole note into whole ticks; a rounded length would let tracks
      // drift apart.
      if ((4 * TICKS_PER_BEAT) % divisor != 0) fail("no such length");
      ticks = 4 * TICKS_PER_BEAT / divisor;
    }
    // Each dot adds half of what the one before added: 48 ticks become 72 with one dot and 84 with
    // two. Odd halves round down.
    for (int half = ticks / 2; at_ < text_.size() && text_[at_] == '.'; half /= 2) {
      at_++;
      ticks += half;
    }
    return ticks;
  }
  int note_length() {
    int ticks = length(default_length_);
    while (peek('^')) {
      at_++;
      ticks += length(default_length_);
    }
    return ticks;
  }
  void put16(int value) {
    out_.push_back(uint8_t(value));
    out_.push_back(uint8_t(value >> 8));
  }
  // Letter notes and kit hits both end here, so the range check also covers what >, <, accidentals
  // and transposition did to the number. An instrument of -1 means that the track has not chosen
  // one yet.
  void note(int midi, int ticks) {
    if (midi < 0 || midi > CMD_NOTE_MAX) fail("note out of range");
    if (instrument_ < 0) fail("a note before any instrument (@NAME)");
    // The sounding part of the length, in eighths: 48 ticks at the default gate of 7 give 42. One
    // tick at that gate would round to 0, so at least one is kept.
    const int gate = std::max(1, ticks * gate_ / 8);
    for (int left = ticks; left > 0;) {  // lengths beyond 16 bits become note + rests
      const int part = std::min(left, 0xFFFF);
      // Only the first part carries the note and its gate: 70000 ticks become a note of 65535 and
      // a rest of 4465. The gate is taken from the full length and capped separately to fit 16
      // bits.
      if (left == ticks) {
        out_.push_back(uint8_t(midi));
        put16(part);
        put16(std::min(gate, 0xFFFF));
      } else {
        out_.push_back(CMD_REST);
        put16(part);
      }
      left -= part;
    }
    ticks_ += uint32_t(ticks);
  }
  // Reads commands and writes them to the stream in the same order. Depth 0 is the pattern itself
  // and ends with the text; the body of a [ runs one level deeper in a recursive call and ends at
  // its ].
  void sequence(int depth) {
    static const int base[7] = {9, 11, 0, 2, 4, 5, 7};
    for (;;) {
      skip_space();
      if (at_ >= text_.size()) {
        if (depth > 0) fail("missing ]");
        return;
      }
      const char c = text_[at_++];
      if (c >= 'a' && c <= 'g') {
        // Octave 4 gives 12 * 5 = 60 for c, as in album::note_number(). > and < may take the
        // octave outside 0-8, as only the resulting note is checked.
        int midi = 12 * (octave_ + 1) + base[c - 'a'] + transpose_;
        // Accidentals add up and are taken before the length, so "c-4" is a flattened quarter note
        // and not a negative length.
        while (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '#' || text_[at_] == '-'))
          midi += text_[at_++] == '-' ? -1 : 1;
        note(midi, note_length());
      } else if (c == 'r') {
        const int ticks = note_length();
        out_.push_back(CMD_REST);
        put16(ticks);
        ticks_ += uint32_t(ticks);
      } else if (c >= 'A' && c <= 'Z') {
        auto hit = song_.kit.find(c);
        if (hit == song_.kit.end()) fail(std::string("letter ") + c + " is not in the kit");
        // The instrument is written only when it changes, so a run of hits on one instrument costs
        // no extra bytes. It stays selected afterwards: letter notes that follow play on it until
        // another is chosen.
        if (hit->second.instrument != instrument_) {
          instrument_ = hit->second.instrument;
          out_.push_back(CMD_INSTRUMENT);
          out_.push_back(uint8_t(instrument_));
        }
        note(hit->second.note, note_length());
      } else if (c == 'o') {
        octave_ = number(0, 8, "an octave");
      } else if (c == '>') {
        octave_++;
      } else if (c == '<') {
        octave_--;
      } else if (c == 'l') {
        default_length_ = length(default_length_);
      } else if (c == 'v') {
        out_.push_back(CMD_VOLUME);
        out_.push_back(uint8_t(number(0, 127, "a volume")));
      } else if (c == 'p') {
        out_.push_back(CMD_PAN);
        out_.push_back(uint8_t(int8_t(number(-64, 63, "a pan"))));
      } else if (c == 'q') {
        gate_ = number(1, 8, "a gate");
      } else if (c == 't') {
        // The stream holds the same 16.16 form as the song header. The change is also noted with
        // its tick, because main() replays the tempo of all tracks to work out the song's length.
        const uint32_t rate = tick_rate(number(20, 400, "a tempo"));
        out_.push_back(CMD_TEMPO);
        for (int i = 0; i < 4; i++) out_.push_back(uint8_t(rate >> (8 * i)));
        tempo_changes_.emplace_back(ticks_, rate);
      } else if (c == '@') {
        const size_t start = at_;
        while (at_ < text_.size() && (std::isalnum(uint8_t(text_[at_])) || text_[at_] == '_')) at_++;
        const std::string name = text_.substr(start, at_ - start);
        auto it = instruments_.find(name);
        if (it == instruments_.end()) fail("no instrument named '" + name + "'");
        instrument_ = it->second;
        out_.push_back(CMD_INSTRUMENT);
        out_.push_back(uint8_t(instrument_));
      } else if (c == '[') {
        const size_t body = at_;
        // Find the matching ] to read the count, then compile the body that many times.
        int level = 1;
        // Only brackets are counted, so nested loops are passed over whole. close ends one past
        // the matching ], where the optional count stands.
        size_t close = body;
        for (; close < text_.size() && level > 0; close++) {
          if (text_[close] == '[') level++;
          if (text_[close] == ']') level--;
        }
        if (level != 0) fail("missing ]");
        at_ = close;
        const int count = number_follows() ? number(1, 64, "a repeat count") : 2;
        const size_t after = at_;
        // Repeats are unrolled into the stream, and state carries from one round to the next:
        // "[c>]3" plays c in three rising octaves. Each round ends just past the ], so at_ must
        // return to the body first.
        for (int i = 0; i < count; i++) {
          at_ = body;
          sequence(depth + 1);
        }
        // Go on behind the count; its digits would otherwise be read as commands.
        at_ = after;
      } else if (c == ']') {
        if (depth == 0) fail("] without [");
        return;
      } else if (c == '|') {
        // A bar line must fall on a bar: catches notes that do not add up.
        const uint32_t bar = uint32_t(song_.meter * TICKS_PER_BEAT);
        if ((ticks_ - pattern_start_) % bar != 0) {
          char text[64];
          std::snprintf(text, sizeof text, "bar line %g beats into a bar",
                        (ticks_ - pattern_start_) % bar / double(TICKS_PER_BEAT));
          fail(text);
        }
      } else {
        at_--;
        fail("unknown command");
      }
    }
  }

  const song_source& song_;
  const std::map<std::string, int>& instruments_;
  std::vector<std::pair<uint32_t, uint32_t>>& tempo_changes_;
  std::vector<uint8_t> out_;
  std::string where_;
  std::string text_;
  size_t at_ = 0;
  int octave_ = 4;
  int default_length_ = TICKS_PER_BEAT;
  int gate_ = 7;
  int transpose_ = 0;
  int instrument_ = -1;
  uint32_t ticks_ = 0;
  uint32_t pattern_start_ = 0;
};

song_source parse_song(const std::string& path, const std::map<std::string, int>& instruments) {
  song_source song;
  static const std::map<std::string, int> channels = {{"pcm", CHANNEL_PCM},
                                                      {"square1", CHANNEL_SQUARE1},
                                                      {"square2", CHANNEL_SQUARE2},
                                                      {"wave", CHANNEL_WAVE},
                                                      {"noise", CHANNEL_NOISE}};
  for (const auto& line : album::read_logical_lines(path)) {
    auto fail = [&](const std::string& what) {
      throw source_error("line " + std::to_string(line.number) + ": " + what);
    };
    const auto words = album::split_words(line.text);
    const std::string& key = words[0];
    // Taken from the raw line and not from the split words, so that spaces inside a title survive.
    std::string rest = line.text.substr(line.text.find(key) + key.size());
    rest.erase(0, rest.find_first_not_of(" \t"));
    while (!rest.empty() && std::isspace(uint8_t(rest.back()))) rest.pop_back();
    if (key == "title" || key == "artist" || key == "comment" || key == "game" || key == "year") {
      song.tags[key] = rest;
    } else if (key == "meter") {
      song.meter = std::atoi(rest.c_str());
      if (song.meter < 1 || song.meter > 16) fail("meter needs 1 to 16 beats per bar");
    } else if (key == "tempo" || key == "fade") {
      char* end = nullptr;
      const double value = std::strtod(rest.c_str(), &end);
      if (*end != 0 || !(value > 0 && value < 1000)) fail(key + " needs a positive number");
      (key == "tempo" ? song.tempo : song.fade) = value;
    } else if (key == "kit") {
      for (size_t i = 1; i < words.size(); i++) {
        const std::string& w = words[i];
        const auto colon = w.find(':');
        // With = in second place the colon is at index 2 or later, so the length passed to substr
        // cannot wrap. "K=kick:c2" splits into K, kick and c2.
        if (w.size() < 5 || w[1] != '=' || colon == std::string::npos || w[0] < 'A' || w[0] > 'Z')
          fail("kit entries look like K=INSTRUMENT:NOTE");
        auto inst = instruments.find(w.substr(2, colon - 2));
        const int note = album::note_number(w.substr(colon + 1));
        if (inst == instruments.end() || note < 0) fail("bad kit entry '" + w + "'");
        song.kit[w[0]] = {inst->second, note};
      }
    } else if (key == "pattern") {
      if (words.size() < 2) fail("pattern needs a name");
      if (song.patterns.count(words[1])) fail("pattern " + words[1] + " defined twice");
      song.patterns[words[1]] = rest.substr(words[1].size());
    } else if (key == "track") {
      const auto colon = line.text.find(':');
      if (colon == std::string::npos || words.size() < 3) fail("track NAME CHANNEL [...] : ITEMS");
      song_source::track track;
      track.line = line.number;
      const auto head = album::split_words(line.text.substr(0, colon));
      track.name = head[1];
      if (head.size() < 3 || !channels.count(head[2])) fail("unknown channel for track " + track.name);
      track.channel = channels.at(head[2]);
      for (size_t i = 3; i < head.size(); i++) {
        if (head[i].rfind("pan=", 0) == 0) track.pan = std::clamp(std::atoi(head[i].c_str() + 4), -64, 63);
        else if (head[i].rfind("volume=", 0) == 0) track.volume = std::clamp(std::atoi(head[i].c_str() + 7), 0, 127);
        else fail("unknown track setting " + head[i]);
      }
      track.items = album::split_words(line.text.substr(colon + 1));
      song.tracks.push_back(track);
    } else {
      fail("unknown line '" + key + "'");
    }
  }
  if (!song.tags.count("title")) throw source_error("the song has no title");
  if (song.tracks.empty() || song.tracks.size() > MAX_TRACKS)
    throw source_error("a song has 1 to " + std::to_string(MAX_TRACKS) + " tracks");
  // Each hardware channel can serve one track; pcm is exempt, so several tracks may use it.
  std::set<int> hardware;
  for (const auto& t : song.tracks)
    if (t.channel != CHANNEL_PCM && !hardware.insert(t.channel).second)
      throw source_error("track " + t.name + ": its hardware channel is already taken");
  return song;
}

// Rounds once, before splitting: 83.456 s is 83456 ms and gives 1:23.456, and 59.9996 s becomes
// 1:00.000 instead of 0:60.000.
std::string format_time(double seconds) {
  const long ms = std::lround(seconds * 1000);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld.%03ld", ms / 60000, ms / 1000 % 60, ms % 1000);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: albumsong SONG.txt INDEX.txt NUMBER OUT\n";
    return 2;
  }
  const std::string out_prefix = argv[4];
  char* number_end = nullptr;
  const long song_number = std::strtol(argv[3], &number_end, 10);
  if (*number_end != 0 || song_number < 0 || song_number > 255) {
    std::cerr << "albumsong: NUMBER must be 0-255\n";
    return 2;
  }
  try {
    std::map<std::string, int> instruments;
    {
      std::ifstream index(argv[2]);
      if (!index) throw source_error(std::string(argv[2]) + ": cannot open");
      std::string name, kind;
      for (int number; index >> name >> number >> kind;) instruments[name] = number;
    }
    const song_source song = parse_song(argv[1], instruments);
    std::vector<std::pair<uint32_t, uint32_t>> tempo_changes;
    std::vector<std::vector<uint8_t>> streams;
    uint32_t song_ticks = 0;
    std::vector<uint32_t> track_ticks;
    for (const auto& track : song.tracks) {
      track_compiler compiler(song, instruments, tempo_changes);
      for (const std::string& item : track.items) {
        std::string name = item;
        int repeat = 1, transpose = 0;
        if (auto star = name.find('*'); star != std::string::npos) {
          repeat = std::atoi(name.c_str() + star + 1);
          name.erase(star);
          if (repeat < 1 || repeat > 256) throw source_error("track " + track.name + ": bad repeat in " + item);
        }
        if (auto sign = name.find_first_of("+-"); sign != std::string::npos) {
          transpose = std::atoi(name.c_str() + sign);
          name.erase(sign);
        }
        auto pattern = song.patterns.find(name);
        if (pattern == song.patterns.end())
          throw source_error("track " + track.name + ": no pattern named '" + name + "'");
        for (int i = 0; i < repeat; i++) compiler.pattern(name, pattern->second, transpose);
      }
      compiler.bytes().push_back(CMD_END);
      song_ticks = std::max(song_ticks, compiler.ticks());
      track_ticks.push_back(compiler.ticks());
      streams.push_back(std::move(compiler.bytes()));
    }
    if (song_ticks == 0) throw source_error("the song plays no ticks");
    for (size_t i = 0; i < streams.size(); i++) {
      if (track_ticks[i] != song_ticks)
        std::cerr << "albumsong: " << argv[1] << ": note: track " << song.tracks[i].name
                  << " lasts " << track_ticks[i] / double(song.meter * TICKS_PER_BEAT)
                  << " bars of " << song_ticks / double(song.meter * TICKS_PER_BEAT) << "\n";
    }

    std::vector<uint8_t> data(SONG_HEADER_SIZE + TRACK_HEADER_SIZE * streams.size());
    auto put32 = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; i++) data[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    const uint32_t start_rate = tick_rate(song.tempo);
    put32(0, SONG_MAGIC);
    put32(4, start_rate);
    data[8] = uint8_t(streams.size());
    for (size_t i = 0; i < streams.size(); i++) {
      const size_t at = SONG_HEADER_SIZE + TRACK_HEADER_SIZE * i;
      data[at] = uint8_t(song.tracks[i].channel);
      data[at + 1] = uint8_t(int8_t(song.tracks[i].pan));
      data[at + 2] = uint8_t(song.tracks[i].volume);
      put32(at + 4, uint32_t(data.size()));
      data.insert(data.end(), streams[i].begin(), streams[i].end());
    }

    // The driver's clock: each frame adds the tick rate to a 16.16 accumulator and runs a
    // tick for every whole unit; the pass ends in the frame that runs tick song_ticks.
    std::sort(tempo_changes.begin(), tempo_changes.end());
    uint32_t rate = start_rate, accumulator = 0, tick = 0;
    uint64_t frames = 0;
    size_t next_change = 0;
    while (tick < song_ticks) {
      frames++;
      accumulator += rate;
      while (accumulator >= 0x10000 && tick < song_ticks) {
        accumulator -= 0x10000;
        while (next_change < tempo_changes.size() && tempo_changes[next_change].first <= tick)
          rate = tempo_changes[next_change++].second;
        tick++;
      }
    }
    const double seconds = double(frames) * FRAME_CYCLES / CLOCK_HZ;
    // One pass as it repeats: the accumulator's remainder carries from pass to pass, so a
    // pass lasts song_ticks whole units of the accumulator, not a whole number of frames.
    double pass_frames = 0;
    {
      uint32_t pass_rate = start_rate;
      size_t change = 0;
      for (uint32_t t = 0; t < song_ticks; t++) {
        while (change < tempo_changes.size() && tempo_changes[change].first <= t)
          pass_rate = tempo_changes[change++].second;
        pass_frames += 65536.0 / pass_rate;
      }
    }
    // In track seconds, as the decoder counts them: the console makes 44032 frames each
    // emulated second, handed out as 44100 a second.
    const double pass_seconds = pass_frames * FRAME_CYCLES / CLOCK_HZ * 44032.0 / 44100.0;

    if (data.size() > SONG_MAX_SIZE) throw source_error("the song data exceeds " + std::to_string(SONG_MAX_SIZE) + " bytes");
    const auto packed = gba_compress::lz77Compress(data);
    std::ofstream out(out_prefix + ".lz", std::ios::binary);
    out.write(reinterpret_cast<const char*>(packed.data()), std::streamsize(packed.size()));
    std::ofstream select(out_prefix + ".select", std::ios::binary);
    const char word[4] = {char(song_number), 0, 0, 0};
    select.write(word, 4);
    // The truth for the loop detector's tests: the song starts over from its first tick.
    std::ofstream loop(out_prefix + ".loop");
    char loop_text[96];
    std::snprintf(loop_text, sizeof loop_text, "loop_start=0\nloop_length=%.6f\n", pass_seconds);
    loop << loop_text;
    std::ofstream tags(out_prefix + ".tags");
    for (const auto& [key, value] : song.tags) tags << key << '=' << value << '\n';
    tags << "length=" << format_time(seconds) << '\n';
    tags << "fade=" << format_time(song.fade) << '\n';
    tags << "track=" << song_number + 1 << '\n';
    if (!out || !tags || !select || !loop) throw source_error("cannot write the outputs");
    std::cout << "albumsong: " << song.tags.at("title") << ": " << streams.size() << " tracks, "
              << format_time(seconds) << ", " << data.size() << " bytes, " << packed.size()
              << " packed\n";
  } catch (const std::exception& error) {
    std::cerr << "albumsong: " << argv[1] << ": " << error.what() << '\n';
    return 1;
  }
  return 0;
}
