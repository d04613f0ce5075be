/* The mixer's view of a voice and its entry points; included by the C driver and by the ARM
   mixer (mixer.S), so the field offsets below must match struct voice. */
#ifndef ALBUM_MIXER_H
#define ALBUM_MIXER_H

#include "format.h"

#define VOICES 12
#define VOICE_SIZE 48
#define VOICE_DATA 0   /* const int8_t* sample start */
#define VOICE_POS 4    /* 16.16 offset into the sample */
#define VOICE_STEP 8   /* 16.16 offset step per mixed sample */
#define VOICE_END 12   /* length << 16 */
#define VOICE_LOOP 16  /* loop length << 16; 0 for one-shot samples */
#define VOICE_VOL_L 20 /* 0-255 */
#define VOICE_VOL_R 24
#define VOICE_ACTIVE 28 /* the mixer clears it when a one-shot sample ends */

/* Echo: a ring of ECHO_FRAMES frames of stereo 16-bit output, fed back crosswise. */
#define ECHO_FRAMES 8

#define DRIVER_MAGIC 0x564C4241u /* "ABLV" */

#ifndef __ASSEMBLER__
#include <stdint.h>

struct voice {
  const int8_t* data;
  uint32_t pos;
  uint32_t step;
  uint32_t end;
  uint32_t loop;
  int32_t volL;
  int32_t volR;
  uint32_t active;
  /* envelope and ownership, used by the C side only */
  const uint8_t* instrument;
  uint16_t level; /* 0-255 envelope level */
  uint8_t phase;  /* ENV_* */
  uint8_t owner;  /* track index */
  uint8_t note;
  uint8_t age;
  uint8_t pad[6];
};

/* Adds every active voice's MIX_SAMPLES samples into accum (left, right pairs). */
void mix_voices(struct voice* voices, int count, int32_t* accum);
/* Turns accum into the two 8-bit output buffers through the echo ring (one frame's part of
   it), clears accum and counts clipped samples in mix_clipped. */
void mix_finish(int32_t* accum, int8_t* left, int8_t* right, int32_t* echo);
void irq_handler(void);

/* At 0x03000000: what the driver is doing, for tests and rip makers. */
struct driver_state {
  uint32_t magic; /* DRIVER_MAGIC once the driver runs */
  uint32_t frames;
  uint32_t notes;
  uint32_t song;
  uint32_t clipped; /* output samples saturated so far (mix_clipped) */
  int8_t* left;
  int8_t* right;
  struct voice* voices;
};
extern struct driver_state driver_state;
extern uint32_t mix_clipped;
extern uint32_t mix_phase;
/* The double buffers of FIFO A (left) and B (right): two halves of MIX_SAMPLES each. */
extern int8_t out_left[2 * MIX_SAMPLES];
extern int8_t out_right[2 * MIX_SAMPLES];
#endif

#endif
