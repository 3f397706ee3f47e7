/*
 * Plays a byte stream into the master side of a pty at a set line rate from a background thread.
 * Run takes slots from the frame source and fixes when each begins; SendPaced splits a frame into
 * chunks by elapsed time and checks the listener's rate per chunk, then Write passes on either the
 * real bytes or garbage. Slot records are shared with callers under the mutex, and the stop event
 * cuts the waits short.
 */
#include "util/paced_line.h"

#include <unistd.h>

#include <cerrno>

#include "serial/line_rate.h"

namespace scooter::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration_cast;
using std::chrono::microseconds;

constexpr std::uint8_t kFramingErrorBytes[] = {0x00, 0x80, 0xF0, 0xFE, 0xFF};
// The sender wakes this often at most; at the top rates a chunk then holds
// some twenty bytes, as a UART's FIFO hands them over.
constexpr auto kTick = std::chrono::milliseconds(2);

// Ten bit times in whole microseconds, rounded down: 8333 at 1200 baud. The rate must not be zero.
Clock::duration ByteTime(unsigned rate) { return duration_cast<Clock::duration>(microseconds(10'000'000 / rate)); }

}  // namespace

std::vector<std::uint8_t> RandomBytes(std::uint32_t seed, std::size_t n) {
  std::mt19937 engine(seed);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(engine() >> 24);
  return out;
}

PacedLine::PacedLine(PtyPair& pty, PacedPlan plan, Source frames)
    : pty_(pty), plan_(std::move(plan)), rate_(plan_.rate) {
  thread_ = std::thread([this, source = std::move(frames)] { Run(source); });
}

void PacedLine::Stop() {
  stop_.Set();
  if (thread_.joinable()) thread_.join();
}

// Returns a copy, so callers can examine it while the thread goes on appending.
std::vector<Clock::time_point> PacedLine::FrameStarts() {
  std::lock_guard lock(mutex_);
  return starts_;
}

std::vector<bool> PacedLine::SentClean() {
  std::lock_guard lock(mutex_);
  return clean_;
}

void PacedLine::Run(Source frames) {
  Clock::time_point at = plan_.start;
  if (!plan_.noiseBefore.empty()) {
    SendPaced(plan_.noiseBefore, at);
    at += static_cast<long>(plan_.noiseBefore.size()) * ByteTime(rate_.load());
  }
  const Clock::time_point first = at + plan_.offset;
  at = first;
  for (std::size_t k = 0; !stop_.IsSet(); ++k) {
    // Counting from the first frame, not the previous one, keeps late wake-ups from adding up.
    if (plan_.period.count() > 0) at = first + static_cast<long>(k) * plan_.period;
    const Bytes bytes = frames(k);
    if (bytes.empty()) {
      {
        std::lock_guard lock(mutex_);
        starts_.emplace_back();
        clean_.push_back(false);
      }
      if (plan_.period.count() == 0 && stop_.WaitFor(kTick)) break;
      continue;
    }
    {
      std::lock_guard lock(mutex_);
      starts_.push_back(std::max(at, Clock::now()));
      // Appended together with the start so both lists keep one entry per slot; false stands until
      // the whole frame is out.
      clean_.push_back(false);
    }
    const bool clean = SendPaced(bytes, at);
    {
      std::lock_guard lock(mutex_);
      // Only this thread appends, so the last entry is still this slot's.
      clean_.back() = clean;
    }
    if (plan_.period.count() == 0) at += static_cast<long>(bytes.size()) * ByteTime(rate_.load());
  }
}

bool PacedLine::SendPaced(const Bytes& bytes, Clock::time_point at) {
  const unsigned rate = rate_.load();
  const Clock::duration byteTime = ByteTime(rate);
  bool clean = true;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const Clock::time_point now = Clock::now();
    // Bytes whose time has come (the first at `at`); a sender that fell
    // behind catches up in one chunk.
    if (now < at + static_cast<long>(sent) * byteTime) {
      if (stop_.WaitFor(std::max(kTick, duration_cast<std::chrono::milliseconds>(
                                            at + static_cast<long>(sent) * byteTime - now))))
        return false;
      continue;
    }
    // The extra one is the byte due at `at` itself: at 1200 baud, 20 ms in, 20000 / 8333 gives 2,
    // so 3 bytes are due.
    const auto due = static_cast<std::size_t>((now - at) / byteTime) + 1;
    const std::size_t n = std::min(bytes.size(), due) - sent;
    const unsigned listening = LineRate(pty_.MasterFd());
    if (listening == rate) {
      Write(bytes.data() + sent, n);
    } else {
      // What a UART at `listening` reads in the time these n bytes take.
      clean = false;
      // A listener at 9600 on a 1200 line reads 24 bytes for 3 sent; at 1200 on a 9600 line, one
      // byte adds only 0.125, and eight make one.
      owed_ += static_cast<double>(n) * listening / rate;
      Bytes garbage(static_cast<std::size_t>(owed_));
      owed_ -= static_cast<double>(garbage.size());
      for (auto& b : garbage) b = kFramingErrorBytes[garble_() % std::size(kFramingErrorBytes)];
      if (!garbage.empty()) Write(garbage.data(), garbage.size());
    }
    sent += n;
    if (sent < bytes.size() && stop_.WaitFor(kTick)) return false;
  }
  return clean;
}

void PacedLine::Write(const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(pty_.MasterFd(), data, n);
    if (w > 0) {
      data += w;
      n -= static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    break;  // full (EAGAIN) or gone: the line does not wait
  }
  // Zero after a full write, otherwise the unwritten rest.
  dropped_.fetch_add(n);
}

}  // namespace scooter::testing
