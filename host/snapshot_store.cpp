// Taking, thinning and restoring the consoles' snapshots. Consecutive snapshots share the
// pages of state that did not change between them (most of the memories, the synthesis
// tables), so one costs little more than what the program wrote since the last.
#include "host/snapshot_store.h"

#include <algorithm>
#include <chrono>
#include <cstring>

// The list and its byte count are cleared together, since `drop` and `thin` rely on `bytes_`
// matching the list. With `next_at_` at 0, the first `due` after a reset with a nonzero interval
// is true at any frame. `restores_` is left alone and counts across resets.
void snapshot_store::reset(uint64_t interval_frames) {
  list_.clear();
  bytes_ = 0;
  taken_ = 0;
  take_seconds_ = 0;
  interval_ = interval_frames;
  next_at_ = 0;
}

// Works in two passes: the first adds up the part sizes so that `scratch_` can be sized once, the
// second copies. Returns the page count rounded up: 10000 bytes make 3 pages, the last holding
// 1808.
uint32_t snapshot_store::gather(GBASystem* const* machines, int count) {
  size_t total = 0;
  GBAStatePart parts[MACHINE_STATE_PARTS_MAX];
  for (int m = 0; m < count; ++m) {
    const uint32_t n = machineStateParts(machines[m], parts);
    for (uint32_t i = 0; i < n; ++i) total += parts[i].size;
  }
  if (scratch_.size() != total) scratch_.resize(total);
  size_t at = 0;
  for (int m = 0; m < count; ++m) {
    const uint32_t n = machineStateParts(machines[m], parts);
    for (uint32_t i = 0; i < n; ++i) {
      std::memcpy(scratch_.data() + at, parts[i].data, parts[i].size);
      at += parts[i].size;
    }
  }
  return uint32_t((total + page_bytes - 1) / page_bytes);
}

// Counts capacities rather than sizes. `take` adds this figure once the vectors are filled and
// `drop` subtracts it again, so a stored snapshot's vectors must not be changed in between.
size_t snapshot_store::overhead(const snapshot& s) const {
  size_t b = sizeof s + s.pages.capacity() * sizeof(page_ptr);
  for (const auto& c : s.carry) b += c.capacity() * sizeof(int16_t);
  return b;
}

// `count` may not exceed `max_machines`, the size of the `carry` array. Frames must come in
// ascending order, because `find` searches the list by bisection.
void snapshot_store::take(uint64_t frame, GBASystem* const* machines, int count,
                          const int16_t* const* carry, uint32_t carry_frames,
                          int32_t empty_slices) {
  const auto started = std::chrono::steady_clock::now();
  const uint32_t pages = gather(machines, count);
  auto s = std::make_unique<snapshot>();
  s->frame = frame;
  s->empty_slices = empty_slices;
  s->carry_frames = carry_frames;
  // Two samples per frame, so 100 carried frames copy 200 values for each console.
  for (int m = 0; m < count; ++m) s->carry[m].assign(carry[m], carry[m] + 2 * carry_frames);
  s->pages.reserve(pages);
  const snapshot* last = list_.empty() ? nullptr : list_.back().get();
  // Pages are compared by position, so a snapshot with another page count cannot serve as the base
  // and every page is stored anew.
  if (last && last->pages.size() != pages) last = nullptr;
  for (uint32_t p = 0; p < pages; ++p) {
    const size_t from = size_t(p) * page_bytes;
    const size_t n = std::min(page_bytes, scratch_.size() - from);
    const uint8_t* bytes = scratch_.data() + from;
    if (last && std::memcmp(last->pages[p]->data(), bytes, n) == 0) {
      // Sharing the pointer adds no page bytes to `bytes_`; only pages stored for the first time
      // are counted.
      s->pages.push_back(last->pages[p]);
    } else {
      s->pages.push_back(std::make_shared<const std::vector<uint8_t>>(bytes, bytes + n));
      bytes_ += n;
    }
  }
  bytes_ += overhead(*s);
  list_.push_back(std::move(s));
  // Set before `thin`, which replaces it with a later frame if it has to widen the interval.
  next_at_ = frame + interval_;
  thin();
  ++taken_;
  take_seconds_ +=
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// A page is subtracted only when this snapshot is its last holder; the pages still shared stay
// counted for the others. The count has to be read before the erase releases the pointers.
void snapshot_store::drop(size_t index) {
  snapshot& s = *list_[index];
  for (const page_ptr& p : s.pages) {
    if (p.use_count() == 1) bytes_ -= p->size();
  }
  bytes_ -= overhead(s);
  list_.erase(list_.begin() + long(index));
}

// Snapshots at 0, 10, 20, 30 and 40 lose indexes 3 and 1, leaving 0, 20 and 40, with the interval
// at 20 and the next one due at 60. Going from the back keeps the lower indexes valid during the
// erasures. The first snapshot is never dropped, so a single one may exceed the budget.
void snapshot_store::thin() {
  while (bytes_ > budget_ && list_.size() > 1) {
    // Every other one, from the second, so that those left stay evenly spaced.
    for (size_t i = list_.size(); i-- > 1;) {
      if (i % 2 == 1) drop(i);
    }
    interval_ *= 2;
    next_at_ = list_.back()->frame + interval_;
  }
}

// With snapshots at 0, 100 and 200, frame 150 finds the one at 100. If `after` is 100 as well the
// result is null, since going back there would gain nothing over a position already at 100.
const snapshot_store::snapshot* snapshot_store::find(uint64_t frame, int64_t after) const {
  auto it = std::upper_bound(list_.begin(), list_.end(), frame,
                             [](uint64_t f, const auto& s) { return f < s->frame; });
  if (it == list_.begin()) return nullptr;
  const snapshot* s = std::prev(it)->get();
  if (after >= 0 && s->frame <= uint64_t(after)) return nullptr;
  return s;
}

std::vector<uint64_t> snapshot_store::frames() const {
  std::vector<uint64_t> out;
  for (const auto& s : list_) out.push_back(s->frame);
  return out;
}

// Walks the parts in the same order as `gather`, so `at` means the same byte offset in both.
// `machines` and `count` must therefore describe the same layout as when the snapshot was taken.
void snapshot_store::restore(const snapshot& s, GBASystem* const* machines, int count) {
  ++restores_;
  GBAStatePart parts[MACHINE_STATE_PARTS_MAX];
  size_t at = 0;
  for (int m = 0; m < count; ++m) {
    beginMachineStateLoad(machines[m]);
    const uint32_t n = machineStateParts(machines[m], parts);
    for (uint32_t i = 0; i < n; ++i) {
      auto* out = static_cast<uint8_t*>(parts[i].data);
      for (uint32_t done = 0; done < parts[i].size;) {
        const size_t page = at / page_bytes, offset = at % page_bytes;
        // A part may cross page borders. With `at` at 4000 and a part of 200 bytes, the first copy
        // takes the 96 bytes left in page 0 and the second takes 104 from page 1.
        const size_t n_copy = std::min<size_t>(page_bytes - offset, parts[i].size - done);
        std::memcpy(out + done, s.pages[page]->data() + offset, n_copy);
        done += uint32_t(n_copy);
        at += n_copy;
      }
    }
    endMachineStateLoad(machines[m]);
  }
}
