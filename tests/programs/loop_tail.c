/* A first pass that differs from the later ones: the intro's last note on tone 2, an echo at
 * half volume, fades on into the first pass, where tone 2 does not play until the pass's last
 * note; later passes start with the end of that note instead. One pass is 180 frames (3 s). */
#include "loop_song.h"

static const struct step intro[] = {
    {40, A4, HOLD, 0, 0, 0, 0},
    {40, G5, HOLD, C5, 0x71, 0, 0},
};
static const struct step loop[] = {
    {30, G4, FADE(1), 0, 0, 0, 0}, {30, E4, FADE(1), 0, 0, 0x44, FADE(1)},
    {30, C4, FADE(1), 0, 0, 0, 0}, {30, D4, FADE(1), 0, 0, 0x44, FADE(1)},
    {30, F4, FADE(1), 0, 0, 0, 0}, {30, B4, FADE(1), G5, FADE(1), 0, 0},
};

int main(void) {
  play_song(intro, 2, loop, 6);
  return 0;
}
