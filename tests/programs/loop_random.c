/* Music that never repeats: every 8 frames a note chosen by a 32-bit linear-feedback shift
 * register (period 2^32 - 1 steps, far beyond any time limit). */
#include "loop_song.h"

int main(void) {
  start_sound();
  unsigned lfsr = 0xACE1u;
  for (;;) {
    unsigned bits = 0;
    for (int b = 0; b < 16; b++) {
      const unsigned bit = (lfsr ^ (lfsr >> 10) ^ (lfsr >> 30) ^ (lfsr >> 31)) & 1u;
      lfsr = (lfsr >> 1) | (bit << 31);
      bits = bits << 1 | (lfsr & 1u);
    }
    struct step s = {8, (unsigned short)(1200 + (bits & 0x3FF) * 3 / 4), FADE(1), 0, 0, 0, 0};
    if (bits & 0x400) s.tone2 = (unsigned short)(1100 + (bits >> 5 & 0x3FF) / 2), s.env2 = FADE(2);
    if ((bits & 0x3800) == 0x3800) s.noise = (bits >> 8 & 0x7F) + 1, s.env3 = FADE(1);
    play_steps(&s, 1);
  }
  return 0;
}
