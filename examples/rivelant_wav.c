/* rivelant-wav: converts a GSF or MINIGSF track to a 16-bit stereo WAV file through
 * librivelant. An example of the library's use, built by the tests against the installed
 * pkg-config file:
 *   cc rivelant_wav.c $(pkg-config --cflags --libs rivelant) -o rivelant-wav
 *   ./rivelant-wav track.minigsf track.wav */
#include <rivelant.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

/* The 44-byte header of a PCM WAV file holding `frames` 16-bit stereo frames. */
static void wav_header(unsigned char* h, uint32_t rate, uint32_t frames) {
  memcpy(h, "RIFF", 4);
  put32(h + 4, 36 + frames * 4);
  memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put32(h + 20, 1 | 2u << 16); /* PCM, two channels */
  put32(h + 24, rate);
  put32(h + 28, rate * 4);
  put32(h + 32, 4 | 16u << 16); /* 4 bytes a frame, 16 bits a sample */
  memcpy(h + 36, "data", 4);
  put32(h + 40, frames * 4);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s TRACK OUT.wav\n", argv[0]);
    return 2;
  }
  int error;
  rivelant_track* track = rivelant_open(argv[1], &error);
  if (!track) {
    fprintf(stderr, "%s: %s\n", argv[1], rivelant_error_message());
    return 1;
  }
  if (rivelant_duration(track) == 0) {
    fprintf(stderr, "%s: the track has no end\n", argv[1]);
    rivelant_close(track);
    return 1;
  }
  const char* title = rivelant_tag(track, "title");
  FILE* out = fopen(argv[2], "wb");
  if (!out) {
    perror(argv[2]);
    rivelant_close(track);
    return 1;
  }
  unsigned char header[44];
  wav_header(header, rivelant_rate(track), 0);
  fwrite(header, 1, sizeof header, out);

  int16_t block[2 * 4096];
  uint32_t frames = 0;
  size_t n;
  while ((n = rivelant_read_s16(track, block, 4096)) > 0) {
    for (size_t i = 0; i < 2 * n; ++i) { /* little-endian on any host */
      unsigned char sample[2] = {(unsigned char)block[i], (unsigned char)((uint16_t)block[i] >> 8)};
      fwrite(sample, 1, 2, out);
    }
    frames += (uint32_t)n;
  }
  const int failed = rivelant_track_error(track);
  if (failed) fprintf(stderr, "%s: %s\n", argv[1], rivelant_error_message());
  wav_header(header, rivelant_rate(track), frames);
  fseek(out, 0, SEEK_SET);
  fwrite(header, 1, sizeof header, out);
  if (fclose(out) != 0) {
    perror(argv[2]);
    rivelant_close(track);
    return 1;
  }
  printf("%s: %s, %u frames (%.3f s)\n", argv[2], title ? title : "(no title)", frames,
         (double)frames / rivelant_rate(track));
  rivelant_close(track);
  return failed ? 1 : 0;
}
