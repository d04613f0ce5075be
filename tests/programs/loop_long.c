/* A loop of several minutes that costs little to emulate (the CPU is halted nearly all the
 * time): 200 steps of 60 frames, one pass of 12000 frames (3:20.6), after 2 s of intro. The
 * steps come from a counter, so that no part of a pass repeats another. */
#include "loop_song.h"

static const unsigned short notes[12] = {C4, D4, E4, F4, G4, A4, B4, C5, E5, G5, 1300, 1900};

int main(void) {
  static const struct step intro[] = {{120, 1400, HOLD, 1950, HOLD, 0x71, HOLD}};
  start_sound();
  play_steps(intro, 1);
  /* The intro's tone 2 and noise stop where the pass begins (volume 0, restarted). */
  REG16(0x04000068) = 0;
  REG16(0x0400006C) = 0x8000;
  REG16(0x04000078) = 0;
  REG16(0x0400007C) = 0x8000;
  for (;;) {
    for (int i = 0; i < 200; i++) {
      struct step s = {60, notes[(i * 7 + i / 12) % 12], FADE(1 + i % 3), 0, 0, 0, 0};
      if (i % 5 == 2) s.tone2 = notes[(i * 5 + 3) % 12], s.env2 = FADE(2);
      if (i % 4 == 1) s.noise = 0x20 + (i % 7) * 0x10 + 1, s.env3 = FADE(1);
      play_steps(&s, 1);
    }
  }
  return 0;
}
