// The serial device on POSIX termios.
#include "serial/serial_device.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "serial/line_rate.h"
#include "serial/serial_device_internal.h"
#include "serial/stop_event.h"

namespace scooter {
namespace {

using Clock = std::chrono::steady_clock;

std::string ErrnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

// Who may open the device at `path`, for a refused open: the group to join
// when the device gives its group read and write (dialout on Debian, uucp on
// Arch, whatever group udev chose), else its owner when that is someone
// else. Empty when neither is so, or the device cannot even be looked at.
std::string WhoMayOpen(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  std::vector<char> buffer(16384);
  if ((st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
    group entry{};
    group* found = nullptr;
    ::getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found);
    const std::string name = found != nullptr ? found->gr_name : std::to_string(st.st_gid);
    return "пользователь должен входить в группу " + name;
  }
  if ((st.st_mode & (S_IRUSR | S_IWUSR)) != (S_IRUSR | S_IWUSR) || st.st_uid == ::geteuid()) return {};
  passwd entry{};
  passwd* found = nullptr;
  ::getpwuid_r(st.st_uid, &entry, buffer.data(), buffer.size(), &found);
  const std::string name = found != nullptr ? found->pw_name : std::to_string(st.st_uid);
  return "открыть его может только владелец, " + name;
}

const std::string kHeldExclusively = "порт занят другой программой: она открыла его только для себя";

// Why the device at `path` cannot be opened, in words a user can act on,
// with the system's own message in parentheses.
std::string OpenFailure(int error, const std::string& path) {
  const std::string system = " (" + ErrnoText(error) + ")";
  switch (error) {
    case EWOULDBLOCK:  // flock: another descriptor holds the lock
      return "порт занят другой программой: она держит его блокировку (" + ErrnoText(EBUSY) + ")";
    case EBUSY:  // TIOCEXCL set by another program
      return kHeldExclusively + " (" + ErrnoText(EBUSY) + ")";
    case EACCES:
    case EPERM: {
      const std::string who = WhoMayOpen(path);
      return "нет прав на порт" + (who.empty() ? std::string() : ": " + who) + system;
    }
    case ENOENT:
    case ENODEV:
    case ENXIO: return "устройство не найдено" + system;
    case ENOTTY: return "это не последовательный порт" + system;
    default: return "порт не открывается" + system;
  }
}

struct Rate {
  unsigned baud;
  speed_t code;
};

// The rates termios has a speed code for. They are set by their code, so
// that whoever reads the line's settings with termios sees them; any other
// rate is set by number (line_rate.h).
constexpr Rate kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000},
    {4000000, B4000000},
#endif
};

const Rate* RateOfBaud(unsigned baud) {
  for (const Rate& rate : kRates)
    if (rate.baud == baud) return &rate;
  return nullptr;
}

// The same tty once more, for reads that block (before TIOCEXCL bars a
// second open to all but root): -1 when it cannot be had, or the path no
// longer names the device `fd` is.
int OpenBlockingRead(const std::string& path, int fd, int mode) {
  const int second = ::open(path.c_str(), mode | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (second < 0) return -1;
  struct stat a {}, b {};
  const int flags = ::fcntl(second, F_GETFL);
  if (::fstat(fd, &a) != 0 || ::fstat(second, &b) != 0 || a.st_rdev != b.st_rdev || !S_ISCHR(b.st_mode) ||
      flags < 0 || ::fcntl(second, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(second);
    return -1;
  }
  return second;
}

// Writes settings back, with a rate that has no speed code by number.
bool PutBack(int fd, const termios& settings, unsigned rate) {
  if (::tcsetattr(fd, TCSANOW, &settings) != 0) return false;
  return rate == 0 || LineRate(fd) == rate || SetLineRate(fd, rate) == 0;
}

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// A read that waits for the line blocks in read() itself, where a poll()
// first and a read() after would cost two calls and a wait set up and torn
// down on every wake-up. Nothing but a signal ends a blocked read, so the
// reading thread has one for its time-out (a timer) and its stop event:
// the handler puts the descriptor it blocks on into non-blocking mode, so
// that the read (restarted after the handler, SA_RESTART) ends at once, and
// so that a signal that comes just before the read is not lost either.
int BlockedReadSignal() {
  static const int signal = SIGRTMIN + 3;  // a call into the C library each time otherwise
  return signal;
}

// The descriptor the thread is about to block on or blocks on (-1: none).
thread_local volatile std::sig_atomic_t blockingOn = -1;

void OnBlockedReadSignal(int) {
  const int fd = blockingOn;
  if (fd < 0) return;
  const int saved = errno;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  errno = saved;
}

#if defined(__SANITIZE_THREAD__)
#define SCOOTER_SIGNALS_DEFERRED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SCOOTER_SIGNALS_DEFERRED 1
#endif
#endif

// Installed once, where the signal is nobody else's. The thread sanitizer
// runs a handler only once the call it interrupted has returned, which a
// restarted blocking read never does: there every wait polls.
bool BlockedReadsPossible() {
#ifdef SCOOTER_SIGNALS_DEFERRED
  return false;
#endif
  static const bool possible = [] {
    struct sigaction old {};
    if (::sigaction(BlockedReadSignal(), nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return false;
    struct sigaction wake {};
    wake.sa_handler = OnBlockedReadSignal;
    sigemptyset(&wake.sa_mask);
    wake.sa_flags = SA_RESTART;  // any other call of the thread's goes on
    return ::sigaction(BlockedReadSignal(), &wake, nullptr) == 0;
  }();
  return possible;
}

// The reading thread's timer: armed lazily, since while frames stream each
// read's deadline lies a little past the last one's. An expiry before the
// deadline ends the read early, which then waits on; so the timer is set
// again only when it has gone off, or would go off after the deadline.
class ReadTimer {
 public:
  ReadTimer() {
    if (!BlockedReadsPossible()) return;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, BlockedReadSignal());
    if (::pthread_sigmask(SIG_UNBLOCK, &set, nullptr) != 0) return;
#ifdef SIGEV_THREAD_ID
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;  // this thread's, not any of the process's
    event.sigev_signo = BlockedReadSignal();
    event._sigev_un._tid = ::gettid();
    ok_ = ::timer_create(CLOCK_MONOTONIC, &event, &timer_) == 0;
#endif
  }
  ~ReadTimer() {
    if (ok_) ::timer_delete(timer_);
  }
  ReadTimer(const ReadTimer&) = delete;
  ReadTimer& operator=(const ReadTimer&) = delete;

  bool Usable() const { return ok_; }

  // Makes sure the timer goes off by `deadline` (steady_clock is
  // CLOCK_MONOTONIC). Called once the thread has said what it blocks on,
  // so that any expiry from here on ends the read.
  bool ArmBy(Clock::time_point deadline) {
    if (armed_ && expiry_ > Clock::now() && expiry_ <= deadline) return true;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    when.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;  // 0 disarms
    armed_ = ::timer_settime(timer_, TIMER_ABSTIME, &when, nullptr) == 0;
    expiry_ = deadline;
    return armed_;
  }

 private:
  bool ok_ = false;
  timer_t timer_{};
  bool armed_ = false;
  Clock::time_point expiry_{};
};

ReadTimer* ThisThreadsReadTimer() {
  thread_local ReadTimer timer;
  return timer.Usable() ? &timer : nullptr;
}

enum class Blocked {
  Read,     // `took` bytes
  Again,    // a signal ended it: the stop, the deadline or a spent timer
  Ended,    // read() answered 0: a hang-up, or VMIN 0 after a change of settings
  Stopped,  // the stop event was set before the read began
  Lost,     // EIO after an unplug, ...
  NotHere,  // this thread cannot block (no timer): the caller polls
};

// One read() that blocks until the driver has VMIN bytes, `deadline` or the
// stop event.
Blocked ReadBlocking(int fd, std::uint8_t* into, std::size_t asked, Clock::time_point deadline, const StopEvent* stop,
                     std::size_t& took) {
  ReadTimer* timer = ThisThreadsReadTimer();
  if (!timer) return Blocked::NotHere;
  blockingOn = fd;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const auto leave = [] {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    blockingOn = -1;
  };
  if (!timer->ArmBy(deadline)) {
    leave();
    return Blocked::NotHere;
  }
  if (stop && !stop->HoldWhileBlocked(::pthread_self(), BlockedReadSignal())) {
    leave();
    return Blocked::Stopped;
  }
  const ssize_t r = ::read(fd, into, asked);
  const int error = errno;
  if (stop) stop->ReleaseBlocked();
  leave();
  if (r > 0) {
    took = static_cast<std::size_t>(r);
    return Blocked::Read;
  }
  if (r == 0) return Blocked::Ended;
  // EINTR: another signal's handler, one that does not restart calls.
  if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR) return Blocked::Lost;
  // The handler left the descriptor non-blocking (a signal that comes after
  // the read has ended does so too, and the next read that finds nothing
  // puts it back).
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return Blocked::Again;
}

}  // namespace

struct SerialDevice::Native {
  termios settings{};
  unsigned rate = 0;  // by number: the settings may hold a rate without a speed code
  // The last read took less than it asked for: the driver's queue was empty
  // then, so the next read waits first instead of asking an empty queue
  // once more. A hint only (the wait ends at once for bytes that came
  // since); the reading thread alone touches it.
  bool drained = false;
  // Held while the line's settings change: by Apply and RestoreSettings,
  // which the owner may call while a reader runs (a new rate mid-read), and
  // by the reader's changes of VMIN, so that a VMIN change never puts back
  // settings that Apply has just replaced.
  std::mutex settingsLock;
  // Under settingsLock: the termios that Apply left on the line, for the
  // reader's changes of VMIN, and `raw` when they are of use (no canonical
  // mode, VTIME 0, so VMIN alone says when a wait for the port ends).
  termios applied{};
  bool raw = false;
  // VMIN as the line has it now: written under settingsLock, read by the
  // reading thread without it.
  std::atomic<cc_t> minimum{0};
  // Whether bytes trickle in (the last wait's wake-up came short of the
  // need, or brought no more than VMIN asked for): the reading thread's own.
  bool trickle = false;
  // A second open description of the same tty, in blocking mode, that reads
  // block on (-1: none, reads wait in poll()). The first stays non-blocking
  // for writes, whose waits poll() bounds; both share the line's settings.
  int blockingRead = -1;
};

SerialDevice::SerialDevice(Handle fd, std::string path)
    : handle_(fd), path_(std::move(path)), native_(std::make_unique<Native>()) {}

SerialDevice::~SerialDevice() { Close(); }

std::unique_ptr<SerialDevice> SerialDevice::Open(const std::string& path, std::string& reason, Access access) {
  // O_NONBLOCK also keeps open() from waiting for carrier on a modem line.
  // Settings, purge and the exclusive flag need no write access to a tty: a
  // read-only descriptor serves a listener, and no write can go out on it.
  const int mode = access == Access::ReadOnly ? O_RDONLY : O_RDWR;
  const int fd = ::open(path.c_str(), mode | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    reason = OpenFailure(errno, path);
    return nullptr;
  }
  auto fail = [&](int error) {
    reason = OpenFailure(error, path);
    ::close(fd);
    return nullptr;
  };
  // Root passes TIOCEXCL, so the lock is what keeps a second program (or a
  // second window of this one) off the port.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno);
#ifdef TIOCGEXCL
  // Root opens a tty that another program set exclusive (the kernel only
  // refuses others, with EBUSY); the flag is still there to read (Linux
  // 3.8 on). Two programs on one line read each other's bytes away, so the
  // port is refused as it would be to anyone else.
  int exclusive = 0;
  if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
    reason = kHeldExclusively + ", и права root этого не отменяют (" + ErrnoText(EBUSY) + ")";
    ::close(fd);  // the flag is the other program's: it stays set
    return nullptr;
  }
#endif

  std::unique_ptr<SerialDevice> device(new SerialDevice(fd, path));
  if (::tcgetattr(fd, &device->native_->settings) != 0) {
    reason = OpenFailure(errno, path);
    return nullptr;  // the destructor closes
  }
  device->native_->rate = LineRate(fd);
  device->native_->blockingRead = OpenBlockingRead(path, fd, mode);
  if (::ioctl(fd, TIOCEXCL) != 0) {
    reason = OpenFailure(errno, path);
    return nullptr;
  }
  return device;
}

bool SerialDevice::Apply(const LineSettings& settings, std::string& error) {
  if (handle_ < 0) {
    error = ErrnoText(EBADF);
    return false;
  }
  if (settings.baud == 0) {
    error = "baud rate 0 would hang the line up";
    return false;
  }
  if (!LineSettingsInRange(settings, error)) return false;
  const std::lock_guard<std::mutex> lock(native_->settingsLock);
  termios before{};
  if (::tcgetattr(handle_, &before) != 0) {
    error = ErrnoText(errno);
    return false;
  }
  const unsigned rateBefore = LineRate(handle_);
  termios tio = before;
  ::cfmakeraw(&tio);
  const Rate* code = RateOfBaud(settings.baud);
  if (code) {
    ::cfsetispeed(&tio, code->code);
    ::cfsetospeed(&tio, code->code);
  }

  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  tio.c_cflag |= kSizes[settings.dataBits - 5];
  if (settings.parity == 'E') tio.c_cflag |= PARENB;
  if (settings.parity == 'O') tio.c_cflag |= PARENB | PARODD;
  if (settings.stopBits == 2) tio.c_cflag |= CSTOPB;
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  // A read on the non-blocking description answers at once; the first wait
  // sets VMIN (WaitForAtLeast), which a blocking read needs above 0.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;

  if (::tcsetattr(handle_, TCSANOW, &tio) != 0) {
    error = ErrnoText(errno);
    return false;
  }
  if (!code) {
    if (const int refused = SetLineRate(handle_, settings.baud)) {
      error = ErrnoText(refused);
      PutBack(handle_, before, rateBefore);  // a refused setting leaves the line as it was
      return false;
    }
  }
  // tcsetattr succeeds when any part of the change took; a driver that
  // cannot run the settings only shows it on reading them back (a pty, for
  // one, forces 8 data bits and no parity; an adapter may run another rate).
  constexpr tcflag_t kFrameBits = CSIZE | PARENB | PARODD | CSTOPB;
  termios now{};
  if (::tcgetattr(handle_, &now) != 0) {
    error = ErrnoText(errno);
    return false;
  }
  const unsigned running = LineRate(handle_);
  if (!RateConfirmed(running, settings.baud)) {
    // Shown to the user after the rate asked for, in the window's language.
    error = "драйвер выставил " + std::to_string(running);
    PutBack(handle_, before, rateBefore);
    return false;
  }
  if ((now.c_cflag & kFrameBits) != (tio.c_cflag & kFrameBits)) {
    error = "the device cannot run at baud=" + std::to_string(settings.baud) +
            " parity=" + std::string(1, settings.parity) + " data=" + std::to_string(settings.dataBits) +
            " stop=" + std::to_string(settings.stopBits);
    PutBack(handle_, before, rateBefore);
    return false;
  }
  native_->applied = now;
  native_->raw = (now.c_lflag & ICANON) == 0 && now.c_cc[VTIME] == 0;
  native_->minimum.store(now.c_cc[VMIN], std::memory_order_relaxed);
  return true;
}

bool SerialDevice::RestoreSettings() {
  const std::lock_guard<std::mutex> lock(native_->settingsLock);
  native_->raw = false;  // VMIN is the saved settings' again
  native_->minimum.store(0, std::memory_order_relaxed);  // unknown: no read blocks on it
  return handle_ >= 0 && PutBack(handle_, native_->settings, native_->rate);
}

void SerialDevice::WaitForAtLeast(std::size_t need) {
  // Each byte that comes wakes the waiting reader all the same, but inside
  // the kernel: with VMIN at the bytes still needed, the blocking read (or
  // poll()) ends only once they are there, so a frame that trickles in at
  // 1200 baud (a byte every 8 ms) costs one wait instead of one a byte. Any VMIN up to the need is right (the read cannot end before), so
  // it is lowered when it must be and raised only while bytes trickle in: a
  // fast line, whose wake-ups bring more than asked for, costs no
  // tcsetattr().
  Native& n = *native_;
  // VMIN is one byte.
  const cc_t want = static_cast<cc_t>(std::min<std::size_t>(need, 255));
  const cc_t minimum = n.minimum.load(std::memory_order_relaxed);
  // VMIN 0 would end a blocking read at once: it is set at the first wait.
  if (minimum == want || (minimum != 0 && minimum < want && !n.trickle)) return;
  const std::lock_guard<std::mutex> lock(n.settingsLock);
  if (!n.raw) return;
  termios t = n.applied;
  t.c_cc[VMIN] = want;
  if (::tcsetattr(handle_, TCSANOW, &t) != 0) {
    // Not tried again. A line that takes no settings any more is lost, which
    // the read finds out itself; a VMIN left above the need could at worst
    // hold the last bytes until the wait's time-out, which still takes them.
    n.raw = false;
    return;
  }
  n.minimum.store(want, std::memory_order_relaxed);
}

unsigned SerialDevice::CurrentRate() const { return handle_ < 0 ? 0 : LineRate(handle_); }

bool SerialDevice::Purge() { return handle_ >= 0 && ::tcflush(handle_, TCIOFLUSH) == 0; }

ReadResult SerialDevice::ReadExact(std::uint8_t* buffer, std::size_t n, std::chrono::milliseconds timeout,
                                   const StopEvent* stop) {
  std::size_t got = 0;
  return ReadAtLeast(buffer, n, n, got, timeout, stop);
}

ReadResult SerialDevice::ReadAtLeast(std::uint8_t* buffer, std::size_t n, std::size_t max, std::size_t& got,
                                     std::chrono::milliseconds timeout, const StopEvent* stop) {
  const auto deadline = Clock::now() + timeout;
  got = 0;
  max = std::max(n, max);
  bool woken = false;  // poll reported the device ready: data, hang-up or error
  // A stream of bytes wakes the reader once for each piece the line delivers:
  // one blocking read (or a poll and a read), not another call that finds
  // the queue empty.
  bool look = !native_->drained;
  bool polled = false;        // the reads below follow a wait
  std::size_t gotAtPoll = 0;  // `got` when it began
  for (;;) {
    if (stop && stop->IsSet()) return ReadResult::Stopped;
    while (look && got < n) {
      const std::size_t asked = max - got;
      const ssize_t r = ::read(handle_, buffer + got, asked);
      if (r > 0) {
        got += static_cast<std::size_t>(r);
        woken = false;
        native_->drained = static_cast<std::size_t>(r) < asked;
        if (native_->drained) break;
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      // With VMIN=0 and VTIME=0 an empty tty answers 0 rather than EAGAIN. A
      // device that poll called ready and that then gives nothing has hung up
      // (it would be "ready" forever: polling again would spin). Bytes the far
      // end sent before it went away are still delivered first.
      const bool empty = r == 0 || errno == EAGAIN || errno == EWOULDBLOCK;
      if (!empty || woken) return ReadResult::Lost;  // EIO after an unplug, EOF after a hang-up
      native_->drained = true;
      break;
    }
    if (polled) {
      // Bytes that come one by one, as a slow line delivers them: the wake-up
      // came short of the need, or brought no more than VMIN asked for.
      const std::size_t brought = got - gotAtPoll;
      native_->trickle = got < n || brought <= std::max<std::size_t>(native_->minimum.load(std::memory_order_relaxed), 1);
      polled = false;
    }
    if (got >= n) return ReadResult::Complete;

    const int wait = RemainingMs(deadline);
    // Without a read since the last poll, a time-out still looks once.
    if (wait == 0 && look) return ReadResult::TimedOut;
    look = true;
    WaitForAtLeast(n - got);
    polled = true;
    gotAtPoll = got;
    if (wait > 0 && native_->blockingRead >= 0 && native_->minimum.load(std::memory_order_relaxed) != 0) {
      std::size_t took = 0;
      const std::size_t asked = max - got;
      switch (ReadBlocking(native_->blockingRead, buffer + got, asked, deadline, stop, took)) {
        case Blocked::Read:
          got += took;
          woken = false;
          native_->drained = took < asked;
          look = !native_->drained;
          continue;
        case Blocked::Again: continue;  // the loop sees a stop or the deadline
        case Blocked::Ended:
          // A hung-up tty answers 0 for good. Settings changed under the read
          // (VMIN 0) answer it too, until a wait sets VMIN again: this turn
          // waits in poll(), so that nothing spins meanwhile.
          if (Lost()) return ReadResult::Lost;
          break;
        case Blocked::Stopped: return ReadResult::Stopped;
        case Blocked::Lost: return ReadResult::Lost;
        case Blocked::NotHere: break;
      }
    }
    pollfd fds[2] = {{handle_, POLLIN, 0}, {stop ? stop->WaitHandle() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 2, wait);
    if (ready < 0 && errno != EINTR) return ReadResult::Lost;
    if (ready <= 0) continue;  // the deadline check above ends the read
    if (fds[1].revents & POLLIN) return ReadResult::Stopped;
    if (fds[0].revents & POLLNVAL) return ReadResult::Lost;
    woken = (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }
}

SerialDevice::WriteResult SerialDevice::Write(const std::uint8_t* data, std::size_t n,
                                              std::chrono::milliseconds timeout, const StopEvent* stop) {
  if (handle_ < 0) return WriteResult::Lost;
  const auto deadline = Clock::now() + timeout;
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(handle_, data + done, n - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return WriteResult::Lost;  // EIO, EPIPE, ...
    const int wait = RemainingMs(deadline);
    if (wait == 0) return WriteResult::TimedOut;
    pollfd fds[2] = {{handle_, POLLOUT, 0}, {stop ? stop->WaitHandle() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 2, wait);
    if (ready < 0 && errno != EINTR) return WriteResult::Lost;
    if (ready <= 0) continue;
    if (fds[1].revents & POLLIN) return WriteResult::Stopped;
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return WriteResult::Lost;
  }
  return WriteResult::Done;
}

bool SerialDevice::Flush() {
  if (handle_ < 0) return false;
  int r;
  do {
    r = ::tcdrain(handle_);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool SerialDevice::Lost() const {
  if (handle_ < 0) return false;
  // Asking for no event still reports hang-up and error: a tty hung up by
  // its driver (an unplugged adapter) or a pty slave whose master closed
  // answers POLLHUP, and nothing waiting to be read is touched.
  pollfd fd{handle_, 0, 0};
  int ready;
  do {
    ready = ::poll(&fd, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void SerialDevice::Close() {
  if (handle_ < 0) return;
  if (native_->blockingRead >= 0) ::close(native_->blockingRead);
  native_->blockingRead = -1;
  // The exclusive flag belongs to the tty, not to this descriptor: a pty or a
  // port that someone else keeps open would otherwise stay barred after us.
  ::ioctl(handle_, TIOCNXCL);
  ::close(handle_);  // also drops the flock
  handle_ = -1;
}

}  // namespace scooter
