// Snapshots of a decoder's consoles, taken every few seconds of track time while it plays, so
// that a seek returns to the nearest earlier moment and renders forward from there instead of
// from the start. Their memory is bounded: over the budget, every other one goes and the rest
// lie twice as far apart, so a track played for hours keeps evenly spaced snapshots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "emu/machine.h"

class snapshot_store {
 public:
  static constexpr size_t default_budget = size_t(32) << 20;

  // Up to two consoles that run in step (the played one and the full mix beside it).
  static constexpr int max_machines = 2;

  struct snapshot {
    uint64_t frame = 0;  // frames the consoles had made since time 0, before the carried ones
    int32_t empty_slices = 0;
    uint32_t carry_frames = 0;                 // frames made and not yet used, per console
    std::vector<int16_t> carry[max_machines];  // their samples
    std::vector<std::shared_ptr<const std::vector<uint8_t>>> pages;
  };

  explicit snapshot_store(size_t budget = default_budget) : budget_(budget) {}

  // Forgets every snapshot. With `interval` 0 no more are taken until the next reset.
  void reset(uint64_t interval_frames);
  bool enabled() const { return interval_ > 0; }
  bool due(uint64_t frame) const { return interval_ > 0 && frame >= next_at_; }

  // Takes one of `count` consoles at stream frame `frame`, with `carry_frames` frames of each
  // console's sound that were made and not yet used.
  void take(uint64_t frame, GBASystem* const* machines, int count, const int16_t* const* carry,
            uint32_t carry_frames, int32_t empty_slices);
  // The latest snapshot at or before `frame` (and after `after`, when given), or null.
  const snapshot* find(uint64_t frame, int64_t after = -1) const;
  // Writes a snapshot back into the consoles it was taken of.
  void restore(const snapshot& s, GBASystem* const* machines, int count);

  size_t bytes() const { return bytes_; }
  // Stream frames of the snapshots held, oldest first; and how many restores were made.
  std::vector<uint64_t> frames() const;
  size_t restores() const { return restores_; }
  // Snapshots taken since the last reset, and the time taking them cost.
  size_t taken() const { return taken_; }
  double take_seconds() const { return take_seconds_; }
  size_t count() const { return list_.size(); }
  uint64_t interval() const { return interval_; }
  size_t budget() const { return budget_; }

 private:
  static constexpr size_t page_bytes = 4096;
  using page_ptr = std::shared_ptr<const std::vector<uint8_t>>;

  // The consoles' parts, in order, as one stretch of bytes.
  uint32_t gather(GBASystem* const* machines, int count);
  size_t overhead(const snapshot& s) const;
  void drop(size_t index);
  void thin();

  size_t budget_;
  uint64_t interval_ = 0;
  uint64_t next_at_ = 0;
  size_t bytes_ = 0;
  size_t restores_ = 0;
  size_t taken_ = 0;
  double take_seconds_ = 0;
  std::vector<std::unique_ptr<snapshot>> list_;
  std::vector<uint8_t> scratch_;
};
