// What a frame costs to take in: its checksum, its unmasking, its decoding.
// A test that holds each to once per frame sets the hook; the programs leave
// it null, and then counting is one relaxed load.
#pragma once

#include <atomic>
#include <cstdint>

namespace scooter {

enum class FrameWork : std::uint8_t { Checksum, Unmask, Decode };

using FrameWorkHook = void (*)(FrameWork);
inline std::atomic<FrameWorkHook> frameWorkHook{nullptr};

inline void CountFrameWork(FrameWork work) {
  if (const FrameWorkHook hook = frameWorkHook.load(std::memory_order_relaxed)) hook(work);
}

}  // namespace scooter
