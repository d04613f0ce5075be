// The playback engine's decoding thread and its commands.
#include "desktop/playback_engine.h"

#include <algorithm>
#include <exception>

namespace desktop {

// Decodes tracks on a thread of its own and feeds them to the sound output, taking queued commands
// between blocks. Callers queue play, stop, next, previous and seek, while pause and resume act on
// the output directly. The open tracks are handled on the thread; the queue, order, markers,
// levels and events are shared under lock_. Markers tie output frames to a track and a second, so
// positions tell what is heard, which lags behind what is decoded. The thread starts within the
// constructor, so the members it uses must be initialized before thread_.
playback_engine::playback_engine(track_opener& opener, sound_output& output)
    : opener_(opener), output_(output), thread_([this] { run(); }) {}

// quit_ is set under the lock so that the thread cannot miss it between testing its wait condition
// and going to sleep. The join keeps the members alive until run() has returned.
playback_engine::~playback_engine() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    quit_ = true;
    output_.interrupt();
  }
  wake_.notify_all();
  thread_.join();
}

// Replaces the order without touching the track in play; the next neighbour lookup or hand-over
// uses the new one.
void playback_engine::set_order(std::vector<std::pair<uint64_t, std::string>> order) {
  std::lock_guard<std::mutex> hold(lock_);
  order_ = std::move(order);
}

// The interrupt is made under the lock that the thread takes a command under, so that it
// cannot fall after the thread's resume and cut the next block short.
void playback_engine::send(command c) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    commands_.push_back(c);
    output_.interrupt();
  }
  wake_.notify_all();
}

void playback_engine::play(uint64_t id, double seconds) { send({command_kind::play, id, seconds}); }

// Takes effect only from a pause; a stopped player needs play().
void playback_engine::resume() {
  if (state_ != playback_state::paused) return;
  state_ = playback_state::playing;
  output_.pause(false);
}

void playback_engine::pause() {
  if (state_ != playback_state::playing) return;
  state_ = playback_state::paused;
  output_.pause(true);
}

void playback_engine::stop() { send({command_kind::stop}); }
void playback_engine::next() { send({command_kind::next}); }
void playback_engine::previous() { send({command_kind::previous}); }
void playback_engine::seek(double seconds) {
  seconds = std::max(0.0, seconds);
  // Asked before lock_ is taken, because heard() locks the same non-recursive mutex.
  std::optional<std::pair<uint64_t, double>> now = position();
  if (!now) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Until the thread has made the seek, heard() reports this target, so the position does not
    // fall back meanwhile. The count goes up before the command is queued, so the thread cannot
    // lower it first.
    seeking_ = std::make_pair(now->first, seconds);
    ++seeks_queued_;
  }
  send({command_kind::seek, 0, seconds});
}
void playback_engine::set_channel_mask(uint32_t mask) { mask_ = mask; }

std::optional<std::pair<uint64_t, double>> playback_engine::position() {
  if (state_ == playback_state::stopped) return std::nullopt;
  return heard();
}

// The last marker at or before the played frame tells the track. With markers at frame 0 for one
// track and 480000 for the next, both from second 0, and a rate of 48000, frame 528000 is second
// 1.0 of the next track.
std::optional<std::pair<uint64_t, double>> playback_engine::heard() {
  const uint64_t played = output_.played_frames();
  std::lock_guard<std::mutex> hold(lock_);
  if (seeking_) return seeking_;
  const marker* m = nullptr;
  for (const marker& k : markers_) {
    if (k.stream_frame <= played) m = &k;
  }
  if (!m) return std::nullopt;
  return std::make_pair(m->id, m->seconds + double(played - m->stream_frame) / output_.rate());
}

std::array<float, 6> playback_engine::levels() {
  const uint64_t played = output_.played_frames();
  std::lock_guard<std::mutex> hold(lock_);
  for (size_t n = 0; n < levels_used_; ++n) {
    // Walks the ring from the newest block back; adding levels_kept keeps the index from going
    // below zero. With 8 slots and levels_next_ at 2, n = 0 gives slot 1 and n = 2 gives slot 7.
    const block_levels& b = levels_[(levels_next_ + levels_kept - 1 - n) % levels_kept];
    if (b.first <= played && played < b.end) return b.level;
  }
  return {};
}

void playback_engine::clear_output() {
  output_.clear();
  std::lock_guard<std::mutex> hold(lock_);
  levels_used_ = 0;
}

std::vector<playback_event> playback_engine::take_events() {
  std::lock_guard<std::mutex> hold(lock_);
  return std::exchange(events_, {});
}

void playback_engine::report(uint64_t id, const std::string& message) {
  std::lock_guard<std::mutex> hold(lock_);
  events_.push_back({playback_event::failed, id, message});
}

// Marks the frame at which the next written block will begin, so it must be called before that
// block is written.
void playback_engine::add_marker(uint64_t id, double seconds) {
  const uint64_t at = output_.written_frames();
  const uint64_t played = output_.played_frames();
  std::lock_guard<std::mutex> hold(lock_);
  markers_.push_back({at, id, seconds});
  // Markers the output has played past, but one, are no longer needed.
  while (markers_.size() > 2 && markers_[1].stream_frame <= played) markers_.pop_front();
}

std::optional<uint64_t> playback_engine::neighbour(uint64_t id, int step) {
  std::lock_guard<std::mutex> hold(lock_);
  for (size_t i = 0; i < order_.size(); ++i) {
    if (order_[i].first != id) continue;
    const std::ptrdiff_t j = std::ptrdiff_t(i) + step;
    if (j < 0 || j >= std::ptrdiff_t(order_.size())) return std::nullopt;
    return order_[size_t(j)].first;
  }
  return std::nullopt;
}

// Opens the first entry that works, from id on or after it. If the first of three tracks asks for
// a follower and the second fails, the second is reported and the third returned, with its id in
// opened. The order is copied so that lock_ is free while files open and report() can take it. An
// unlisted id gives nullptr and leaves opened as it was.
std::unique_ptr<decoded_track> playback_engine::open_from(uint64_t id, bool after, uint64_t& opened,
                                                          bool prime,
                                                          std::vector<uint64_t>* failed) {
  std::vector<std::pair<uint64_t, std::string>> order;
  {
    std::lock_guard<std::mutex> hold(lock_);
    order = order_;
  }
  auto it = std::find_if(order.begin(), order.end(), [&](const auto& e) { return e.first == id; });
  if (it != order.end() && after) ++it;
  for (; it != order.end(); ++it) {
    try {
      std::unique_ptr<decoded_track> t = opener_.open(it->second, mask_);
      // Inside the try, so a track that fails here is passed over like one that does not open.
      if (prime) t->prime();
      opened = it->first;
      return t;
    } catch (const std::exception& e) {
      report(it->first, e.what());
      if (failed) failed->push_back(it->first);
    }
  }
  return nullptr;
}

void playback_engine::stop_now() {
  clear_output();
  current_.reset();
  upcoming_.reset();
  state_ = playback_state::stopped;
  std::lock_guard<std::mutex> hold(lock_);
  markers_.clear();
  // While seeks are queued their target stays; run() drops it after the last one.
  if (seeks_queued_ == 0) seeking_.reset();
}

void playback_engine::start(uint64_t id, double seconds) {
  clear_output();
  current_.reset();
  // The track opened ahead stands at its beginning, so it serves only a start at 0.
  if (upcoming_ && upcoming_id_ == id && seconds == 0) {
    current_ = std::move(upcoming_);
    current_id_ = id;
  } else {
    upcoming_.reset();
    current_ = open_from(id, false, current_id_, false);
  }
  if (current_ && seconds > 0) {
    try {
      current_->seek(seconds);
    } catch (const std::exception& e) {
      report(current_id_, e.what());
      current_.reset();
    }
  }
  if (!current_) {
    stop_now();
    return;
  }
  add_marker(current_id_, current_id_ == id ? seconds : 0);
  first_block_ = true;
}

void playback_engine::handle(const command& c) {
  // Next, previous and seek go by the track heard, which near a boundary can be the one before
  // current_id_.
  std::optional<std::pair<uint64_t, double>> now = heard();
  if (!current_ && c.kind != command_kind::play) now.reset();
  switch (c.kind) {
    case command_kind::play:
      if (state_ == playback_state::stopped) state_ = playback_state::playing;
      if (state_ == playback_state::paused) {
        state_ = playback_state::playing;
        output_.pause(false);
      }
      start(c.id, c.seconds);
      break;
    case command_kind::stop:
      stop_now();
      break;
    case command_kind::next:
      if (!now) break;
      if (auto n = neighbour(now->first, +1)) {
        start(*n, 0);
      } else {
        stop_now();
      }
      break;
    case command_kind::previous:
      if (!now) break;
      // At 2.5 s this goes to the track before; from 3.0 s on, or on the first entry, the track
      // heard starts again.
      if (auto p = neighbour(now->first, -1); p && now->second < 3.0) {
        start(*p, 0);
      } else {
        start(now->first, 0);
      }
      break;
    case command_kind::seek:
      if (!now) break;
      if (now->first != current_id_) {
        // The track heard is the one before the track being decoded: it plays again from there.
        start(now->first, c.seconds);
        break;
      }
      // Drops the sound already queued, so that the new position is heard without waiting for it
      // to play out.
      clear_output();
      try {
        current_->seek(c.seconds);
        add_marker(current_id_, c.seconds);
      } catch (const std::exception& e) {
        report(current_id_, e.what());
        current_.reset();
        hand_over();
      }
      break;
    case command_kind::none:
      break;
  }
}

// The track being decoded has ended: the next one in the playlist follows, the one opened
// ahead of time where it still is the next (the entries that failed to open passed over).
void playback_engine::hand_over() {
  // Kept because open_from overwrites current_id_. The output is not cleared here, so the queued
  // end of this track still plays before the next one.
  const uint64_t ended = current_id_;
  current_.reset();
  std::optional<uint64_t> next;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto at =
        std::find_if(order_.begin(), order_.end(), [&](const auto& e) { return e.first == ended; });
    if (at != order_.end()) {
      for (++at; at != order_.end() && !next; ++at) {
        const bool skipped =
            upcoming_ && std::find(upcoming_skipped_.begin(), upcoming_skipped_.end(), at->first) !=
                             upcoming_skipped_.end();
        if (!skipped) next = at->first;
      }
    } else if (upcoming_) {
      // The track that ended left the playlist; the one opened after it still follows if listed.
      for (const auto& e : order_) {
        if (e.first == upcoming_id_) next = upcoming_id_;
      }
    }
  }
  // If the second of three entries failed to open ahead, the third is waiting in upcoming_ and is
  // used. If a new entry has since been put right after the ended track, that one is next, and the
  // waiting track is discarded.
  if (next && upcoming_ && upcoming_id_ == *next) {
    current_ = std::move(upcoming_);
    current_id_ = *next;
  } else {
    upcoming_.reset();
    if (next) current_ = open_from(*next, false, current_id_, false);
  }
  if (current_) {
    add_marker(current_id_, 0);
    first_block_ = true;
  }
}

void playback_engine::decode_block() {
  const float* samples = nullptr;
  size_t frames = 0;
  bool more = false;
  try {
    // Set before each block, so a channel toggle is heard from the next block decoded.
    current_->set_channel_mask(mask_);
    more = current_->next(samples, frames);
  } catch (const std::exception& e) {
    report(current_id_, e.what());
  }
  if (!more) {
    hand_over();
    return;
  }
  if (const float* level = current_->levels()) {
    // Read before the write, when it is still the first frame of this block; levels() later
    // matches it against the frame played.
    const uint64_t at = output_.written_frames();
    std::lock_guard<std::mutex> hold(lock_);
    block_levels& b = levels_[levels_next_];
    b.first = at;
    b.end = at + frames;
    std::copy(level, level + 6, b.level.begin());
    levels_next_ = (levels_next_ + 1) % levels_kept;
    levels_used_ = std::min(levels_used_ + 1, levels_kept);
  }
  output_.write(samples, frames);
  // The next track is opened only after the first block is written, so that opening it does not
  // delay the start of this one.
  if (first_block_) {
    first_block_ = false;
    upcoming_.reset();
    upcoming_skipped_.clear();
    if (neighbour(current_id_, +1)) {
      upcoming_ = open_from(current_id_, true, upcoming_id_, true, &upcoming_skipped_);
    }
  }
}

void playback_engine::run() {
  for (;;) {
    command c;
    {
      std::unique_lock<std::mutex> hold(lock_);
      // Waits only with nothing to decode; otherwise the loop looks at the queue and goes on to
      // the next block.
      if (!current_) wake_.wait(hold, [&] { return quit_ || !commands_.empty(); });
      if (quit_) return;
      // Of seeks that come faster than they are made (a seek bar dragged), the latest counts.
      while (commands_.size() > 1 && commands_[0].kind == command_kind::seek &&
             commands_[1].kind == command_kind::seek) {
        // Queued seeks to 10, 20 and 30 s leave just the last, and the count falls from 3 to 1. A
        // different command between two seeks keeps both.
        commands_.pop_front();
        --seeks_queued_;
      }
      if (!commands_.empty()) {
        c = commands_.front();
        commands_.pop_front();
        output_.resume();
      }
    }
    if (c.kind != command_kind::none) {
      handle(c);
      if (c.kind == command_kind::seek) {
        std::lock_guard<std::mutex> hold(lock_);
        // By now a successful seek has set its marker, so the position passes from the target to
        // the marker without a jump back.
        if (--seeks_queued_ == 0) seeking_.reset();
      }
      continue;
    }
    decode_block();
    if (current_ || state_ == playback_state::stopped) continue;
    // The end of the playlist: what is queued is played out, then playback has stopped.
    output_.finish();
    // finish() can be cut short by a new command, so the queue is looked at again under the lock
    // before playback is declared finished.
    std::lock_guard<std::mutex> hold(lock_);
    if (!commands_.empty() || quit_) continue;
    state_ = playback_state::stopped;
    markers_.clear();
    events_.push_back({playback_event::finished, 0, {}});
  }
}

}  // namespace desktop
