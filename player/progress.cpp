// Progress bars on a terminal, plain lines elsewhere.
#include "player/progress.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace player {

// Shares tracks out among threads and turns their progress into text on one stream.
// run_side_by_side gives each worker a slot number, and the work it calls uses that slot as its
// row on a progress_board. start, update and finish change that row under lock_, then redraw the
// whole block of bars; without a terminal, start and finish print plain lines instead. A row is
// drawn only between its start and its finish.
std::string clock_text(double seconds) {
  if (!(seconds >= 0)) seconds = 0;
  long total = long(seconds);
  char buffer[32];
  if (total >= 3600) {
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                  total % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld", total / 60, total % 60);
  }
  return buffer;
}

unsigned tracks_at_once(unsigned jobs, size_t tracks) {
  unsigned at_once = jobs ? jobs : std::max(1u, std::thread::hardware_concurrency());
  return unsigned(std::min<size_t>(at_once, tracks));
}

void run_side_by_side(size_t count, unsigned slots,
                      const std::function<void(size_t slot, size_t index)>& work) {
  std::atomic<size_t> next{0};
  auto worker = [&](size_t slot) {
    // The atomic increment gives each index to one thread, and a worker ends at its first index
    // not below count, so a long track holds up only its own slot.
    for (size_t i; (i = next++) < count;) work(slot, i);
  };
  std::vector<std::thread> threads;
  // Slot 0 is the calling thread, so 4 slots start 3 new threads.
  for (unsigned s = 1; s < slots; ++s) threads.emplace_back(worker, s);
  worker(0);
  for (auto& t : threads) t.join();
}

progress_board::progress_board(FILE* out, size_t slots, bool terminal)
    : out_(out), terminal_(terminal), slots_(slots) {}

std::string progress_board::bar_line(const slot_state& s) const {
  constexpr int width = 24;
  // A length of 0 gives an empty bar; 30 s of 120 s gives 0.25, which fills 6 of the 24 cells.
  double fraction = s.length > 0 ? std::min(1.0, s.seconds / s.length) : 0.0;
  int filled = int(fraction * width);
  std::string bar =
      "[" + std::string(size_t(filled), '#') + std::string(size_t(width - filled), '-') + "]";
  char speed[32];
  std::snprintf(speed, sizeof speed, "%.0fx", s.speed);
  std::string name = s.name.size() > 40 ? "..." + s.name.substr(s.name.size() - 37) : s.name;
  return bar + " " + clock_text(s.seconds) + " / " + clock_text(s.length) + "  " + speed + "  " +
         name;
}

// The caller holds lock_. Each redraw leaves the cursor on the line below the last bar, so with 3
// bars drawn, ESC[3F returns to the first. `above` takes that row and the bars follow below it;
// ESC[J then clears rows left over when fewer bars remain.
void progress_board::redraw(const std::string& above) {
  std::string text;
  if (drawn_ > 0) text += "\x1b[" + std::to_string(drawn_) + "F";
  if (!above.empty()) text += "\x1b[2K" + above + "\n";
  drawn_ = 0;
  for (const auto& s : slots_) {
    if (!s.active) continue;
    text += "\x1b[2K" + bar_line(s) + "\n";
    ++drawn_;
  }
  text += "\x1b[J";
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
  last_draw_ = std::chrono::steady_clock::now();
}

void progress_board::start(size_t slot, const std::string& name, double length_seconds) {
  std::lock_guard<std::mutex> hold(lock_);
  slots_[slot] = {true, name, length_seconds, 0, 0};
  if (terminal_) {
    redraw("");
  } else {
    std::fprintf(out_, "rendering %s\n", name.c_str());
    std::fflush(out_);
  }
}

void progress_board::update(size_t slot, double seconds, double speed) {
  if (!terminal_) return;
  std::lock_guard<std::mutex> hold(lock_);
  slots_[slot].seconds = seconds;
  slots_[slot].speed = speed;
  // Values that come too soon stay in the slot and show at the next redraw, whichever slot causes
  // it.
  if (std::chrono::steady_clock::now() - last_draw_ >= std::chrono::milliseconds(100)) redraw("");
}

void progress_board::finish(size_t slot, const std::string& line) {
  std::lock_guard<std::mutex> hold(lock_);
  slots_[slot].active = false;
  if (terminal_) {
    redraw(line);
  } else {
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
  }
}

void progress_board::message(const std::string& line) {
  std::lock_guard<std::mutex> hold(lock_);
  if (terminal_) {
    redraw(line);
  } else {
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
  }
}

void progress_board::close() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!terminal_ || drawn_ == 0) return;
  for (auto& s : slots_) s.active = false;
  redraw("");
}

}  // namespace player
