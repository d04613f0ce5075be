/* Nothing but silence: the sound is never switched on; the CPU waits for frames forever. */
#include "loop_song.h"

int main(void) {
  start_frames();
  for (;;) wait_frame();
  return 0;
}
