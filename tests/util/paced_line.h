// The far end of a pseudo-terminal played as a real line: bytes go out at
// the line's rate (10 bits a byte, paced by the steady clock from the
// line's start), and while the listener's port is set to any other rate
// they arrive as a UART would deliver them, framing-error bytes (00, 80,
// F0, FE, FF), as many as that rate would read in the same time. Both sides
// of a pty share one termios, so the rate the listener set is read on the
// master before each chunk.
//
// One thread sends, started by the constructor and joined by Stop() or the
// destructor. Frames come from a source called on that thread with the
// slot's number; a slot may stay empty (a pause). Bytes the pty does not
// take are dropped and counted, as a line never waits for its listener.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "serial/stop_event.h"
#include "util/pty_pair.h"

namespace scooter::testing {

struct PacedPlan {
  using Clock = std::chrono::steady_clock;
  unsigned rate = 1200;  // the line's own rate
  // A frame begins every `period` (0: each right after the one before).
  std::chrono::milliseconds period{0};
  // The line starts at `start`; frame 0 begins `offset` after it (and after
  // `noiseBefore`).
  Clock::time_point start = Clock::now();
  std::chrono::milliseconds offset{0};
  // Bytes on the line before the first frame (a motor starting), sent at
  // the line's rate like any.
  std::vector<std::uint8_t> noiseBefore{};
};

class PacedLine {
 public:
  using Clock = std::chrono::steady_clock;
  using Bytes = std::vector<std::uint8_t>;
  // The bytes of slot k; empty: nothing is sent in that slot.
  using Source = std::function<Bytes(std::size_t k)>;

  PacedLine(PtyPair& pty, PacedPlan plan, Source frames);
  ~PacedLine() { Stop(); }
  PacedLine(const PacedLine&) = delete;
  PacedLine& operator=(const PacedLine&) = delete;

  void Stop();
  // The line runs at another rate from the next slot on.
  void SetRate(unsigned rate) { rate_.store(rate); }

  Clock::time_point Start() const { return plan_.start; }
  // When each slot's frame began (Clock::time_point{} for an empty slot),
  // slots 0 up to the last begun.
  std::vector<Clock::time_point> FrameStarts();
  // Whether slot k's frame went out whole at the line's own rate (the
  // listener's rate was right all through it).
  std::vector<bool> SentClean();
  std::uint64_t Dropped() const { return dropped_.load(); }

 private:
  void Run(Source frames);
  // Sends `bytes` from line time `at` on, one byte every 10 bits of the
  // line's rate; returns whether they all went out at the listener's rate.
  bool SendPaced(const Bytes& bytes, Clock::time_point at);
  void Write(const std::uint8_t* data, std::size_t n);

  PtyPair& pty_;
  const PacedPlan plan_;
  std::atomic<unsigned> rate_;
  std::mt19937 garble_{1200};  // the sending thread's alone
  double owed_ = 0;            // garbled bytes due, fractions carried over (sending thread)
  std::mutex mutex_;           // guards starts_ and clean_
  std::vector<Clock::time_point> starts_;
  std::vector<bool> clean_;
  std::atomic<std::uint64_t> dropped_{0};
  StopEvent stop_;
  std::thread thread_;
};

// Random bytes straight from the engine (its sequence is fixed by the
// standard, unlike the distributions').
std::vector<std::uint8_t> RandomBytes(std::uint32_t seed, std::size_t n);

}  // namespace scooter::testing
