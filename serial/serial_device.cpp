#include "serial/serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <system_error>
#include <utility>

#include "serial/line_rate.h"
#include "serial/stop_event.h"

namespace scooter {
namespace {

using Clock = std::chrono::steady_clock;

std::string ErrnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

// Why a device cannot be opened, in words a user can act on, with the
// system's own message in parentheses.
std::string OpenFailure(int error) {
  const std::string system = " (" + ErrnoText(error) + ")";
  switch (error) {
    case EWOULDBLOCK:  // flock: another descriptor holds the lock
    case EBUSY:        // TIOCEXCL set by another program
      return "порт занят другой программой (" + ErrnoText(EBUSY) + ")";
    case EACCES:
    case EPERM: return "нет прав на порт: пользователь должен входить в группу dialout" + system;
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
    {50, B50},         {75, B75},         {110, B110},         {134, B134},
    {150, B150},       {200, B200},       {300, B300},         {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},       {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},     {57600, B57600},
    {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000},
    {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000},
    {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
#endif
};

const Rate* RateOfBaud(unsigned baud) {
  for (const Rate& rate : kRates)
    if (rate.baud == baud) return &rate;
  return nullptr;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// A whole unsigned decimal number, no sign, no blanks, no trailing text.
std::optional<unsigned> ParseUnsigned(std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Whether the rate read back confirms the rate set. A driver that cannot
// divide its clock exactly runs the nearest rate it can and reports that;
// within 2 % both ends of a line still understand each other.
bool RateConfirmed(unsigned running, unsigned wanted) {
  const unsigned long long difference = running > wanted ? running - wanted : wanted - running;
  return running != 0 && difference * 50 <= wanted;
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

}  // namespace

std::optional<LineSettings> ParseDeviceControl(std::string_view text, std::string& error) {
  LineSettings settings;
  bool seen[4] = {};
  static constexpr std::string_view kKeys[4] = {"baud", "parity", "data", "stop"};

  std::size_t pos = 0;
  bool any = false;
  while (pos < text.size()) {
    if (IsBlank(text[pos])) {
      ++pos;
      continue;
    }
    std::size_t end = pos;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    const std::string_view field = text.substr(pos, end - pos);
    pos = end;
    any = true;

    const std::size_t eq = field.find('=');
    if (eq == std::string_view::npos) {
      error = "field \"" + std::string(field) + "\" has no value (expected name=value)";
      return std::nullopt;
    }
    const std::string_view key = field.substr(0, eq);
    const std::string_view value = field.substr(eq + 1);
    int index = -1;
    for (int i = 0; i < 4; ++i)
      if (EqualsIgnoringCase(key, kKeys[i])) index = i;
    if (index < 0) {
      error = "unknown field \"" + std::string(key) + "\"";
      return std::nullopt;
    }
    if (seen[index]) {
      error = "field \"" + std::string(kKeys[index]) + "\" given twice";
      return std::nullopt;
    }
    seen[index] = true;

    switch (index) {
      case 0: {
        // Which rates the line runs at is the driver's to say, when they
        // are applied; 0 would hang the line up.
        const auto baud = ParseUnsigned(value);
        if (!baud || *baud == 0) {
          error = "baud rate \"" + std::string(value) + "\" is not a positive whole number";
          return std::nullopt;
        }
        settings.baud = *baud;
        break;
      }
      case 1: {
        const char p = value.size() == 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(value[0]))) : '\0';
        if (p != 'N' && p != 'E' && p != 'O') {
          error = "parity \"" + std::string(value) + "\" is not N, E or O";
          return std::nullopt;
        }
        settings.parity = p;
        break;
      }
      case 2: {
        const auto bits = ParseUnsigned(value);
        if (!bits || *bits < 5 || *bits > 8) {
          error = "data bits \"" + std::string(value) + "\" are not 5 to 8";
          return std::nullopt;
        }
        settings.dataBits = static_cast<int>(*bits);
        break;
      }
      case 3: {
        const auto bits = ParseUnsigned(value);
        if (!bits || (*bits != 1 && *bits != 2)) {
          error = "stop bits \"" + std::string(value) + "\" are not 1 or 2";
          return std::nullopt;
        }
        settings.stopBits = static_cast<int>(*bits);
        break;
      }
    }
  }
  if (!any) {
    error = "empty device-control string";
    return std::nullopt;
  }
  return settings;
}

std::string DeviceControlString(unsigned baud) {
  char text[64];
  std::snprintf(text, sizeof text, "baud=%u parity=N data=8 stop=1", baud);
  return text;
}

struct SerialDevice::Saved {
  termios settings{};
  unsigned rate = 0;  // by number: the settings may hold a rate without a speed code
};

SerialDevice::SerialDevice(int fd, std::string path)
    : fd_(fd), path_(std::move(path)), saved_(std::make_unique<Saved>()) {}

SerialDevice::~SerialDevice() { Close(); }

std::unique_ptr<SerialDevice> SerialDevice::Open(const std::string& path, std::string& reason) {
  // O_NONBLOCK also keeps open() from waiting for carrier on a modem line.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    reason = OpenFailure(errno);
    return nullptr;
  }
  auto fail = [&](int error) {
    reason = OpenFailure(error);
    ::close(fd);
    return nullptr;
  };
  // Root passes TIOCEXCL, so the lock is what keeps a second program (or a
  // second window of this one) off the port.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno);

  std::unique_ptr<SerialDevice> device(new SerialDevice(fd, path));
  if (::tcgetattr(fd, &device->saved_->settings) != 0) {
    reason = OpenFailure(errno);
    return nullptr;  // the destructor closes
  }
  device->saved_->rate = LineRate(fd);
  if (::ioctl(fd, TIOCEXCL) != 0) {
    reason = OpenFailure(errno);
    return nullptr;
  }
  return device;
}

bool SerialDevice::Apply(const LineSettings& settings, std::string& error) {
  if (fd_ < 0) {
    error = ErrnoText(EBADF);
    return false;
  }
  if (settings.baud == 0) {
    error = "baud rate 0 would hang the line up";
    return false;
  }
  if (settings.dataBits < 5 || settings.dataBits > 8 || (settings.stopBits != 1 && settings.stopBits != 2) ||
      (settings.parity != 'N' && settings.parity != 'E' && settings.parity != 'O')) {
    error = "line settings out of range (parity N/E/O, data 5 to 8, stop 1 or 2)";
    return false;
  }
  termios before{};
  if (::tcgetattr(fd_, &before) != 0) {
    error = ErrnoText(errno);
    return false;
  }
  const unsigned rateBefore = LineRate(fd_);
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
  // Reads never block in the driver: every wait is our own poll().
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;

  if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
    error = ErrnoText(errno);
    return false;
  }
  if (!code) {
    if (const int refused = SetLineRate(fd_, settings.baud)) {
      error = ErrnoText(refused);
      PutBack(fd_, before, rateBefore);  // a refused setting leaves the line as it was
      return false;
    }
  }
  // tcsetattr succeeds when any part of the change took; a driver that
  // cannot run the settings only shows it on reading them back (a pty, for
  // one, forces 8 data bits and no parity; an adapter may run another rate).
  constexpr tcflag_t kFrameBits = CSIZE | PARENB | PARODD | CSTOPB;
  termios now{};
  if (::tcgetattr(fd_, &now) != 0) {
    error = ErrnoText(errno);
    return false;
  }
  const unsigned running = LineRate(fd_);
  if (!RateConfirmed(running, settings.baud)) {
    // Shown to the user after the rate asked for, in the window's language.
    error = "драйвер выставил " + std::to_string(running);
    PutBack(fd_, before, rateBefore);
    return false;
  }
  if ((now.c_cflag & kFrameBits) != (tio.c_cflag & kFrameBits)) {
    error = "the device cannot run at baud=" + std::to_string(settings.baud) + " parity=" +
            std::string(1, settings.parity) + " data=" + std::to_string(settings.dataBits) +
            " stop=" + std::to_string(settings.stopBits);
    PutBack(fd_, before, rateBefore);
    return false;
  }
  return true;
}

bool SerialDevice::RestoreSettings() { return fd_ >= 0 && PutBack(fd_, saved_->settings, saved_->rate); }

unsigned SerialDevice::CurrentRate() const { return fd_ < 0 ? 0 : LineRate(fd_); }

bool SerialDevice::Purge() { return fd_ >= 0 && ::tcflush(fd_, TCIOFLUSH) == 0; }

ReadResult SerialDevice::ReadExact(std::uint8_t* buffer, std::size_t n, std::chrono::milliseconds timeout,
                                   const StopEvent* stop) {
  const auto deadline = Clock::now() + timeout;
  std::size_t got = 0;
  bool woken = false;  // poll reported the device ready: data, hang-up or error
  for (;;) {
    if (stop && stop->IsSet()) return ReadResult::Stopped;
    while (got < n) {
      const ssize_t r = ::read(fd_, buffer + got, n - got);
      if (r > 0) {
        got += static_cast<std::size_t>(r);
        woken = false;
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      // With VMIN=0 and VTIME=0 an empty tty answers 0 rather than EAGAIN. A
      // device that poll called ready and that then gives nothing has hung up
      // (it would be "ready" forever: polling again would spin). Bytes the far
      // end sent before it went away are still delivered first.
      const bool empty = r == 0 || errno == EAGAIN || errno == EWOULDBLOCK;
      if (!empty || woken) return ReadResult::Lost;  // EIO after an unplug, EOF after a hang-up
      break;
    }
    if (got == n) return ReadResult::Complete;

    const int wait = RemainingMs(deadline);
    if (wait == 0) return ReadResult::TimedOut;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop ? stop->WaitFd() : -1, POLLIN, 0}};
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
  if (fd_ < 0) return WriteResult::Lost;
  const auto deadline = Clock::now() + timeout;
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(fd_, data + done, n - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return WriteResult::Lost;  // EIO, EPIPE, ...
    const int wait = RemainingMs(deadline);
    if (wait == 0) return WriteResult::TimedOut;
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {stop ? stop->WaitFd() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 2, wait);
    if (ready < 0 && errno != EINTR) return WriteResult::Lost;
    if (ready <= 0) continue;
    if (fds[1].revents & POLLIN) return WriteResult::Stopped;
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return WriteResult::Lost;
  }
  return WriteResult::Done;
}

bool SerialDevice::Flush() {
  if (fd_ < 0) return false;
  int r;
  do {
    r = ::tcdrain(fd_);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

void SerialDevice::Close() {
  if (fd_ < 0) return;
  // The exclusive flag belongs to the tty, not to this descriptor: a pty or a
  // port that someone else keeps open would otherwise stay barred after us.
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);  // also drops the flock
  fd_ = -1;
}

}  // namespace scooter
