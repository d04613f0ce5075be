// Options of one GSF decoder object beyond the host's input interfaces: which of the console's
// six sound channels it plays, and the rate at which its length, fade and seek positions count
// frames. The component registers one object of this service; a host finds it in the
// component's factory list by class_guid and names the decoder it means by the pointer the
// component's input entry handed out. Hosts that never ask get the decoder's usual output.
#pragma once

#include <cstdint>

#include "sdk/input.h"
#include "sdk/service.h"

// Bits of a channel mask, in the console's channel order.
enum : uint32_t {
  decoder_channel_tone1 = 0x01,
  decoder_channel_tone2 = 0x02,
  decoder_channel_wave = 0x04,
  decoder_channel_noise = 0x08,
  decoder_channel_direct_a = 0x10,
  decoder_channel_direct_b = 0x20,
  decoder_channels_all = 0x3F,
};

class decoder_options : public service_base {
 public:
  // {6A0E2C51-8B7D-4F3A-9C14-2E5D7B90A6C3}
  static constexpr GUID class_guid = {
      0x6a0e2c51, 0x8b7d, 0x4f3a, {0x9c, 0x14, 0x2e, 0x5d, 0x7b, 0x90, 0xa6, 0xc3}};

  // Plays only the channels whose bits are set. Set before `initialize`, the decoder also runs
  // a second console with every channel on and takes its decisions about the track's time from
  // that one (the opening silence it skips, the silence that ends the track), so that what is
  // played stays in time with the full mix whichever channels are heard. Later calls, from any
  // thread, change the channels of the sound rendered from the next block on; with the silence
  // stop on, that sound is handed out after the silence look-ahead. False when `decoder` was
  // not opened by this component.
  virtual bool set_channel_mask(input_decoder* decoder, uint32_t mask) = 0;

  // Frames per second of track time for the length, the fade and seek positions, from the next
  // `initialize` on: 44100 (the default) counts the frames as delivered; the console's own
  // 44032 makes each track second one emulated second, for a host that resamples from that
  // rate. Blocks are still labelled 44100 Hz. False for a rate outside 8000-192000 or a
  // decoder not opened by this component.
  virtual bool set_track_rate(input_decoder* decoder, uint32_t frames_per_second) = 0;

  // From the next `initialize` on, plays without end whatever the settings and the host's
  // flags say: no length, no fade and no silence stop. The opening silence is still skipped
  // as the settings say, so track time keeps its meaning. For hosts that analyse the music
  // itself. False for a decoder not opened by this component.
  virtual bool set_free_run(input_decoder* decoder, bool free_run) = 0;

  // The track's length and fade in milliseconds for this decoder, in place of its tags' (or
  // the defaults), from the next `initialize` on; the reported length follows at once. False
  // for a negative value or a decoder not opened by this component.
  virtual bool set_length(input_decoder* decoder, int32_t length_ms, int32_t fade_ms) = 0;

  // How loud each channel played in the block `run` handed out last, 0 to 1, in the order of
  // the mask bits, for level meters; from the console that is heard, so muted channels read
  // 0. All 0 before the first block. False for a decoder not opened by this component.
  virtual bool get_levels(input_decoder* decoder, float levels[6]) = 0;
};

// Where a decoder's playback ends, to the frame, for hosts that cut the last block there. The
// decoder hands out whole blocks and zeroes what lies past the end of the fade; a host that
// asks can stop at the exact frame. Counted in track frames (see set_track_rate) from the
// last `initialize` or `seek`.
struct decoder_end_info {
  // The end of the fade; -1 when no length ends this playback (endless play, no length).
  int64_t length_frames = -1;
  // After `run` returned false: the frame the track ended on (the end of the fade, or the
  // first frame of the quiet stretch that the silence stop found); -1 when it ended otherwise
  // (the console stopped making sound) or has not ended.
  int64_t end_frame = -1;
};

class decoder_end : public service_base {
 public:
  // {3F1C9A72-55D0-4E8B-A6B3-90C4E21D7F58}
  static constexpr GUID class_guid = {
      0x3f1c9a72, 0x55d0, 0x4e8b, {0xa6, 0xb3, 0x90, 0xc4, 0xe2, 0x1d, 0x7f, 0x58}};

  // False when `decoder` was not opened by this component.
  virtual bool get_end(input_decoder* decoder, decoder_end_info& out) = 0;
};
