// Cost of band-limited synthesis per sound frame: step placement at typical rates and the reads.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "sound/blip_buffer.h"
#include "sound/multi_buffer.h"

namespace {

constexpr int32_t kFrame = 167772;  // 10 ms of emulated time

struct Rig {
  Stereo_Buffer buf;
  Band_Synth<16> pcm;
  Band_Synth<12> tone;
  Band_Synth<8> common;
  int16_t block[1470];

  Rig() {
    buf.set_sample_rate(44100, 250);
    buf.set_clock_rate(16777216);
    buf.clear();
    pcm.set_equaliser(Treble_Eq{0.0, 0, 44100, 22050});
    pcm.set_volume(0.66 / 256);
    tone.set_volume(0.01);
    common.set_volume(0.01);
  }

  void drain() {
    while (buf.samples_available() > 0) benchmark::DoNotOptimize(buf.read_samples(block, 1470));
  }
};

// Two Direct Sound channels at 32768 Hz into left and right: one step per sample each.
void BM_DirectSoundFrame(benchmark::State& state) {
  Rig r;
  uint32_t lfsr = 1;
  int last[2] = {0, 0};
  for (auto _ : state) {
    for (int32_t t = 0; t < kFrame; t += 512) {
      for (int c = 0; c < 2; c++) {
        lfsr = lfsr * 1664525u + 1013904223u;
        const int a = int(lfsr >> 24) - 128;
        Blip_Buffer* out = c ? r.buf.right() : r.buf.left();
        out->mark_modified();
        r.pcm.step(t, a - last[c], out);
        last[c] = a;
      }
    }
    r.buf.end_frame(kFrame);
    r.drain();
  }
  state.SetItemsProcessed(state.iterations() * 2 * (kFrame / 512));
}
BENCHMARK(BM_DirectSoundFrame);

// Four legacy channels: two square waves near 440 Hz and 880 Hz, wave at 1 kHz in 32 steps a
// period, noise clocked at 16 kHz; all into the centre buffer.
void BM_LegacyFrame(benchmark::State& state) {
  Rig r;
  Blip_Buffer* out = r.buf.centre();
  const int32_t periods[4] = {16777216 / 880, 16777216 / 1760, 16777216 / 32000, 16777216 / 16384};
  int64_t steps = 0;
  for (auto _ : state) {
    out->mark_modified();
    for (int c = 0; c < 4; c++) {
      int delta = 15;
      for (int32_t t = c * 7; t < kFrame; t += periods[c]) {
        if (c == 0)
          r.tone.step(t, delta, out);
        else
          r.common.step(t, delta, out);
        delta = -delta;
        steps++;
      }
    }
    r.buf.end_frame(kFrame);
    r.drain();
  }
  state.SetItemsProcessed(steps);
}
BENCHMARK(BM_LegacyFrame);

// Reading alone: mono (centre only) and stereo frames.
void BM_ReadFrame(benchmark::State& state) {
  Rig r;
  const bool stereo = state.range(0) != 0;
  for (auto _ : state) {
    r.buf.centre()->mark_modified();
    if (stereo) r.buf.left()->mark_modified();
    r.buf.end_frame(kFrame);
    r.drain();
  }
  state.SetItemsProcessed(state.iterations() * 441);
}
BENCHMARK(BM_ReadFrame)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
