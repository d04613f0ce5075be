/* librivelant's C interface, tested from C: decodes equal `rivelant render` sample for sample,
 * seeking, tags and duration, every failure as a code and a message, reads after the end,
 * memory and callback I/O, settings, other rates, and two tracks in two threads.
 * Usage: test_lib_api CASE FIXTURE_DIR BIN_DIR */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <math.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "rivelant.h"

/* Tests the C interface one named case per process: main sets the folders, runs the matching test
   and turns the number of failed checks into the exit status. A failed CHECK only prints and
   counts, so a test returns by itself where it cannot go on without a track. The decoding cases
   collect a track into a pcm with read_rest and compare it with another decode or with the
   command-line program's WAV output. The caller owns a pcm's samples, except that check_same frees
   its second argument. The folders must be set before fixture() or temp_file() is called. */
static const char* fixtures;
static const char* bin_dir;
/* Also serves as the configuration folder, for this process and for the render commands it starts. */
static char temp_dir[256];
static int failures;

/* The do/while makes it a single statement, so it can stand as the body of an unbraced loop. The
   condition is evaluated once, which lets calls with side effects, such as seeks, be written
   inside it. */
#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

/* Returns one of four static buffers in turn: a result stays valid until the fourth call after it,
   which reuses its buffer. Copy a path that must live longer. Paths are cut at 511 characters. */
static const char* fixture(const char* name) {
  static char path[4][512];
  static int next;
  char* p = path[next++ % 4];
  snprintf(p, sizeof path[0], "%s/%s", fixtures, name);
  return p;
}

/* Same rotation as fixture(), with buffers of its own. test_failures keeps three of these results
   at once, so one more is the most it could add. */
static const char* temp_file(const char* name) {
  static char path[4][512];
  static int next;
  char* p = path[next++ % 4];
  snprintf(p, sizeof path[0], "%s/%s", temp_dir, name);
  return p;
}

typedef struct {
  int16_t* samples; /* interleaved stereo */
  /* A frame is one left and one right sample, 4 bytes in all. Hence 2 * frames samples, and 4 *
     frames as the size in the memcmp calls. */
  size_t frames;
} pcm;

/* Every frame of the track from where it is, in blocks of odd and changing sizes. */
static pcm read_rest(rivelant_track* t) {
  /* The way a track is cut into reads must not change its samples, so the sizes jump between a
     single frame and 65536. */
  static const size_t blocks[] = {1000, 1, 4097, 333, 65536};
  pcm out = {NULL, 0};
  size_t capacity = 0;
  for (int i = 0;; ++i) {
    size_t want = blocks[i % 5];
    if (out.frames + want > capacity) {
      /* Doubles what is needed now. The first read wants 1000 frames and gets room for 2000; the
         second fits; the third needs 1001 + 4097 = 5098 and grows it to 10196. */
      capacity = 2 * (out.frames + want);
      out.samples = realloc(out.samples, capacity * 2 * sizeof(int16_t));
    }
    size_t n = rivelant_read_s16(t, out.samples + 2 * out.frames, want);
    CHECK(n <= want);
    out.frames += n;
    /* Zero frames ends the track; a short read does not and simply leads to another round. Since
       an error could end it as well, test_render asks for the track's error afterwards. */
    if (n == 0) break;
  }
  return out;
}

static pcm read_wav(const char* path) {
  pcm out = {NULL, 0};
  FILE* f = fopen(path, "rb");
  /* A file that cannot be opened, or has no data chunk, gives zero frames, which the caller's
     frame count check then reports. */
  if (!f) return out;
  unsigned char header[12], chunk[8];
  if (fread(header, 1, 12, f) == 12 && memcmp(header, "RIFF", 4) == 0) {
    while (fread(chunk, 1, 8, f) == 8) {
      /* Chunk sizes are little-endian. The top byte is widened before the shift because a value of
         128 or more, shifted by 24, would not fit a signed int. */
      uint32_t size = chunk[4] | chunk[5] << 8 | chunk[6] << 16 | (uint32_t)chunk[7] << 24;
      if (memcmp(chunk, "data", 4) != 0) {
        /* RIFF pads chunks to an even length: a chunk of 5 bytes is followed by one pad byte, so 6
           are skipped. */
        fseek(f, (long)(size + (size & 1)), SEEK_CUR);
        continue;
      }
      out.frames = size / 4;
      out.samples = malloc(size + 4);
      unsigned char* bytes = malloc(size + 4);
      size_t got = fread(bytes, 1, size, f);
      /* Replaces the count taken from the header with the whole frames that were really in the
         file, so a cut file shows up as too short. */
      out.frames = got / 4;
      /* Samples are put together from bytes, so the result does not depend on the machine's byte
         order. */
      for (size_t i = 0; i < 2 * out.frames; ++i)
        out.samples[i] = (int16_t)(bytes[2 * i] | bytes[2 * i + 1] << 8);
      free(bytes);
      break;
    }
  }
  fclose(f);
  return out;
}

/* What `rivelant render` writes for the track (from `start` seconds), as 16-bit WAV. */
static pcm render(const char* input, const char* start) {
  char command[2048];
  /* Each call writes to this same file, hence --force below. The samples are in memory before the
     function returns, so a later call cannot disturb them. */
  const char* out = temp_file("render.wav");
  /* The module variable is removed and the configuration folder replaced so that a user's setup
     cannot change the reference. With a null start, both trailing parts expand to nothing and the
     whole track is rendered. */
  snprintf(command, sizeof command,
           "env -u RIVELANT_MODULE XDG_CONFIG_HOME='%s' '%s/rivelant' render '%s' -o '%s' "
           "--force %s%s >/dev/null 2>&1",
           temp_dir, bin_dir, input, out, start ? "--start " : "", start ? start : "");
  int status = system(command);
  CHECK(status == 0);
  return read_wav(out);
}

/* The library's frames are `render`'s exactly, to the same end. */
static void check_same(pcm ours, pcm theirs, size_t expected_frames) {
  /* The expected length is given separately: two decodes that agree on a wrong length would
     otherwise pass. */
  CHECK(ours.frames == expected_frames);
  CHECK(theirs.frames == ours.frames);
  size_t differ = 0;
  /* With unequal lengths nothing is compared, as the index would run past the shorter buffer; the
     check above has already failed. */
  for (size_t i = 0; i < 2 * ours.frames && ours.frames == theirs.frames; ++i)
    differ += ours.samples[i] != theirs.samples[i];
  if (differ) fprintf(stderr, "%zu samples differ from render\n", differ);
  CHECK(differ == 0);
  /* Only the reference is freed here, so calls can pass render()'s result straight in. The caller
     still has its own samples to free. */
  free(theirs.samples);
}

/* Rounds to the nearest frame, since a product can land a hair below a whole number. 2.75 s at
   44100 Hz gives 121275. */
static size_t frames_of(double seconds, unsigned rate) { return (size_t)llround(seconds * rate); }

static void test_render(void) {
  /* A starting value other than RIVELANT_OK shows whether the call writes the code on success too. */
  int error = -1;
  rivelant_track* t = rivelant_open(fixture("six.minigsf"), &error);
  CHECK(t && error == RIVELANT_OK);
  if (!t) return;
  pcm ours = read_rest(t);
  size_t sounding = 0;
  for (size_t i = 0; i < 2 * ours.frames; ++i) sounding += ours.samples[i] != 0;
  /* There are two samples a frame, so this asks for more than half of them to be nonzero. Silence
     on both sides would make the comparison below worthless. */
  CHECK(sounding > ours.frames); /* the fixture plays */
  check_same(ours, render(fixture("six.minigsf"), NULL), frames_of(4.0, 44100));
  CHECK(rivelant_track_error(t) == 0);
  rivelant_close(t);

  /* The float read gives the same samples / 32768. */
  t = rivelant_open(fixture("six.minigsf"), NULL);
  float block[2 * 777];
  size_t at = 0, n, wrong = 0;
  while ((n = rivelant_read_float(t, block, 777)) > 0) {
    /* Scaling by 32768 and rounding must give back each 16-bit value. Blocks of 777 frames also
       cut the track differently from the first pass. */
    for (size_t i = 0; i < 2 * n; ++i)
      wrong += lrintf(block[i] * 32768.0f) != ours.samples[2 * at + i];
    at += n;
  }
  CHECK(at == ours.frames && wrong == 0);
  rivelant_close(t);
  free(ours.samples);
}

static void test_seek(void) {
  rivelant_track* t = rivelant_open(fixture("six.minigsf"), NULL);
  CHECK(t != NULL);
  if (!t) return;
  /* Forwards from the start, then backwards from further on. */
  int16_t skip[2 * 4410];
  CHECK(rivelant_read_s16(t, skip, 4410) == 4410);
  CHECK(rivelant_seek(t, 2.5) == 0);
  CHECK(rivelant_read_s16(t, skip, 4410) == 4410);
  /* 2.5 s plus 4410 frames, a tenth of a second at 44100 Hz. */
  CHECK(fabs(rivelant_position(t) - 2.6) < 1e-9);
  CHECK(rivelant_seek(t, 1.25) == 0);
  CHECK(fabs(rivelant_position(t) - 1.25) < 1e-9);
  pcm ours = read_rest(t);
  /* From 1.25 s to the end at 4.0 s remain 2.75 s. They must match a render started at that time,
     so a seek may not leave any trace of what was played before. */
  check_same(ours, render(fixture("six.minigsf"), "1.25"), frames_of(4.0 - 1.25, 44100));
  CHECK(fabs(rivelant_position(t) - 4.0) < 1e-9);
  free(ours.samples);
  CHECK(rivelant_seek(t, -1) == RIVELANT_ERROR_ARGUMENT);
  /* Comparisons with NaN are false, so a plain test for negative times would let it through. */
  CHECK(rivelant_seek(t, NAN) == RIVELANT_ERROR_ARGUMENT);
  rivelant_close(t);
}

static void test_tags(void) {
  rivelant_track* t = rivelant_open(fixture("six.minigsf"), NULL);
  CHECK(t != NULL);
  if (!t) return;
  CHECK(rivelant_duration(t) == 4.0);
  /* 4.0 s * 44100 = 176400 frames. */
  CHECK(rivelant_duration_frames(t) == 176400);
  CHECK(rivelant_position(t) == 0.0);
  CHECK(rivelant_rate(t) == 44100);
  CHECK(strcmp(rivelant_tag(t, "title"), "Six channels") == 0);
  /* Tag names are looked up without regard to case. */
  CHECK(strcmp(rivelant_tag(t, "TITLE"), "Six channels") == 0);
  CHECK(strcmp(rivelant_tag(t, "artist"), "Rivelant tests") == 0);
  CHECK(strcmp(rivelant_tag(t, "album"), "Fixtures") == 0); /* the game */
  CHECK(rivelant_tag(t, "composer") == NULL);
  CHECK(strcmp(rivelant_info(t, "_lib"), "six.gsflib") == 0);
  CHECK(rivelant_info(t, "nothing") == NULL);
  /* Walks the list by index and counts the title: it must be there once, neither lost nor doubled. */
  int titles = 0;
  for (size_t i = 0; i < rivelant_tag_count(t); ++i) {
    CHECK(rivelant_tag_name(t, i) && rivelant_tag_value(t, i));
    titles += strcmp(rivelant_tag_name(t, i), "title") == 0 &&
              strcmp(rivelant_tag_value(t, i), "Six channels") == 0;
  }
  CHECK(titles == 1);
  /* The count is one past the last valid index, and must give NULL there. */
  CHECK(rivelant_tag_name(t, rivelant_tag_count(t)) == NULL);
  rivelant_close(t);
}

static void test_after_end(void) {
  rivelant_track* t = rivelant_open(fixture("tone.gsf"), NULL);
  CHECK(t != NULL);
  if (!t) return;
  pcm all = read_rest(t);
  CHECK(all.frames == frames_of(rivelant_duration(t), 44100));
  int16_t block[2 * 64];
  CHECK(rivelant_read_s16(t, block, 64) == 0);
  /* Asked twice, because the end has to be a stable state: further reads give nothing and are no
     error. */
  CHECK(rivelant_read_s16(t, block, 64) == 0);
  CHECK(rivelant_track_error(t) == 0);
  /* Seeking far past the end is accepted and just leaves nothing to read, unlike the negative time
     refused in test_seek. */
  CHECK(rivelant_seek(t, 1000.0) == 0);
  CHECK(rivelant_read_s16(t, block, 64) == 0);
  CHECK(rivelant_track_error(t) == 0);
  /* And back again: the same frames as the first time. */
  CHECK(rivelant_seek(t, 0) == 0);
  pcm again = read_rest(t);
  CHECK(again.frames == all.frames && memcmp(again.samples, all.samples, 4 * all.frames) == 0);
  free(all.samples);
  free(again.samples);
  rivelant_close(t);
}

static int copy_file(const char* from, const char* to, long limit) {
  FILE *in = fopen(from, "rb"), *out = fopen(to, "wb");
  if (!in || !out) return -1;
  char buffer[4096];
  size_t n;
  long total = 0;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) {
    /* A negative limit copies the whole file. With a limit of 40 and a first block of more than 40
       bytes, n is cut to 40 and the loop ends. */
    if (limit >= 0 && total + (long)n > limit) n = (size_t)(limit - total);
    fwrite(buffer, 1, n, out);
    total += (long)n;
    if (limit >= 0 && total >= limit) break;
  }
  fclose(in);
  /* Closing flushes what is still buffered, so its result also tells of a write that failed late. */
  return fclose(out);
}

static int64_t failing_read(void* file, void* buffer, size_t size) {
  (void)file, (void)buffer, (void)size;
  return -1;
}
static int plain_seek(void* file, int64_t offset, int whence) {
  return fseeko(file, (off_t)offset, whence);
}
static int64_t plain_tell(void* file) { return ftello(file); }
static int64_t plain_read(void* file, void* buffer, size_t size) {
  /* A short count can mean the end or an error, and only ferror tells which. Bytes that did arrive
     are returned first; -1 is kept for an error with no data. */
  size_t n = fread(buffer, 1, size, file);
  return n == 0 && ferror(file) ? -1 : (int64_t)n;
}
/* Libraries from the fixture folder, names as in the tags; counts what it opened. */
static int opened_libraries;
static void* fixture_open(void* user, const char* name) {
  (void)user;
  /* Only bare names are looked up, so nothing outside the fixture folder can be opened this way.
     NULL means there is no such library. */
  if (strchr(name, '/')) return NULL;
  FILE* f = fopen(fixture(name), "rb");
  opened_libraries += f != NULL;
  return f;
}
static void fixture_close(void* user, void* file) {
  (void)user;
  /* Going down on each close makes the counter the number of libraries still open; test_memory_io
     expects zero after closing the track. */
  --opened_libraries;
  fclose(file);
}

static int stop_now(void* user) {
  (void)user;
  return 1;
}

static void test_failures(void) {
  /* Each failure: a code of its own kind and a message that says what failed. */
  const char* junk = temp_file("junk.gsf");
  FILE* f = fopen(junk, "wb");
  fputs("This is no PSF file at all, only text of some length.\n", f);
  fclose(f);
  const char* truncated = temp_file("truncated.gsf");
  copy_file(fixture("tone.gsf"), truncated, 40);
  const char* alone = temp_file("six.minigsf");
  /* The copy is complete, but six.gsflib is not beside it in the temporary folder. */
  copy_file(fixture("six.minigsf"), alone, -1);

  struct {
    const char* path;
    int code;
    const char* message_part;
  } cases[] = {
      {"/nonexistent/track.minigsf", RIVELANT_ERROR_NOT_FOUND, "/nonexistent/track.minigsf"},
      {alone, RIVELANT_ERROR_MISSING_LIBRARY, "six.gsflib"},
      {junk, RIVELANT_ERROR_NOT_GSF, "Not a GSF file"},
      {truncated, RIVELANT_ERROR_INVALID, "Invalid GSF"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    int error = -1;
    rivelant_track* t = rivelant_open(cases[i].path, &error);
    CHECK(t == NULL);
    /* Written out instead of using CHECK, so that the output names the case with the code and
       message it got. */
    if (error != cases[i].code || !strstr(rivelant_error_message(), cases[i].message_part)) {
      fprintf(stderr, "%s: error %d (%s), message \"%s\"\n", cases[i].path, error,
              rivelant_error_string(error), rivelant_error_message());
      ++failures;
    }
    /* The track is NULL when the case goes as expected, so this relies on rivelant_close accepting
       that. */
    rivelant_close(t);
  }

  /* A read callback that fails. */
  FILE* track = fopen(fixture("tone.gsf"), "rb");
  /* In order: read, seek, tell, then the open and close used for libraries, which this
     self-contained track does without. */
  rivelant_io io = {failing_read, plain_seek, plain_tell, NULL, NULL};
  int error = -1;
  CHECK(rivelant_open_io(&io, track, NULL, NULL, &error) == NULL);
  CHECK(error == RIVELANT_ERROR_IO && strstr(rivelant_error_message(), "callback"));
  fclose(track);

  /* A library that only the callbacks could give, through no open callback. */
  FILE* mini = fopen(fixture("six.minigsf"), "rb");
  rivelant_io no_open = {plain_read, plain_seek, plain_tell, NULL, NULL};
  CHECK(rivelant_open_io(&no_open, mini, NULL, NULL, &error) == NULL);
  CHECK(error == RIVELANT_ERROR_MISSING_LIBRARY && strstr(rivelant_error_message(), "six.gsflib"));
  /* The handle given to rivelant_open_io stays the test's own, so the test closes it, after a
     failed open as well. */
  fclose(mini);

  /* Stopped by the abort callback. */
  rivelant_options o;
  rivelant_options_init(&o);
  o.abort = stop_now;
  CHECK(rivelant_open_ex(fixture("tone.gsf"), &o, &error) == NULL);
  CHECK(error == RIVELANT_ERROR_ABORTED && *rivelant_error_message());

  /* Arguments. */
  CHECK(rivelant_open(NULL, &error) == NULL && error == RIVELANT_ERROR_ARGUMENT);
  /* The options are reset before each case so that a single field is wrong and the error can have
     no other cause. */
  rivelant_options_init(&o);
  o.rate = 7999;
  CHECK(rivelant_open_ex(fixture("tone.gsf"), &o, &error) == NULL &&
        error == RIVELANT_ERROR_ARGUMENT);
  rivelant_options_init(&o);
  o.channel_mask = 0x40;
  CHECK(rivelant_open_ex(fixture("tone.gsf"), &o, &error) == NULL &&
        error == RIVELANT_ERROR_ARGUMENT);
  CHECK(rivelant_open_io(NULL, NULL, NULL, NULL, &error) == NULL &&
        error == RIVELANT_ERROR_ARGUMENT);
  rivelant_track* t = rivelant_open(fixture("tone.gsf"), NULL);
  CHECK(rivelant_set_channel_mask(t, RIVELANT_CHANNEL_TONE1) == RIVELANT_ERROR_ARGUMENT);
  rivelant_close(t);
  /* No track and no buffer: the read must return zero frames without touching either. */
  CHECK(rivelant_read_s16(NULL, NULL, 1) == 0);
  int value;
  CHECK(rivelant_get_setting("no_such_setting", &value) == RIVELANT_ERROR_ARGUMENT);
  CHECK(rivelant_set_setting("silence_seconds", 0) == RIVELANT_ERROR_ARGUMENT);
  /* Refused values must leave the settings alone, so nothing is put back here. */
  CHECK(rivelant_set_setting("loop_forever", 2) == RIVELANT_ERROR_ARGUMENT);

  /* Every code has its text. */
  for (int code = RIVELANT_ERROR_ARGUMENT; code <= RIVELANT_ERROR_DECODE; ++code)
    CHECK(strcmp(rivelant_error_string(code), "Unknown error") != 0);
  CHECK(strcmp(rivelant_error_string(RIVELANT_ERROR_INVALID), "Invalid GSF") == 0);
  CHECK(strcmp(rivelant_error_string(99), "Unknown error") == 0);
}

/* Gives an empty pcm when the open fails, which same() then rejects. Used from the main thread and
   from test_threads' workers. */
static pcm decode_path(const char* path) {
  rivelant_track* t = rivelant_open(path, NULL);
  CHECK(t != NULL);
  pcm out = {NULL, 0};
  if (t) out = read_rest(t);
  rivelant_close(t);
  return out;
}

static int same(pcm a, pcm b) {
  /* Two empty results do not count as equal, or two failed decodes would pass. This also keeps
     memcmp away from null pointers. */
  return a.frames == b.frames && a.frames > 0 && memcmp(a.samples, b.samples, 4 * a.frames) == 0;
}

static void test_memory_io(void) {
  /* Decodes by path are the reference for the same tracks read from memory and through callbacks. */
  pcm tone = decode_path(fixture("tone.gsf"));
  pcm six = decode_path(fixture("six.minigsf"));

  FILE* f = fopen(fixture("tone.gsf"), "rb");
  static unsigned char bytes[1 << 20];
  size_t size = fread(bytes, 1, sizeof bytes, f);
  fclose(f);
  int error = -1;
  rivelant_track* t = rivelant_open_memory(bytes, size, NULL, &error);
  CHECK(t && error == 0);
  memset(bytes, 0, size); /* the track has its own copy */
  if (t) {
    pcm got = read_rest(t);
    CHECK(same(got, tone));
    free(got.samples);
  }
  rivelant_close(t);

  FILE* mini = fopen(fixture("six.minigsf"), "rb");
  rivelant_io io = {plain_read, plain_seek, plain_tell, fixture_open, fixture_close};
  t = rivelant_open_io(&io, mini, NULL, NULL, &error);
  CHECK(t && error == 0);
  if (t) {
    pcm got = read_rest(t);
    CHECK(same(got, six));
    CHECK(strcmp(rivelant_tag(t, "title"), "Six channels") == 0);
    free(got.samples);
  }
  rivelant_close(t);
  /* Checked after the close, so it does not matter whether a library is closed right after loading
     or with the track. */
  CHECK(opened_libraries == 0); /* every library it opened was closed */
  fclose(mini);
  free(tone.samples);
  free(six.samples);
}

static void test_settings(void) {
  int length = -1;
  CHECK(rivelant_get_setting("default_length", &length) == 0 && length == 170000);
  rivelant_track* t = rivelant_open(fixture("nolength.gsf"), NULL);
  CHECK(t && rivelant_duration(t) == 180.0); /* 2:50 and the default fade of 10 s */
  rivelant_close(t);
  /* Settings are in milliseconds and belong to the process, not to a track. With no fade, 1500
     gives exactly 1.5 s for a track opened after the change. */
  CHECK(rivelant_set_setting("default_length", 1500) == 0);
  CHECK(rivelant_set_setting("default_fade", 0) == 0);
  t = rivelant_open(fixture("nolength.gsf"), NULL);
  CHECK(t && rivelant_duration(t) == 1.5);
  if (t) {
    pcm all = read_rest(t);
    CHECK(all.frames == frames_of(1.5, 44100));
    free(all.samples);
  }
  rivelant_close(t);
  /* A default length of 0 means no end: the duration reads 0.0 and the frame count -1. */
  CHECK(rivelant_set_setting("default_length", 0) == 0);
  t = rivelant_open(fixture("nolength.gsf"), NULL);
  CHECK(t && rivelant_duration(t) == 0.0 && rivelant_duration_frames(t) == -1);
  rivelant_close(t);
  /* Put back for the parts that follow, as every track opened later in this process would see the
     change. */
  CHECK(rivelant_set_setting("default_length", 170000) == 0);
  CHECK(rivelant_set_setting("default_fade", 10000) == 0);

  /* Endless playback: no end, and reads go on past length + fade. */
  rivelant_options o;
  rivelant_options_init(&o);
  /* The loop_forever setting is combined with this option; the track opened with both has no end. */
  o.playback = 1;
  CHECK(rivelant_set_setting("loop_forever", 1) == 0);
  t = rivelant_open_ex(fixture("tone.gsf"), &o, NULL);
  CHECK(t && rivelant_duration(t) == 0.0);
  CHECK(rivelant_seek(t, 3.0) == 0);
  int16_t block[2 * 1000];
  CHECK(rivelant_read_s16(t, block, 1000) == 1000);
  rivelant_close(t);
  CHECK(rivelant_set_setting("loop_forever", 0) == 0);

  /* Another output rate: the same track time in frames of that rate. */
  rivelant_options_init(&o);
  /* Only the frame count depends on the rate: a duration of 1 s would be 48000 frames here and
     44100 elsewhere. */
  o.rate = 48000;
  t = rivelant_open_ex(fixture("tone.gsf"), &o, NULL);
  CHECK(t && rivelant_rate(t) == 48000);
  if (t) {
    pcm all = read_rest(t);
    CHECK(all.frames == frames_of(rivelant_duration(t), 48000));
    CHECK(rivelant_duration_frames(t) == (int64_t)all.frames);
    free(all.samples);
  }
  rivelant_close(t);
}

/* One thread's input and output. Each worker writes only its own job, so no lock is needed. */
struct job {
  const char* path;
  pcm result;
};

static void* decode_job(void* arg) {
  struct job* j = arg;
  j->result = decode_path(j->path);
  return NULL;
}

static void test_threads(void) {
  struct job jobs[2] = {{fixture("six.minigsf"), {NULL, 0}}, {fixture("tone.gsf"), {NULL, 0}}};
  /* Both tracks are decoded one after the other before the threads start, which gives references
     that no concurrency can have touched. */
  pcm alone[2] = {decode_path(jobs[0].path), decode_path(jobs[1].path)};
  pthread_t threads[2];
  for (int i = 0; i < 2; ++i) pthread_create(&threads[i], NULL, decode_job, &jobs[i]);
  /* Both joins come before the comparison: a result may be read and freed only once its thread is
     done. */
  for (int i = 0; i < 2; ++i) pthread_join(threads[i], NULL);
  for (int i = 0; i < 2; ++i) {
    CHECK(same(jobs[i].result, alone[i]));
    free(jobs[i].result.samples);
    free(alone[i].samples);
  }
}

int main(int argc, char** argv) {
  /* 2 means that the case could not be run at all, 1 that checks failed, 0 that they passed. */
  if (argc != 4) {
    fprintf(stderr, "usage: %s CASE FIXTURE_DIR BIN_DIR\n", argv[0]);
    return 2;
  }
  fixtures = argv[2];
  bin_dir = argv[3];
  snprintf(temp_dir, sizeof temp_dir, "%s/rivelant-lib-XXXXXX",
           getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
  /* mkdtemp replaces the X's in place, so temp_dir holds the real name only from here on. */
  if (!mkdtemp(temp_dir)) return 2;
  /* The user's own settings stay out of it. */
  setenv("XDG_CONFIG_HOME", temp_dir, 1);
  unsetenv("RIVELANT_MODULE");
  /* Counted like the other checks, so a wrong version fails every case. */
  CHECK(strcmp(rivelant_version(), "1.0.0") == 0);

  static const struct {
    const char* name;
    void (*run)(void);
  } tests[] = {
      {"render", test_render},       {"seek", test_seek},         {"tags", test_tags},
      {"after_end", test_after_end}, {"failures", test_failures}, {"memory_io", test_memory_io},
      {"settings", test_settings},   {"threads", test_threads},
  };
  int found = 0;
  for (size_t i = 0; i < sizeof tests / sizeof tests[0]; ++i) {
    if (strcmp(tests[i].name, argv[1]) == 0) {
      tests[i].run();
      found = 1;
    }
  }
  char command[512];
  /* Tests return instead of exiting, so this is reached after failed checks too. It also comes
     before the test for an unknown name, which would otherwise leave the folder behind. */
  snprintf(command, sizeof command, "rm -rf '%s'", temp_dir);
  if (system(command) != 0) fprintf(stderr, "cannot remove %s\n", temp_dir);
  if (!found) {
    fprintf(stderr, "no test named %s\n", argv[1]);
    return 2;
  }
  return failures ? 1 : 0;
}
