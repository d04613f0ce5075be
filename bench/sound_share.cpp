// Share of decode time spent in the sound part, for a Direct Sound driver mixing at 32 kHz and
// for a program that drives all four legacy channels: through the whole decoder (fade, silence
// look-ahead and conversion for the host included) and for the emulator's slices alone. The sound
// part's entry points are wrapped at link time (see CMakeLists.txt) and timed; DMA transfers
// started from inside them count as machine time, their FIFO writes as sound again. The clock
// reads' own cost is taken off. x86 only (the time stamp counter).
#include <benchmark/benchmark.h>
#include <x86intrin.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emu/machine.h"
#include "host/input_gsf.h"
#include "sdk/foobar2000.h"
#include "tests/support/machine.h"

namespace {

enum Category { MACHINE, SOUND, DMA };

struct Accounts {
  uint64_t ns[3] = {};
  uint64_t calls = 0;
  Category stack[64] = {};
  int depth = 0;
  uint64_t last = 0;
} acc;

// Time stamp counter ticks: only ratios of them are reported, and reading it costs little.
inline uint64_t clockNs() { return __rdtsc(); }

inline void enter(Category c) {
  const uint64_t t = clockNs();
  acc.ns[acc.depth ? acc.stack[acc.depth - 1] : MACHINE] += t - acc.last;
  acc.stack[acc.depth++] = c;
  acc.last = t;
  acc.calls++;
}

inline void leave() {
  const uint64_t t = clockNs();
  acc.ns[acc.stack[acc.depth - 1]] += t - acc.last;
  acc.depth--;
  acc.last = t;
}

struct Scope {
  explicit Scope(Category c) { enter(c); }
  ~Scope() { leave(); }
};

// Cost of one enter/leave pair, of which about half falls inside the timed call.
double pairCostNs() {
  const int n = 200000;
  const uint64_t start = clockNs();
  acc.last = start;
  for (int i = 0; i < n; i++) {
    enter(SOUND);
    leave();
  }
  const double cost = double(clockNs() - start) / n;
  acc = Accounts{};
  return cost;
}

// What the decoder's sink does: copy the bytes out.
class copying_sink : public GBASoundOut {
 public:
  void write(const void* data, size_t bytes) override {
    if (bytes > sizeof block) bytes = sizeof block;
    std::memcpy(block, data, bytes);
    total += bytes;
  }
  uint8_t block[2940];
  uint64_t total = 0;
};

void soundShare(benchmark::State& state, const char* program) {
  copying_sink sink;
  const testing_support::Machine machine = testing_support::bootProgram(program, &sink);
  GBASystem* gba = machine.get();
  if (gba == nullptr) {
    state.SkipWithError("test program not built (ARM toolchain missing?)");
    return;
  }
  testing_support::runSlices(gba, 10);  // past the start-up
  const double pair = pairCostNs();
  uint64_t total = 0;
  int64_t slices = 0;
  for (auto _ : state) {
    const uint64_t start = clockNs();
    acc.last = start;
    runMachineSlice(gba);
    total += clockNs() - start;
    ++slices;
  }
  const double sound = std::max(0.0, double(acc.ns[SOUND]) - double(acc.calls) * pair / 2);
  state.counters["sound_pct"] = 100.0 * sound / double(total);
  state.counters["sound_pct_uncorrected"] = 100.0 * double(acc.ns[SOUND]) / double(total);
  state.counters["sound_calls_per_slice"] = double(acc.calls) / double(slices);
  state.counters["emulated_s_per_s"] =
      benchmark::Counter(double(slices) * MACHINE_SLICE_CYCLES / MACHINE_CYCLES_PER_SECOND,
                         benchmark::Counter::kIsRate);
  acc = Accounts{};
}

// The packed program through the decoder, block by block, as a host plays it.
void decodeShare(benchmark::State& state, const char* program) {
  const std::string path = std::string(GBA_PROGRAMS_DIR) + "/" + program + ".gsf";
  abort_callback_dummy abort;
  auto decoder = std::make_unique<input_gsf>();
  try {
    decoder->open(file_ptr(), path.c_str(), input_open_decode, abort);
    decoder->decode_initialize(input_flag_no_looping, abort);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  audio_chunk chunk;
  const double pair = pairCostNs();
  uint64_t total = 0;
  double frames = 0;
  for (auto _ : state) {
    const uint64_t start = clockNs();
    acc.last = start;
    if (!decoder->decode_run(chunk, abort))
      decoder->decode_initialize(input_flag_no_looping, abort);
    total += clockNs() - start;
    frames += double(chunk.get_sample_count());
  }
  const double sound = std::max(0.0, double(acc.ns[SOUND]) - double(acc.calls) * pair / 2);
  state.counters["sound_pct"] = 100.0 * sound / double(total);
  state.counters["sound_pct_uncorrected"] = 100.0 * double(acc.ns[SOUND]) / double(total);
  state.counters["music_s_per_s"] = benchmark::Counter(frames / 44100, benchmark::Counter::kIsRate);
  acc = Accounts{};
}

void BM_DirectSoundMixing32kHz_Decode(benchmark::State& state) {
  decodeShare(state, "bench_snd_mix32");
}
void BM_FourLegacyChannels_Decode(benchmark::State& state) {
  decodeShare(state, "bench_snd_legacy");
}
void BM_DirectSoundMixing32kHz_Slices(benchmark::State& state) {
  soundShare(state, "bench_snd_mix32");
}
void BM_FourLegacyChannels_Slices(benchmark::State& state) {
  soundShare(state, "bench_snd_legacy");
}

}  // namespace

// The wrapped entry points (Itanium names of the sound part's C++ functions).
extern "C" {
void __real__Z20audio_register_writeP9GBASystemjh(GBASystem*, uint32_t, uint8_t);
void __real__Z26direct_sound_control_writeP9GBASystemt(GBASystem*, uint16_t);
void __real__Z9fifo_pushP9GBASystemit(GBASystem*, int, uint16_t);
void __real__Z15fifo_timer_tickP9GBASystemi(GBASystem*, int);
void __real__Z15audio_frame_endP9GBASystem(GBASystem*);
void __real__Z10triggerDmaP9GBASystemii(GBASystem*, int, int);

void __wrap__Z20audio_register_writeP9GBASystemjh(GBASystem* g, uint32_t o, uint8_t v) {
  Scope s(SOUND);
  __real__Z20audio_register_writeP9GBASystemjh(g, o, v);
}
void __wrap__Z26direct_sound_control_writeP9GBASystemt(GBASystem* g, uint16_t v) {
  Scope s(SOUND);
  __real__Z26direct_sound_control_writeP9GBASystemt(g, v);
}
void __wrap__Z9fifo_pushP9GBASystemit(GBASystem* g, int f, uint16_t v) {
  Scope s(SOUND);
  __real__Z9fifo_pushP9GBASystemit(g, f, v);
}
void __wrap__Z15fifo_timer_tickP9GBASystemi(GBASystem* g, int t) {
  Scope s(SOUND);
  __real__Z15fifo_timer_tickP9GBASystemi(g, t);
}
void __wrap__Z15audio_frame_endP9GBASystem(GBASystem* g) {
  Scope s(SOUND);
  __real__Z15audio_frame_endP9GBASystem(g);
}
void __wrap__Z10triggerDmaP9GBASystemii(GBASystem* g, int r, int m) {
  Scope s(DMA);
  __real__Z10triggerDmaP9GBASystemii(g, r, m);
}
}

BENCHMARK(BM_DirectSoundMixing32kHz_Decode)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_FourLegacyChannels_Decode)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_DirectSoundMixing32kHz_Slices)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_FourLegacyChannels_Slices)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK_MAIN();
