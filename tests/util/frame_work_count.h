// Counts the checksums, unmaskings and decodes done while it lives (through
// the hook in protocol/frame_work.h; one at a time per process).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>

#include "protocol/frame_work.h"

namespace scooter::testing {

class FrameWorkCount {
 public:
  FrameWorkCount() {
    for (auto& n : counted_) n.store(0);
    frameWorkHook.store(&Count);
  }
  ~FrameWorkCount() { frameWorkHook.store(nullptr); }
  FrameWorkCount(const FrameWorkCount&) = delete;
  FrameWorkCount& operator=(const FrameWorkCount&) = delete;

  int operator[](FrameWork work) const { return counted_[static_cast<std::size_t>(work)].load(); }

 private:
  static void Count(FrameWork work) { counted_[static_cast<std::size_t>(work)].fetch_add(1); }
  static inline std::array<std::atomic<int>, 3> counted_{};
};

}  // namespace scooter::testing
