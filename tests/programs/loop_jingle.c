/* A short one-shot that ends: four notes (2 s), then the sound is switched off for good. */
#include "loop_song.h"

static const struct step notes[] = {
    {30, C4, HOLD, 0, 0, 0, 0},
    {30, E4, HOLD, 0, 0, 0, 0},
    {30, G4, HOLD, 0, 0, 0, 0},
    {30, C5, HOLD, E5, HOLD, 0, 0},
};

int main(void) {
  start_sound();
  play_steps(notes, 4);
  REG16(0x04000084) = 0; /* master off: silence from here on */
  for (;;) wait_frame();
  return 0;
}
