// Programs that play known tones on every channel: pitch, level and routing of what comes out.
#include <gtest/gtest.h>

#include "tests/support/machine.h"
#include "tests/support/sound_capture.h"

namespace sound_test {
namespace {

using testing_support::Capture;
using testing_support::measure;

TEST(SoundPrograms, Explore) {
  for (const char* name : {"snd_tone1", "snd_tone2", "snd_wave", "snd_noise", "snd_dma_a", "snd_dma_b", "snd_fifo_irq"}) {
    Capture c = testing_support::renderProgram(name, {.seconds = 1.0});
    ASSERT_TRUE(c.ok) << name;
    auto l = measure(c.samples, 0, 4410), r = measure(c.samples, 1, 4410);
    printf("%-14s frames %zu  L rms %.0f peak %d mean %.0f hz %.2f | R rms %.0f peak %d hz %.2f\n", name, c.frames(), l.rms, l.peak, l.mean, l.hertz, r.rms, r.peak, r.hertz);
  }
}

}  // namespace
}  // namespace sound_test
