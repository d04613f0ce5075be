/* A loop with a part repeated inside it: A A B, where A (2 s) is played twice and B (2 s)
 * differs; one pass is 360 frames. Half a second of intro. */
#include "loop_song.h"

#define A_PART                                                               \
  {15, C4, FADE(1), 0, 0, 0, 0}, {15, E4, FADE(1), 0, 0, 0, 0},              \
      {15, G4, FADE(1), 0, 0, 0x33, FADE(1)}, {15, E4, FADE(1), 0, 0, 0, 0}, \
      {15, C5, FADE(1), G4, FADE(2), 0, 0}, {15, G4, FADE(1), 0, 0, 0, 0},   \
      {15, E4, FADE(1), 0, 0, 0x33, FADE(1)}, {                              \
    15, D4, FADE(1), 0, 0, 0, 0                                              \
  }

static const struct step intro[] = {{30, G5, HOLD, 0, 0, 0, 0}};
static const struct step loop[] = {
    A_PART,
    A_PART,
    {15, F4, FADE(1), A4, FADE(2), 0, 0},
    {15, A4, FADE(1), 0, 0, 0, 0},
    {15, C5, FADE(1), 0, 0, 0x33, FADE(1)},
    {15, A4, FADE(1), 0, 0, 0, 0},
    {15, G4, FADE(1), B4, FADE(2), 0, 0},
    {15, B4, FADE(1), 0, 0, 0, 0},
    {15, D4, FADE(1), 0, 0, 0x33, FADE(1)},
    {15, G4, FADE(1), 0, 0, 0, 0},
};

int main(void) {
  play_song(intro, 1, loop, sizeof loop / sizeof loop[0]);
  return 0;
}
