/* An exact loop of a few notes: one second of intro, then four notes of 24 frames forever
 * (96 frames, about 1.6 s a pass). */
#include "loop_song.h"

static const struct step intro[] = {
    {30, C4, HOLD, 0, 0, 0, 0},
    {30, G5, HOLD, B4, HOLD, 0, 0},
};
static const struct step loop[] = {
    {24, E4, FADE(1), C4, FADE(3), 0, 0},
    {24, G4, FADE(1), 0, 0, 0, 0},
    {24, C5, FADE(1), 0, 0, 0x22, FADE(1)},
    {24, A4, FADE(1), F4, FADE(3), 0, 0},
};

int main(void) {
  play_song(intro, 2, loop, 4);
  return 0;
}
