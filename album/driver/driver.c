/* The album's sound driver: unpacks the sample bank and the chosen song with the BIOS, then
   once per frame (woken by VBlankIntrWait) runs the sequencer, the envelopes and the tone,
   wave and noise channels, and has the ARM mixer fill the half of the double buffer that the
   FIFO DMA plays next. THUMB code in ROM, as drivers of the time were. */
#include <stdint.h>

#include "format.h"
#include "mixer.h"

#define REG8(a) (*(volatile uint8_t*)(a))
#define REG16(a) (*(volatile uint16_t*)(a))
#define REG32(a) (*(volatile uint32_t*)(a))

#define DISPSTAT REG16(0x04000004)
#define SOUND1CNT_L REG16(0x04000060)
#define SOUND1CNT_H REG16(0x04000062)
#define SOUND1CNT_X REG16(0x04000064)
#define SOUND2CNT_L REG16(0x04000068)
#define SOUND2CNT_H REG16(0x0400006C)
#define SOUND3CNT_L REG16(0x04000070)
#define SOUND3CNT_H REG16(0x04000072)
#define SOUND3CNT_X REG16(0x04000074)
#define SOUND4CNT_L REG16(0x04000078)
#define SOUND4CNT_H REG16(0x0400007C)
#define SOUNDCNT_L REG16(0x04000080)
#define SOUNDCNT_H REG16(0x04000082)
#define SOUNDCNT_X REG16(0x04000084)
#define WAVE_RAM ((volatile uint32_t*)0x04000090)
#define FIFO_A 0x040000A0u
#define FIFO_B 0x040000A4u
#define DMA1SAD REG32(0x040000BC)
#define DMA1DAD REG32(0x040000C0)
#define DMA1CNT_H REG16(0x040000C6)
#define DMA2SAD REG32(0x040000C8)
#define DMA2DAD REG32(0x040000CC)
#define DMA2CNT_H REG16(0x040000D2)
#define TM0CNT_L REG16(0x04000100)
#define TM0CNT_H REG16(0x04000102)
#define IE REG16(0x04000200)
#define WAITCNT REG16(0x04000204)
#define IME REG16(0x04000208)
#define IRQ_VECTOR REG32(0x03007FFC)

/* Unpacked data in external work RAM. */
#define BANK ((uint8_t*)0x02000000)
#define SONG ((uint8_t*)0x02030000)
#define ECHO ((int32_t*)0x02038000)

enum { ENV_OFF, ENV_ATTACK, ENV_DECAY, ENV_SUSTAIN, ENV_RELEASE };

struct track {
  const uint8_t* start;
  const uint8_t* at;
  uint16_t wait; /* ticks to the next command */
  uint16_t gate; /* ticks until the note is released */
  uint8_t channel;
  uint8_t instrument;
  uint8_t volume;
  int8_t pan;
  uint8_t ended;
  uint8_t sounding; /* a hardware channel holds a note */
  struct voice* voice;
};

extern const uint8_t bank_lz[];
extern const uint8_t* const song_table[];
extern const uint32_t song_count;
extern const uint32_t song_select;
void bios_lz77_uncomp_wram(const void* source, void* destination);
void bios_vblank_intr_wait(void);

struct voice voices[VOICES];
static struct track tracks[MAX_TRACKS];
static int track_count;
static uint32_t tick_rate;
static uint32_t tick_accumulator;
static uint32_t frame_count;
static int32_t accum[2 * MIX_SAMPLES];
static uint16_t square_period[128]; /* 2048 - 131072 / f */
static const uint8_t* loaded_wave;

/* 65536 * 2^(i/12) */
static const uint32_t semitone[12] = {65536, 69433, 73562, 77936, 82570, 87480,
                                      92682, 98193, 104032, 110218, 116772, 123715};

static uint32_t read16(const uint8_t* p) { return p[0] | (uint32_t)p[1] << 8; }
static uint32_t read32(const uint8_t* p) {
  return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static const uint8_t* instrument_record(int index) {
  if ((uint32_t)index >= read32(BANK + 4)) index = 0;
  return BANK + BANK_HEADER_SIZE + INSTRUMENT_SIZE * index;
}

static void build_tables(void) {
  /* 131072 / f for MIDI note n is 16031.6 / 2^(n/12); the constant is that times 65536. */
  for (int n = 0; n < 128; n++) {
    uint32_t period = (1050653848u / semitone[n % 12]) >> (n / 12);
    square_period[n] = period >= 2048 ? 0 : (uint16_t)(2048 - period);
  }
}

/* --- PCM voices --- */

static uint32_t voice_step(const uint8_t* inst, int note) {
  int d = note - 60 + 120;
  int octave = d / 12 - 10;
  uint32_t step = (uint32_t)(((uint64_t)read32(inst + 20) * semitone[d % 12]) >> 16);
  return octave >= 0 ? step << octave : step >> -octave;
}

static struct voice* allocate_voice(void) {
  struct voice* best = &voices[0];
  int best_score = 1 << 30;
  for (int i = 0; i < VOICES; i++) {
    struct voice* v = &voices[i];
    if (!v->active) return v;
    /* Prefer releasing voices, then the quietest. */
    int score = v->level + (v->phase == ENV_RELEASE ? 0 : 512) - v->age;
    if (score < best_score) {
      best_score = score;
      best = v;
    }
  }
  return best;
}

static void pcm_note_on(struct track* t, int index, int note) {
  const uint8_t* inst = instrument_record(t->instrument);
  if (inst[0] != KIND_PCM) return;
  struct voice* v = allocate_voice();
  v->active = 0; /* the mixer runs outside the interrupt, so no lock is needed */
  v->data = (const int8_t*)(BANK + read32(inst + 8));
  v->pos = 0;
  v->step = voice_step(inst, note);
  v->end = read32(inst + 12) << 16;
  uint32_t loop_start = read32(inst + 16);
  v->loop = loop_start == NO_LOOP ? 0 : (read32(inst + 12) - loop_start) << 16;
  v->instrument = inst;
  v->level = 0;
  v->phase = ENV_ATTACK;
  v->owner = (uint8_t)index;
  v->note = (uint8_t)note;
  v->age = 0;
  v->volL = v->volR = 0;
  v->active = 1;
  t->voice = v;
}

static void pcm_note_off(struct track* t, int index) {
  struct voice* v = t->voice;
  if (v && v->owner == index && v->phase != ENV_RELEASE) v->phase = ENV_RELEASE;
  t->voice = 0;
}

/* Envelope step and volume of every voice, once per frame. */
static void update_voices(void) {
  for (int i = 0; i < VOICES; i++) {
    struct voice* v = &voices[i];
    if (!v->active) continue;
    const uint8_t* inst = v->instrument;
    int level = v->level;
    switch (v->phase) {
      case ENV_ATTACK:
        level += inst[1];
        if (level >= 255) {
          level = 255;
          v->phase = ENV_DECAY;
        }
        break;
      case ENV_DECAY:
        level -= inst[2];
        if (level <= inst[3]) {
          level = inst[3];
          v->phase = ENV_SUSTAIN;
        }
        break;
      case ENV_RELEASE:
        level -= inst[4];
        if (level <= 0) {
          level = 0;
          v->active = 0;
          v->phase = ENV_OFF;
        }
        break;
      default:
        break;
    }
    v->level = (uint16_t)level;
    if (v->age < 255) v->age++;
    const struct track* t = &tracks[v->owner];
    int amp = (level * inst[5]) >> 7;
    amp = (amp * t->volume) >> 7;
    int pan = t->pan;
    v->volL = (amp * (pan > 0 ? 64 - pan : 64)) >> 6;
    v->volR = (amp * (pan < 0 ? 64 + pan : 64)) >> 6;
  }
}

/* --- tone, wave and noise channels --- */

static uint16_t envelope_bits(const uint8_t* inst, int volume) {
  int start = (inst[9] * volume + 64) >> 7;
  if (start > 15) start = 15;
  int length = inst[15] ? 64 - inst[15] : 0;
  return (uint16_t)(length | inst[11] << 8 | inst[10] << 11 | start << 12);
}

static void load_wave(const uint8_t* inst) {
  if (loaded_wave == inst) return;
  SOUND3CNT_L = 0x0040; /* play bank 1 (stopped) while bank 0 is written */
  for (int i = 0; i < 4; i++) WAVE_RAM[i] = read32(inst + 16 + 4 * i);
  SOUND3CNT_L = 0x0080;
  loaded_wave = inst;
}

static void hardware_note_on(struct track* t, int note) {
  const uint8_t* inst = instrument_record(t->instrument);
  uint16_t length_enable = inst[15] ? 0x4000 : 0;
  uint16_t period = square_period[note];
  switch (t->channel) {
    case CHANNEL_SQUARE1:
      if (inst[0] != KIND_SQUARE) return;
      SOUND1CNT_L = (uint16_t)(inst[14] | inst[13] << 3 | inst[12] << 4);
      SOUND1CNT_H = (uint16_t)(envelope_bits(inst, t->volume) | inst[8] << 6);
      SOUND1CNT_X = (uint16_t)(period | length_enable | 0x8000);
      break;
    case CHANNEL_SQUARE2:
      if (inst[0] != KIND_SQUARE) return;
      SOUND2CNT_L = (uint16_t)(envelope_bits(inst, t->volume) | inst[8] << 6);
      SOUND2CNT_H = (uint16_t)(period | length_enable | 0x8000);
      break;
    case CHANNEL_WAVE: {
      if (inst[0] != KIND_WAVE) return;
      load_wave(inst);
      /* The wave channel plays 32 steps per period: half the square channels' period value. */
      uint16_t wave_period = (uint16_t)(2048 - ((2048 - period) >> 1));
      if (note < 36) wave_period = square_period[note + 12];
      int volume = t->volume < 40 ? 3 : t->volume < 80 ? 2 : inst[8];
      SOUND3CNT_H = (uint16_t)((inst[15] ? 256 - inst[15] : 0) | volume << 13);
      SOUND3CNT_X = (uint16_t)(wave_period | length_enable | 0x8000);
      break;
    }
    case CHANNEL_NOISE: {
      if (inst[0] != KIND_NOISE) return;
      int level = 127 - note;
      int shift = level >> 3;
      if (shift > 13) shift = 13;
      SOUND4CNT_L = envelope_bits(inst, t->volume);
      SOUND4CNT_H = (uint16_t)((level & 7) | inst[12] << 3 | shift << 4 | length_enable | 0x8000);
      break;
    }
  }
  t->sounding = 1;
}

static void hardware_note_off(struct track* t) {
  const uint8_t* inst = instrument_record(t->instrument);
  t->sounding = 0;
  /* Notes that fade by their own envelope or length counter ring on; held notes stop. */
  if (inst[15] || (inst[11] && !inst[10])) return;
  switch (t->channel) {
    case CHANNEL_SQUARE1:
      SOUND1CNT_H = 0;
      SOUND1CNT_X = 0x8000;
      break;
    case CHANNEL_SQUARE2:
      SOUND2CNT_L = 0;
      SOUND2CNT_H = 0x8000;
      break;
    case CHANNEL_WAVE:
      SOUND3CNT_H = 0;
      break;
    case CHANNEL_NOISE:
      SOUND4CNT_L = 0;
      SOUND4CNT_H = 0x8000;
      break;
  }
}

/* Left and right enables of the four channels from their tracks' panning. */
static void update_hardware_panning(void) {
  uint16_t control = 0x0077;
  for (int i = 0; i < track_count; i++) {
    const struct track* t = &tracks[i];
    if (t->channel == CHANNEL_PCM) continue;
    int bit = t->channel - 1;
    if (t->pan > -24) control |= (uint16_t)(0x0100 << bit);
    if (t->pan < 24) control |= (uint16_t)(0x1000 << bit);
  }
  SOUNDCNT_L = control;
}

/* --- sequencer --- */

static void start_song(void) {
  for (int i = 0; i < track_count; i++) {
    struct track* t = &tracks[i];
    const uint8_t* header = SONG + SONG_HEADER_SIZE + TRACK_HEADER_SIZE * i;
    t->start = t->at = SONG + read32(header + 4);
    t->wait = 0;
    t->gate = 0;
    t->ended = 0;
    t->channel = header[0];
    t->pan = (int8_t)header[1];
    t->volume = header[2];
  }
  tick_rate = read32(SONG + 4);
  update_hardware_panning();
}

static void note_off(struct track* t, int index) {
  if (t->channel == CHANNEL_PCM)
    pcm_note_off(t, index);
  else if (t->sounding)
    hardware_note_off(t);
}

/* Reads commands until the track has something to wait for. */
static void run_track(struct track* t, int index) {
  for (;;) {
    uint8_t command = *t->at++;
    if (command <= CMD_NOTE_MAX) {
      note_off(t, index);
      t->wait = (uint16_t)read16(t->at);
      t->gate = (uint16_t)read16(t->at + 2);
      t->at += 4;
      if (t->channel == CHANNEL_PCM)
        pcm_note_on(t, index, command);
      else
        hardware_note_on(t, command);
      driver_state.notes++;
      return;
    }
    switch (command) {
      case CMD_REST:
        t->wait = (uint16_t)read16(t->at);
        t->at += 2;
        return;
      case CMD_INSTRUMENT:
        t->instrument = *t->at++;
        break;
      case CMD_VOLUME:
        t->volume = *t->at++;
        break;
      case CMD_PAN:
        t->pan = (int8_t)*t->at++;
        if (t->channel != CHANNEL_PCM) update_hardware_panning();
        break;
      case CMD_TEMPO:
        tick_rate = read32(t->at);
        t->at += 4;
        break;
      default: /* CMD_END and anything unknown */
        t->at--;
        t->ended = 1;
        return;
    }
  }
}

static void tick(void) {
  int playing = 0;
  for (int i = 0; i < track_count; i++) {
    struct track* t = &tracks[i];
    if (t->ended) continue;
    if (t->gate && --t->gate == 0) note_off(t, i);
    if (t->wait) t->wait--;
    if (t->wait == 0) run_track(t, i);
    if (!t->ended) playing = 1;
  }
  if (!playing) {
    /* Every track is at its end: the song starts over on this same tick. */
    for (int i = 0; i < track_count; i++) note_off(&tracks[i], i);
    start_song();
    for (int i = 0; i < track_count; i++) run_track(&tracks[i], i);
  }
}

static void sound_init(void) {
  SOUNDCNT_X = 0x0080; /* master enable first: the other registers need it */
  SOUNDCNT_L = 0x0077;
  /* PSG at full volume; A to the left and B to the right at full volume, both on timer 0. */
  SOUNDCNT_H = 0x9A0E;
  DMA1DAD = FIFO_A;
  DMA2DAD = FIFO_B;
  DMA1SAD = (uint32_t)out_left;
  DMA2SAD = (uint32_t)out_right;
  DMA1CNT_H = 0xB640;
  DMA2CNT_H = 0xB640;
  TM0CNT_L = (uint16_t)(0x10000 - MIX_PERIOD);
  TM0CNT_H = 0x0080;
}

int main(void) {
  WAITCNT = 0x4317; /* ROM 3/1 wait states with prefetch, as games set it */
  driver_state.magic = DRIVER_MAGIC;
  bios_lz77_uncomp_wram(bank_lz, BANK);
  uint32_t song = song_select < song_count ? song_select : 0;
  driver_state.song = song;
  bios_lz77_uncomp_wram(song_table[song], SONG);
  track_count = SONG[8] <= MAX_TRACKS ? SONG[8] : MAX_TRACKS;
  build_tables();
  for (int i = 0; i < ECHO_FRAMES * MIX_SAMPLES; i++) ECHO[i] = 0;
  sound_init();
  start_song(); /* after sound_init: it sets the channels' sides */

  IRQ_VECTOR = (uint32_t)irq_handler;
  DISPSTAT = 0x0008; /* VBlank interrupt */
  IE = 0x0001;
  IME = 1;
  for (;;) {
    bios_vblank_intr_wait();
    tick_accumulator += tick_rate;
    while (tick_accumulator >= 0x10000) {
      tick_accumulator -= 0x10000;
      tick();
    }
    update_voices();
    int half = (int)(mix_phase ^ 1);
    mix_voices(voices, VOICES, accum);
    mix_finish(accum, out_left + half * MIX_SAMPLES,
               out_right + half * MIX_SAMPLES,
               ECHO + (frame_count % ECHO_FRAMES) * MIX_SAMPLES);
    frame_count++;
    driver_state.frames = frame_count;
  }
}
