// Progress of tracks being rendered side by side: on a terminal one bar per running track,
// redrawn in place, with finished tracks scrolling above; otherwise plain lines, one when a
// track starts and one when it ends.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace player {

// How many tracks run side by side: `jobs`, or one per core for 0, never more than `tracks`.
unsigned tracks_at_once(unsigned jobs, size_t tracks);

// Calls `work(slot, index)` once for every index below `count`, taken in order by `slots`
// threads (this one among them); `slot` names the thread's row on a progress board.
void run_side_by_side(size_t count, unsigned slots,
                      const std::function<void(size_t slot, size_t index)>& work);

class progress_board {
 public:
  // `slots`: how many tracks run at once. `terminal`: draw bars (else plain lines).
  progress_board(FILE* out, size_t slots, bool terminal);

  void start(size_t slot, const std::string& name, double length_seconds);
  // Position within the track and the speed so far; redraws at most ten times a second.
  void update(size_t slot, double seconds, double speed);
  // The track in `slot` is done: `line` stays on screen.
  void finish(size_t slot, const std::string& line);
  // A message of its own (an error, the summary) above the bars.
  void message(const std::string& line);
  // Removes the bars.
  void close();

 private:
  struct slot_state {
    bool active = false;
    std::string name;
    double length = 0, seconds = 0, speed = 0;
  };
  void redraw(const std::string& above);
  std::string bar_line(const slot_state& s) const;

  FILE* out_;
  bool terminal_;
  std::mutex lock_;
  std::vector<slot_state> slots_;
  size_t drawn_ = 0;
  std::chrono::steady_clock::time_point last_draw_{};
};

// "1:23" or "1:02:03" for a time in seconds.
std::string clock_text(double seconds);

}  // namespace player
