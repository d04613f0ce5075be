/* Data formats shared by the album's build tools (tools/album) and its sound driver.
   Plain C so that both the host tools and the console program include it. */
#ifndef ALBUM_FORMAT_H
#define ALBUM_FORMAT_H

/* One video frame lasts 280896 cycles of the 16777216 Hz clock; the mixer makes
   MIX_SAMPLES per frame, so timer 0 overflows every FRAME_CYCLES / MIX_SAMPLES cycles. */
#define FRAME_CYCLES 280896
#define MIX_SAMPLES 352 /* 21024 Hz */
#define MIX_PERIOD (FRAME_CYCLES / MIX_SAMPLES)
#define CLOCK_HZ 16777216

/* Sequencer resolution: ticks per quarter note. */
#define TICKS_PER_BEAT 48

/* --- Sample bank (LZ77-compressed as a whole) ---
   u32 magic, u32 instrumentCount, then instrumentCount records of INSTRUMENT_SIZE bytes,
   then the 8-bit signed sample data the records point into (offsets from the bank start). */
#define BANK_MAGIC 0x4B4E4142u /* "BANK" */
#define BANK_HEADER_SIZE 8
#define INSTRUMENT_SIZE 32
#define MAX_INSTRUMENTS 64

#define KIND_PCM 0
#define KIND_SQUARE 1
#define KIND_WAVE 2
#define KIND_NOISE 3

/* Record, all kinds: bytes 0 kind, 1 attack, 2 decay, 3 sustain, 4 release, 5 volume, 6-7 0.
   Attack/decay/release are envelope steps per frame on a 0-255 level; sustain is a level.
   PCM:    u32 sampleOffset @8, u32 length @12 (bytes), u32 loopStart @16 (NO_LOOP if none),
           u32 step60 @20 (16.16 position step at the mixing rate for MIDI note 60).
   Square: @8 duty (0-3), @9 envelope start volume (0-15), @10 envelope direction (1 up),
           @11 envelope step time (0-7, 0 = steady), @12 sweep time (0-7), @13 sweep down,
           @14 sweep shift (0-7), @15 length (0 = none, else 1-64 in 1/256 s).
   Wave:   @8 volume code (0 mute, 1 full, 2 half, 3 quarter), @15 length (0 = none, else
           1-256 in 1/256 s), @16-31 the 32 4-bit wave steps.
   Noise:  @9-11 envelope as square, @12 7-step width (1 = short), @15 length as square. */
#define NO_LOOP 0xFFFFFFFFu
/* The unpacked bank and song share external work RAM with the echo ring. */
#define BANK_MAX_SIZE 0x30000
#define SONG_MAX_SIZE 0x8000

/* --- Song (LZ77-compressed) ---
   u32 magic, u32 tickRate (16.16 ticks per frame), u8 trackCount, u8 0, u16 0,
   then trackCount track headers of 8 bytes: u8 channel, s8 pan, u8 volume, u8 0,
   u32 offset of the track's command stream from the song start. */
#define SONG_MAGIC 0x474E4F53u /* "SONG" */
#define SONG_HEADER_SIZE 12
#define TRACK_HEADER_SIZE 8
#define MAX_TRACKS 16

#define CHANNEL_PCM 0
#define CHANNEL_SQUARE1 1
#define CHANNEL_SQUARE2 2
#define CHANNEL_WAVE 3
#define CHANNEL_NOISE 4

/* Track commands. Durations are u16 ticks. */
#define CMD_NOTE_MAX 0x7F   /* 0-127: note, then u16 length, u16 gate (ticks held) */
#define CMD_REST 0x80       /* u16 length */
#define CMD_INSTRUMENT 0x81 /* u8 instrument */
#define CMD_VOLUME 0x82     /* u8 0-127 */
#define CMD_PAN 0x83        /* s8 -64..63 */
#define CMD_TEMPO 0x84      /* u32 tickRate */
#define CMD_END 0x85        /* the track waits here until every track ended; then all restart */
#define CMD_DETUNE 0x86     /* s8 cents/2 (pitch offset of PCM voices) */

/* Where each .minigsf patches the number of its song. */
#define SONG_SELECT_ADDRESS 0x08000004u

#endif
