/* A loop of about one second: two notes of 30 frames, no intro. */
#include "loop_song.h"

static const struct step loop[] = {
    {30, C5, FADE(1), 0, 0, 0, 0},
    {30, G4, FADE(1), E4, FADE(1), 0, 0},
};

int main(void) {
  play_song(loop, 0, loop, 2);
  return 0;
}
