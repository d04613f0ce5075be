// SDL2 audio output.
#include "player/device_sink.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace player {
namespace {
// About a second of audio between the decoder and the device: enough to ride over the start
// of the next track (its first block renders the whole silence look-ahead).
// On an empty queue the callback waits this long for the decoder before it plays silence, so
// that a device faster than real time (the disk driver) still gets every frame in order.
constexpr auto underrun_wait = std::chrono::milliseconds(100);

extern "C" void drop_sdl_log(void*, int, SDL_LogPriority, const char*) {}
extern "C" void drop_alsa_message(const char*, int, const char*, int, const char*, ...) {}

// SDL and the ALSA library it loads print their own notes on the terminal (no card, the disk
// driver's warning) on top of the error SDL reports, which is the one line the user sees.
// ALSA's handler is set through the library SDL will load, if there is one.
void quiet_audio_libraries() {
  SDL_LogSetOutputFunction(drop_sdl_log, nullptr);
  if (void* alsa = dlopen("libasound.so.2", RTLD_LAZY)) {
    using handler = void (*)(const char*, int, const char*, int, const char*, ...);
    if (auto set = reinterpret_cast<int (*)(handler)>(dlsym(alsa, "snd_lib_error_set_handler"))) {
      set(drop_alsa_message);
    }
    // Kept loaded: SDL opens the same library and the handler stays in it.
  }
}
}  // namespace

device_sink::device_sink(unsigned rate) : rate_(int(rate)) {
  quiet_audio_libraries();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    throw std::runtime_error(std::string("no audio device: ") + SDL_GetError());
  }
  // Opened here to find out whether there is a device at all, and opened again when the
  // first audio is there: a paused device plays silence, which a file driver would record.
  device_ = open_device();
  if (device_ == 0) {
    std::string why = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    throw std::runtime_error("no audio device: " + why);
  }
  SDL_CloseAudioDevice(device_);
  device_ = 0;
  // A file has no clock to keep: its driver may always wait for the decoder.
  const char* driver = SDL_GetCurrentAudioDriver();
  wait_for_data_ = driver && std::string(driver) == "disk";
  capacity_ = size_t(rate_);
  ring_.assign(capacity_ * 2, 0.0f);
}

SDL_AudioDeviceID device_sink::open_device() {
  SDL_AudioSpec want{}, have{};
  want.freq = rate_;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = &device_sink::callback;
  want.userdata = this;
  return SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
}

void device_sink::start_device() {
  device_ = open_device();
  if (device_ == 0) {
    std::fprintf(stderr, "rivelant: the audio device went away: %s\n", SDL_GetError());
    return;
  }
  SDL_PauseAudioDevice(device_, 0);
}

device_sink::~device_sink() {
  interrupt();
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void device_sink::callback(void* self, Uint8* stream, int bytes) {
  static_cast<device_sink*>(self)->fill(reinterpret_cast<float*>(stream),
                                        size_t(bytes) / (2 * sizeof(float)));
}

void device_sink::fill(float* out, size_t frames) {
  std::unique_lock<std::mutex> hold(lock_);
  size_t done = 0;
  auto deadline = std::chrono::steady_clock::now() + underrun_wait;
  while (done < frames) {
    size_t held = size_t(written_ - played_);
    if (held == 0) {
      auto ready = [&] { return written_ > played_ || interrupted_ || draining_; };
      if (wait_for_data_) {
        changed_.wait(hold, ready);
      } else if (!changed_.wait_until(hold, deadline, ready)) {
        break;
      }
      if (written_ == played_) break;
      continue;
    }
    size_t n = std::min(held, frames - done);
    size_t at = size_t(played_ % capacity_);
    size_t first = std::min(n, capacity_ - at);
    std::memcpy(out + 2 * done, ring_.data() + 2 * at, first * 2 * sizeof(float));
    std::memcpy(out + 2 * (done + first), ring_.data(), (n - first) * 2 * sizeof(float));
    played_ += n;
    done += n;
  }
  std::fill(out + 2 * done, out + 2 * frames, 0.0f);
  hold.unlock();
  if (const float v = volume_; v != 1.0f) {
    for (size_t i = 0; i < 2 * done; ++i) out[i] *= v;
  }
  changed_.notify_all();
}

// SDL calls are made without our lock held: SDL holds its own device lock around the callback,
// which takes ours.
void device_sink::write(const float* samples, size_t frames) {
  std::unique_lock<std::mutex> hold(lock_);
  // Audio after a finish (a new start at the end of a playlist) is waited for again.
  draining_ = false;
  while (frames > 0) {
    changed_.wait(hold, [&] { return interrupted_ || written_ - played_ < capacity_; });
    if (interrupted_) return;
    size_t room = capacity_ - size_t(written_ - played_);
    size_t n = std::min(room, frames);
    size_t at = size_t(written_ % capacity_);
    size_t first = std::min(n, capacity_ - at);
    std::memcpy(ring_.data() + 2 * at, samples, first * 2 * sizeof(float));
    std::memcpy(ring_.data(), samples + 2 * first, (n - first) * 2 * sizeof(float));
    written_ += n;
    samples += 2 * n;
    frames -= n;
    changed_.notify_all();
    // Start once a queue's worth is there, so playback does not open with an underrun.
    if (!started_ && !paused_ && (frames > 0 || written_ - played_ >= capacity_ / 4)) {
      started_ = true;
      hold.unlock();
      start_device();
      hold.lock();
    }
  }
}

void device_sink::finish() {
  std::unique_lock<std::mutex> hold(lock_);
  if (!started_ && !paused_) {
    started_ = true;
    hold.unlock();
    start_device();
    hold.lock();
  }
  // Nothing plays what is left without a device.
  if (device_ == 0) return;
  draining_ = true;
  changed_.notify_all();
  changed_.wait(hold, [&] { return interrupted_ || played_ >= written_; });
}

void device_sink::clear() {
  std::lock_guard<std::mutex> hold(lock_);
  written_ = played_;
  changed_.notify_all();
}

void device_sink::pause(bool paused) {
  bool start = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    paused_ = paused;
    if (!started_ && paused) return;
    start = !started_;
    started_ = true;
  }
  if (start) {
    start_device();
  } else if (device_ != 0) {
    SDL_PauseAudioDevice(device_, paused ? 1 : 0);
  }
}

void device_sink::interrupt() {
  std::lock_guard<std::mutex> hold(lock_);
  interrupted_ = true;
  changed_.notify_all();
}

void device_sink::resume() {
  std::lock_guard<std::mutex> hold(lock_);
  interrupted_ = false;
}

uint64_t device_sink::played_frames() {
  std::lock_guard<std::mutex> hold(lock_);
  return played_;
}

uint64_t device_sink::written_frames() {
  std::lock_guard<std::mutex> hold(lock_);
  return written_;
}

}  // namespace player
