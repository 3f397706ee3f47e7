#include "simulator/headless_output.h"

#ifndef _WIN32
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>


namespace scooter::headless {
namespace detail {
namespace {

// How long the last lines may still take to go out once a stop signal came.
constexpr std::chrono::milliseconds kStopGrace{500};

}  // namespace

#ifdef _WIN32
OutputThread::OutputThread() {
  thread_ = std::thread([this] {
    // CancelSynchronousIo needs a handle with the thread's own rights.
    HANDLE self = nullptr;
    ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &self, 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
    self_.store(self);
    Run();
  });
}
#else
OutputThread::OutputThread() {
  StopSignalsBlocked blocked;
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, kWakeSignal);
  thread_ = std::thread([this, wake] {
    ::pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
#ifdef __linux__
    (void)::pthread_setname_np(::pthread_self(), "output");
#endif
    Run();
  });
}
#endif

bool OutputThread::Push(std::string lines, std::size_t lineCount, bool last) {
  bool wake = false;
  {
    std::lock_guard guard(mutex_);
    const bool full = queuedLines_ + lineCount > kMaxQueued || queuedBytes_ + lines.size() > kMaxQueuedBytes;
    if (full && !last) return false;
    // Lines the output takes at once, with nothing before them, need no
    // hand-over: the thread sleeps on. Only the run's thread pushes, so
    // none can come between.
    if (batches_.empty() && !writing_ && !finishing_) {
      const std::size_t done = WriteNow(lines);
      if (done == lines.size()) {
        ReturnLocked(std::move(lines));
        return true;
      }
      lines.erase(0, done);
    }
    // The thread wakes for the first batch; later ones wait for its next
    // look, so a busy run does not wake it once a line.
    wake = batches_.empty();
    queuedLines_ += lineCount;
    queuedBytes_ += lines.size();
    batches_.push_back(std::move(lines));
  }
  if (wake) ready_.notify_one();
  return true;
}

namespace {

// Spent buffers kept for reuse, and the largest one kept: a burst's buffer
// is let go rather than held for the rest of the run.
constexpr std::size_t kMostSpares = 2;
constexpr std::size_t kLargestSpare = std::size_t{1} << 20;

}  // namespace

std::string OutputThread::Spare() {
  std::lock_guard guard(mutex_);
  if (spares_.empty()) return {};
  std::string buffer = std::move(spares_.back());
  spares_.pop_back();
  return buffer;
}

void OutputThread::Return(std::string buffer) {
  std::lock_guard guard(mutex_);
  ReturnLocked(std::move(buffer));
}

void OutputThread::ReturnLocked(std::string buffer) {
  if (buffer.capacity() > kLargestSpare) return;
  buffer.clear();
  if (spares_.size() < kMostSpares) spares_.push_back(std::move(buffer));
}

void OutputThread::Poke() {
  {
    std::lock_guard guard(mutex_);
    poked_ = true;
  }
  idle_.notify_all();
}

bool OutputThread::HasRoom() {
  std::lock_guard guard(mutex_);
  return queuedLines_ < kMaxQueued && queuedBytes_ < kMaxQueuedBytes;
}

bool OutputThread::Drained() {
  std::lock_guard guard(mutex_);
  return batches_.empty() && !writing_;
}

void OutputThread::Finish() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard guard(mutex_);
    finishing_ = true;
  }
  ready_.notify_one();
  stop_.Set();
#ifdef _WIN32
  // A write into a full pipe blocks with no way to wait for room; the
  // stop cancels it.
  while (!ended_.load()) {
    if (const HANDLE self = self_.load()) ::CancelSynchronousIo(self);
    WaitEnded(std::chrono::milliseconds(5));
  }
  thread_.join();
  if (const HANDLE self = self_.exchange(nullptr)) ::CloseHandle(self);
#else
  // A write that blocks despite poll()'s word (a terminal short of room)
  // is cut short by the wake signal, which is not restarted.
  while (!ended_.load()) {
    ::pthread_kill(thread_.native_handle(), kWakeSignal);
    WaitEnded(std::chrono::milliseconds(5));
  }
  thread_.join();
#endif
}

void OutputThread::WaitEnded(std::chrono::milliseconds most) {
  // Ended at once in the common case; the time bounds how late a cut is
  // tried again when it came before the write it was meant for began.
  std::unique_lock guard(mutex_);
  idle_.wait_for(guard, most, [this] { return ended_.load(); });
}

void OutputThread::Run() {
  std::deque<std::string> taken;
  for (;;) {
    {
      std::unique_lock guard(mutex_);
      ready_.wait(guard, [this] { return finishing_ || !batches_.empty(); });
      if (batches_.empty()) break;
      taken.swap(batches_);
      queuedLines_ = 0;
      queuedBytes_ = 0;
      writing_ = true;
    }
    // Each batch goes out as it is, without a copy.
    bool written = true;
    for (const std::string& batch : taken) {
      if (!(written = WriteOut(batch))) break;
    }
    {
      std::lock_guard guard(mutex_);
      for (std::string& batch : taken) ReturnLocked(std::move(batch));
      writing_ = false;
    }
    taken.clear();
    idle_.notify_all();
    if (!written) {
      if (!stop_.IsSet()) failed_.store(true);
      break;
    }
  }
  {
    std::lock_guard guard(mutex_);
    ended_.store(true);
  }
  idle_.notify_all();
}

#ifdef _WIN32
// A pipe on Windows cannot be asked for room: every line goes through the
// thread, whose write a stop can cancel.
std::size_t OutputThread::WriteNow(const std::string&) { return 0; }

// Blocking writes of the whole line: a pipe on Windows cannot be asked for
// room, so a stop cancels a write that waits (Finish).
bool OutputThread::WriteOut(const std::string& line) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  std::size_t done = 0;
  while (done < line.size()) {
    if (stop_.IsSet()) return false;
    DWORD written = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(line.size() - done, 65536));
    if (!::WriteFile(out, line.data() + done, piece, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return true;
}
#else
namespace {

// How much standard output takes in one write without blocking: a file all
// of it, a pipe the room it has (at least PIPE_BUF once poll() said it has
// room), anything else (a terminal) PIPE_BUF.
std::size_t WritablePiece(std::size_t left) {
  struct stat st{};
  if (::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode)) return left;
  std::size_t room = PIPE_BUF;
#ifdef F_GETPIPE_SZ
  int unread = 0;
  const int size = ::fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
  if (size > 0 && ::ioctl(STDOUT_FILENO, FIONREAD, &unread) == 0 && size > unread)
    room = std::max(room, static_cast<std::size_t>(size - unread));
#endif
  return std::min(left, room);
}

}  // namespace

namespace {

// A pipe on standard output is widened once (to 1 MiB where the system
// allows), so a fast run writes a batch of lines in one call rather than a
// page at a time. Returns the pipe's size then (0: no pipe, or not known),
// so the run's own writes need not ask for it every time.
int WidenPipe() {
#if defined(F_SETPIPE_SZ) && defined(F_GETPIPE_SZ)
  static const int size = [] {
    struct stat st{};
    if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode)) return 0;
    (void)::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
    return std::max(::fcntl(STDOUT_FILENO, F_GETPIPE_SZ), 0);
  }();
  return size;
#else
  return 0;
#endif
}

// What standard output is, looked at once: it does not change in a run.
enum class OutputKind { File, Pipe, Other };
OutputKind KindOfOutput() {
  static const OutputKind kind = [] {
    struct stat st{};
    if (::fstat(STDOUT_FILENO, &st) != 0) return OutputKind::Other;
    if (S_ISREG(st.st_mode)) return OutputKind::File;
    if (S_ISFIFO(st.st_mode)) return OutputKind::Pipe;
    return OutputKind::Other;
  }();
  return kind;
}

}  // namespace

// The run's own write, for lines that cannot block it: into a file, or into
// a pipe with room to spare for them. A pipe keeps its bytes in pages, and
// a write that does not fit the last page's rest starts a new one, so its
// pages may be no more than half full: lines that fit in half the pipe
// beside what is unread, with two pages to spare, never wait. A terminal,
// a socket or a fuller pipe goes through the thread. Returns the bytes
// written.
std::size_t OutputThread::WriteNow(const std::string& bytes) {
  if (failed_.load()) return 0;
  const OutputKind kind = KindOfOutput();
  if (kind == OutputKind::Other) return 0;
  if (kind == OutputKind::Pipe) {
#ifdef F_GETPIPE_SZ
    int unread = 0;
    const int size = WidenPipe();
    const long page = ::sysconf(_SC_PAGESIZE);
    if (size <= 0 || page <= 0 || ::ioctl(STDOUT_FILENO, FIONREAD, &unread) != 0 || unread < 0) return 0;
    const std::size_t sure = static_cast<std::size_t>(size) / 2;
    const std::size_t spare = 2 * static_cast<std::size_t>(page);
    if (sure < spare || static_cast<std::size_t>(unread) + bytes.size() > sure - spare) return 0;
#else
    return 0;
#endif
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    // EAGAIN (an output someone made non-blocking): the thread waits for room.
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (w <= 0) {
      failed_.store(true);
      return bytes.size();
    }
    done += static_cast<std::size_t>(w);
  }
  return done;
}

// Writes what poll() says there is room for, so a write never blocks; a
// stop ends the wait for room.
bool OutputThread::WriteOut(const std::string& line) {
  WidenPipe();
  std::size_t done = 0;
  while (done < line.size()) {
    pollfd fds[2] = {{STDOUT_FILENO, POLLOUT, 0}, {stop_.WaitHandle(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & POLLIN)) return false;
    if (fds[0].revents & (POLLERR | POLLNVAL)) return false;
    const std::size_t piece = WritablePiece(line.size() - done);
    const ssize_t w = ::write(STDOUT_FILENO, line.data() + done, piece);
    if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}
#endif

Json JsonLines::Event(std::string_view name) const {
  Json event;
  event["event"] = name;
  const double t = std::chrono::duration<double>(Clock::now() - start_).count();
  event["t"] = std::round(t * 1000.0) / 1000.0;
  return event;
}

void JsonLines::TellDropped() {
  if (dropped_ == 0 || !output_.HasRoom()) return;
  Json dropped = Event("dropped");
  dropped["count"] = dropped_;
  if (output_.Push(Line(dropped))) dropped_ = 0;
}

void JsonLines::Write(const Json& event) { WriteLines(Line(event), 1); }

bool JsonLines::WriteLines(std::string lines, std::size_t lineCount) {
  if (lineCount == 0) return true;
  if (!holding_) return Push(std::move(lines), lineCount);
  if (!held_.empty() && held_.size() + lines.size() > kHeldMost) PushHeld();
  if (held_.empty()) {
    held_ = std::move(lines);
  } else {
    held_ += lines;
    output_.Return(std::move(lines));
  }
  heldLines_ += lineCount;
  return true;
}

bool JsonLines::Push(std::string lines, std::size_t lineCount) {
  TellDropped();
  if (output_.Push(std::move(lines), lineCount)) return true;
  dropped_ += lineCount;
  return false;
}

void JsonLines::PushHeld() {
  if (heldLines_ == 0) return;
  Push(std::exchange(held_, std::string()), std::exchange(heldLines_, 0));
}

void JsonLines::Release() {
  PushHeld();
  holding_ = false;
}

void JsonLines::WriteLast(Json event) {
  PushHeld();
  if (dropped_ > 0) event["dropped"] = dropped_;
  output_.Push(Line(event), 1, true);
  dropped_ = 0;
}

void JsonLines::Drain() {
  Release();
  // Until a stop signal comes the lines are waited for as long as they
  // take; after it, for kStopGrace.
  StopWake wake([this] { output_.Poke(); });
  std::optional<Clock::time_point> giveUpAt;
  output_.Drain([&giveUpAt]() -> std::optional<Clock::time_point> {
    if (!stopRequested.load()) return StopSignalsWake() ? Clock::time_point::max() : Clock::now() + kStopLatency;
    if (!giveUpAt) giveUpAt = Clock::now() + kStopGrace;
    if (Clock::now() >= *giveUpAt) return std::nullopt;
    return *giveUpAt;
  });
}

std::string JsonLines::Line(const Json& event) {
  // Texts that are not UTF-8 (a device path can be any bytes) are written
  // with replacement characters rather than ending the run.
  return event.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace detail
}  // namespace scooter::headless
