/* Shared player of the loop detector's test programs (loop_*.c): a tiny sequencer that waits
 * for each video frame in VBlankIntrWait (halted in between) and plays steps on the two tone
 * channels and the noise channel. A song is an intro played once, then a loop played forever;
 * the tests know its truth from the frame counts: track time 0 is the first note. */
#ifndef LOOP_SONG_H
#define LOOP_SONG_H

#define REG16(a) (*(volatile unsigned short*)(a))
#define REG32(a) (*(volatile unsigned*)(a))

/* One step: how many frames it lasts, and what starts on it (0: nothing new). A tone is the
 * 11-bit frequency register value; `env` the envelope register (volume, direction, time). */
struct step {
  unsigned short frames;
  unsigned short tone1, env1;
  unsigned short tone2, env2;
  unsigned short noise, env3; /* noise: NR43 value + 1 */
};

/* The BIOS interrupt vector calls this in ARM state: acknowledge and tell IntrWait. */
__asm__(
    "    .arm\n"
    "    .global loop_song_irq\n"
    "loop_song_irq:\n"
    "    mov r1, #0x04000000\n"
    "    add r1, r1, #0x200\n"
    "    ldrh r2, [r1, #2]\n"
    "    strh r2, [r1, #2]\n"
    "    ldr r3, =0x03007FF8\n"
    "    ldrh r0, [r3]\n"
    "    orr r0, r0, r2\n"
    "    strh r0, [r3]\n"
    "    bx lr\n"
    "    .ltorg\n");
void loop_song_irq(void);

static inline void wait_frame(void) {
  __asm__ volatile("swi 0x050000" ::: "r0", "r1", "r2", "r3", "memory");
}

static void play_step(const struct step* s) {
  if (s->tone1) {
    REG16(0x04000062) = s->env1 << 8 | 0x80; /* duty 50 % */
    REG16(0x04000064) = 0x8000 | s->tone1;
  }
  if (s->tone2) {
    REG16(0x04000068) = s->env2 << 8 | 0x40; /* duty 25 % */
    REG16(0x0400006C) = 0x8000 | s->tone2;
  }
  if (s->noise) {
    REG16(0x04000078) = s->env3 << 8;
    REG16(0x0400007C) = 0x8000 | (s->noise - 1);
  }
}

static void play_steps(const struct step* steps, int count) {
  for (int i = 0; i < count; i++) {
    play_step(&steps[i]);
    for (int f = 0; f < steps[i].frames; f++) wait_frame();
  }
}

/* The VBlank interrupt on, for wait_frame. */
static void start_frames(void) {
  REG32(0x03007FFC) = (unsigned)loop_song_irq;
  REG16(0x04000004) = 0x0008;
  REG16(0x04000200) = 0x0001;
  REG16(0x04000208) = 1;
}

/* Sound on (the first step follows at once: track time 0 is its start), frames counted. */
static void start_sound(void) {
  REG16(0x04000084) = 0x0080; /* master enable */
  REG16(0x04000080) = 0xFF77; /* legacy channels on both sides at full volume */
  REG16(0x04000082) = 0x0002;
  REG16(0x04000060) = 0x0008; /* no sweep */
  REG32(0x03007FFC) = (unsigned)loop_song_irq;
  REG16(0x04000004) = 0x0008; /* VBlank interrupt */
  REG16(0x04000200) = 0x0001;
  REG16(0x04000208) = 1;
}

/* The intro once and the loop forever. */
static void play_song(const struct step* intro, int intro_count, const struct step* loop,
                      int loop_count) {
  start_sound();
  play_steps(intro, intro_count);
  for (;;) play_steps(loop, loop_count);
}

/* Envelopes: full volume held; full volume fading in steps of n/64 s. */
#define HOLD 0xF0
#define FADE(n) (0xF0 | (n))
/* Frequency register values of a few notes (131072 / (2048 - x) Hz). */
#define C4 1547
#define D4 1602
#define E4 1650
#define F4 1673
#define G4 1714
#define A4 1750
#define B4 1783
#define C5 1797
#define E5 1849
#define G5 1881

#endif
