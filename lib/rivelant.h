/* librivelant: GSF and MINIGSF playback (Game Boy Advance sound rips) for any program.
 * Public interface, installed as <rivelant.h>; C99, usable from C++.
 *
 * A track is an opaque handle: open it (from a path, from memory, or through the caller's
 * I/O callbacks), read 44100 Hz interleaved stereo frames until a read returns 0, seek, ask
 * for its duration, position and tags, close it. Every failure is a return value with a
 * code; rivelant_error_string() turns a code into text and rivelant_error_message() gives
 * the full message of the last failure on the calling thread. Nothing is printed and no
 * C++ exception leaves the library.
 *
 * Threads: distinct tracks may be used from distinct threads at the same time; one track is
 * used by one thread at a time. The process-wide settings may be read and changed from any
 * thread.
 *
 * ABI rule: the soname's number (librivelant.so.1) changes only when the ABI breaks. A minor
 * version may add functions, error codes, settings names, channel bits and fields at the
 * end of rivelant_options (the caller's struct_size tells the library which fields it
 * has); it never removes or changes one, and it keeps the meaning of every value. */
#ifndef RIVELANT_H
#define RIVELANT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version this header belongs to; rivelant_version() gives the library's own. */
#define RIVELANT_VERSION_MAJOR 1
#define RIVELANT_VERSION_MINOR 0
#define RIVELANT_VERSION_PATCH 0

/* Frames per second of the decoder's output. */
#define RIVELANT_RATE 44100

/* "MAJOR.MINOR.PATCH" of the loaded library. */
const char* rivelant_version(void);

/* Error codes: 0 is success, the others are positive. */
enum {
  RIVELANT_OK = 0,
  RIVELANT_ERROR_ARGUMENT = 1,        /* "Invalid argument" */
  RIVELANT_ERROR_MEMORY = 2,          /* "Out of memory" */
  RIVELANT_ERROR_MODULE = 3,          /* "Cannot load the decoder module" */
  RIVELANT_ERROR_NOT_FOUND = 4,       /* "File not found" */
  RIVELANT_ERROR_ACCESS = 5,          /* "Access denied" */
  RIVELANT_ERROR_IO = 6,              /* "Input/output error" (also a failing I/O callback) */
  RIVELANT_ERROR_NOT_GSF = 7,         /* "Not a GSF file" */
  RIVELANT_ERROR_INVALID = 8,         /* "Invalid GSF" */
  RIVELANT_ERROR_MISSING_LIBRARY = 9, /* "Missing library": a _lib file is not there */
  RIVELANT_ERROR_ABORTED = 10,        /* "User abort": the abort callback said stop */
  RIVELANT_ERROR_DECODE = 11          /* "Decoding failed" */
};

/* The text of an error code ("Not a GSF file", ...); "Unknown error" for other numbers. */
const char* rivelant_error_string(int error);

/* The full message of the last failure of a call on this thread, as the decoder gives it,
 * naming what failed ("Invalid GSF: missing library game.gsflib"); "" when no call on this
 * thread failed. Valid until the next call into the library on this thread. */
const char* rivelant_error_message(void);

typedef struct rivelant_track rivelant_track;

/* The console's six sound channels, as bits of a channel mask. */
enum {
  RIVELANT_CHANNEL_TONE1 = 0x01,
  RIVELANT_CHANNEL_TONE2 = 0x02,
  RIVELANT_CHANNEL_WAVE = 0x04,
  RIVELANT_CHANNEL_NOISE = 0x08,
  RIVELANT_CHANNEL_DSA = 0x10, /* Direct Sound A */
  RIVELANT_CHANNEL_DSB = 0x20, /* Direct Sound B */
  RIVELANT_CHANNELS_ALL = 0x3F
};

/* How a track is decoded. Fill it with rivelant_options_init() and change what you need; a
 * NULL options pointer means these defaults. */
typedef struct rivelant_options {
  size_t struct_size; /* sizeof(rivelant_options), set by rivelant_options_init() */
  /* 0 (default): as a converter decodes, to the end of the length and fade. 1: as a player
   * plays, which is without end when the loop_forever setting is on. */
  int playback;
  /* Output frames per second, 8000 to 192000; 0 (default): 44100, the decoder's own. Other
   * rates are resampled (libsoxr, very high quality). */
  unsigned rate;
  /* 1: the console's own rate (44032 frames per emulated second), resampled to the output
   * rate: the hardware's tempo and pitch. 0 (default): the decoder's frames as 44100 Hz. */
  int exact_rate;
  /* The channels heard (RIVELANT_CHANNEL_* bits); 0 (default) or RIVELANT_CHANNELS_ALL: all.
   * Muted channels keep the track's timing: the silences skipped and the silence that ends
   * the track are those of the full mix. */
  uint32_t channel_mask;
  /* 1: rivelant_set_channel_mask() may change the channels while the track plays (costs a
   * second console); 0 (default): the mask is fixed at open. */
  int live_channels;
  /* Asked now and then during long calls (open, read, seek); nonzero stops the call, which
   * fails with RIVELANT_ERROR_ABORTED. NULL (default): never. */
  int (*abort)(void* user);
  void* abort_user;
} rivelant_options;

void rivelant_options_init(rivelant_options* options);

/* Opens a GSF or MINIGSF file with its library chain (the _lib files beside it), with the
 * decoder's stored settings (see the settings below) and rivelant_options defaults. NULL on
 * failure, with the code in *error when error is not NULL. */
rivelant_track* rivelant_open(const char* path, int* error);
rivelant_track* rivelant_open_ex(const char* path, const rivelant_options* options, int* error);

/* Opens a track held in memory; the bytes are copied. A track that names _lib files cannot
 * find them (RIVELANT_ERROR_MISSING_LIBRARY): use rivelant_open_io for those. */
rivelant_track* rivelant_open_memory(const void* data, size_t size, const rivelant_options* options,
                                     int* error);

/* The caller's I/O: the track's file and the library files it names. */
typedef struct rivelant_io {
  /* Reads up to size bytes into buffer: the bytes read (fewer only at the end of the file,
   * 0 there), or -1 on a failure. */
  int64_t (*read)(void* file, void* buffer, size_t size);
  /* Moves to offset from whence (SEEK_SET, SEEK_CUR or SEEK_END of <stdio.h>): 0, or -1 on a
   * failure. */
  int (*seek)(void* file, int64_t offset, int whence);
  /* The current offset, or -1 on a failure. */
  int64_t (*tell)(void* file);
  /* Opens a library the track names (its _lib tags) and returns a file for the callbacks
   * above, or NULL when there is none. `name` is the tag's text as written in the file: it
   * comes from the file, so an opener that serves one folder should refuse names with '/' or
   * "..". May be NULL: no library can be found. */
  void* (*open)(void* user, const char* name);
  /* Closes a file that open returned. May be NULL. The track's own file is never closed by
   * the library. */
  void (*close)(void* user, void* file);
} rivelant_io;

/* Opens the track read through `io` from `file`, which must stay valid until the track is
 * closed; `user` goes to open and close. `io` is copied. */
rivelant_track* rivelant_open_io(const rivelant_io* io, void* file, void* user,
                                 const rivelant_options* options, int* error);

void rivelant_close(rivelant_track* track);

/* Decodes up to `frames` frames of interleaved stereo at the track's rate: the frames
 * written; 0 at the end of the track (exactly at its length + fade, or where its closing
 * silence ends it) and after it, and on a failure (see rivelant_track_error()). */
size_t rivelant_read_s16(rivelant_track* track, int16_t* interleaved_stereo, size_t frames);
size_t rivelant_read_float(rivelant_track* track, float* interleaved_stereo, size_t frames);

/* Goes to `seconds` of track time (0 or more): 0 on success, else an error code. Past the
 * end, reads return 0. */
int rivelant_seek(rivelant_track* track, double seconds);

/* Length + fade in seconds; 0 when the track has no end (endless playback, or no length
 * and a default length of 0). */
double rivelant_duration(const rivelant_track* track);
/* The frames a read from the start gives in all, at the track's rate: its length + fade to
 * the frame; -1 when the track has no end. */
int64_t rivelant_duration_frames(const rivelant_track *track);
/* Track time in seconds of the next frame a read gives. */
double rivelant_position(const rivelant_track* track);
/* The track's output rate in frames per second. */
unsigned rivelant_rate(const rivelant_track* track);

/* The code of the failure of the track's last read or seek, 0 when it succeeded (a read that
 * gives 0 at the end succeeded). */
int rivelant_track_error(const rivelant_track* track);

/* Changes the channels heard from the next block on (a track opened with live_channels or a
 * channel mask): 0, or an error code. */
int rivelant_set_channel_mask(rivelant_track* track, uint32_t mask);

/* A tag's value as the decoder reads it ("title", "artist", "album" for the game, "date",
 * "comment", "tracknumber", ...), NULL when absent. Names are matched without regard to
 * case. Strings stay valid until the track is closed. */
const char* rivelant_tag(const rivelant_track* track, const char* name);
/* Every tag: index 0 to count - 1, one entry per value. */
size_t rivelant_tag_count(const rivelant_track* track);
const char* rivelant_tag_name(const rivelant_track* track, size_t index);
const char* rivelant_tag_value(const rivelant_track* track, size_t index);
/* A technical field of the decoder ("_lib", "gsf_length", "samplerate", ...), NULL when
 * absent. */
const char* rivelant_info(const rivelant_track* track, const char* name);

/* The decoder's eight settings, by the names `rivelant config` uses: loop_forever,
 * default_length and default_fade (milliseconds), skip_opening_silence, stop_on_silence,
 * silence_seconds (1 to 300), interpolation, declick (0 or 1 unless stated). They start as
 * the user's stored settings; a change holds for this process only (never saved) and for
 * tracks opened (or sought backwards) after it. 0, or an error code (an unknown name or a
 * value out of range: RIVELANT_ERROR_ARGUMENT). */
int rivelant_get_setting(const char* name, int* value);
int rivelant_set_setting(const char* name, int value);

#ifdef __cplusplus
}
#endif

#endif /* RIVELANT_H */
