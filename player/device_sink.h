// The sound device through SDL2 audio: float stereo, 44100 Hz unless asked otherwise. Writers block while the queue
// is full; the device's callback takes from the queue on SDL's audio thread.
#pragma once

#include <SDL2/SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "player/audio_sink.h"

namespace player {

class device_sink final : public audio_sink {
 public:
  // Opens the default device (SDL_AUDIODRIVER chooses the driver; "disk" writes a file).
  // Throws std::runtime_error "no audio device: ..." when there is none.
  explicit device_sink(unsigned rate = 44100);
  ~device_sink() override;
  device_sink(const device_sink&) = delete;
  device_sink& operator=(const device_sink&) = delete;

  // Blocks until everything fits, or returns early once interrupt() was called.
  void write(const float* samples, size_t frames) override;
  // Blocks until the device has played everything written (or interrupt()).
  void finish() override;

  // Drops what is queued and not yet played (seeking, skipping a track).
  void clear();
  void pause(bool paused);
  bool paused() const { return paused_; }
  // The level heard, 0 to 1, applied as the device takes the audio (so at once).
  void set_volume(float volume) { volume_ = volume; }
  float volume() const { return volume_; }
  // Wakes a blocked write or finish; further ones block again after resume().
  void interrupt();
  void resume();
  unsigned rate() const { return unsigned(rate_); }

  // Frames of the stream the device has taken, and the stream's end so far; clear() moves
  // the end back to what was played.
  uint64_t played_frames();
  uint64_t written_frames();

 private:
  static void callback(void* self, Uint8* stream, int bytes);
  SDL_AudioDeviceID open_device();
  void start_device();
  void fill(float* out, size_t frames);

  std::atomic<SDL_AudioDeviceID> device_{0};  // opened by the writing thread
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<float> ring_;  // capacity_ frames
  size_t capacity_ = 0;
  uint64_t played_ = 0;   // stream index of the queue's head
  uint64_t written_ = 0;  // stream index of the queue's tail
  bool interrupted_ = false;
  bool started_ = false;
  bool paused_ = false;
  bool draining_ = false;       // finish() was called: no more audio will come
  bool wait_for_data_ = false;  // the callback waits for the decoder however long it takes
  int rate_ = 44100;
  std::atomic<float> volume_{1.0f};
};

}  // namespace player
