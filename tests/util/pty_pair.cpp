/*
 * Sets up a pseudo-terminal whose master end the test drives as the far device, while the program
 * under test opens the slave by its path. Send and Receive loop over the non-blocking master and
 * poll for readiness, with one deadline covering the whole transfer. Set-up and send errors become
 * gtest failures instead of exceptions, whereas a short receive shows only in the size of the
 * result.
 */
#include "util/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace scooter::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.4 ms left gives 1 and 0 means the deadline has passed; rounding down would make
// callers give up early.
int MsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

PtyPair::PtyPair() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) {
    ADD_FAILURE() << "posix_openpt: " << std::strerror(errno);
    return;
  }
  char name[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
    ADD_FAILURE() << "pty set-up: " << std::strerror(errno);
    ::close(master);
    return;
  }
  // Held open so the slave's settings survive between the program's opens,
  // and so closing the program's descriptor never hangs the line up.
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios tio{};
  if (slave < 0 || ::tcgetattr(slave, &tio) != 0) {
    ADD_FAILURE() << "pty slave " << name << ": " << std::strerror(errno);
    if (slave >= 0) ::close(slave);
    ::close(master);
    return;
  }
  // The slave's line discipline would otherwise echo what the device sends
  // and turn CR into LF: the bytes must pass untouched both ways.
  ::cfmakeraw(&tio);
  ::tcsetattr(slave, TCSANOW, &tio);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

  // The members take over the descriptors only here; each early return above closes what it had
  // opened.
  master_ = master;
  slaveHold_ = slave;
  slavePath_ = name;
}

PtyPair::~PtyPair() {
  CloseMaster();
  if (slaveHold_ >= 0) ::close(slaveHold_);
}

void PtyPair::Send(const std::vector<std::uint8_t>& bytes, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may be partial: if 10 of 15 bytes go out, the next round starts at offset 10 with 5
    // left.
    const ssize_t w = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno != EINTR && errno != EAGAIN) {
      ADD_FAILURE() << "pty send: " << std::strerror(errno);
      return;
    }
    pollfd pfd{master_, POLLOUT, 0};
    // A poll that merely times out is no error here; the loop tries one more write before the
    // spent deadline ends it.
    if (MsUntil(deadline) == 0 || (::poll(&pfd, 1, MsUntil(deadline)) < 0 && errno != EINTR)) {
      ADD_FAILURE() << "pty send: " << done << " of " << bytes.size() << " bytes written";
      return;
    }
  }
}

std::vector<std::uint8_t> PtyPair::Receive(std::size_t n, std::chrono::milliseconds timeout) {
  std::vector<std::uint8_t> out;
  if (master_ < 0) return out;
  const auto deadline = Clock::now() + timeout;
  out.resize(n);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(master_, out.data() + got, n - got);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;  // EIO: no slave open
    // Checked only after a read found nothing, so even a zero timeout collects bytes already
    // waiting.
    const int wait = MsUntil(deadline);
    if (wait == 0) break;
    pollfd pfd{master_, POLLIN, 0};
    if (::poll(&pfd, 1, wait) < 0 && errno != EINTR) break;
  }
  out.resize(got);
  return out;
}

void PtyPair::CloseMaster() {
  if (master_ >= 0) ::close(master_);
  // Makes a second call harmless, such as the destructor's after a test has hung up.
  master_ = -1;
}

termios PtyPair::MarkSettings() {
  termios tio{};
  ::tcgetattr(master_, &tio);
  ::cfsetspeed(&tio, B4800);
  tio.c_cflag |= CSTOPB | PARENB;
  ::tcsetattr(master_, TCSANOW, &tio);
  ::tcgetattr(master_, &tio);
  // Read back after setting, because tcsetattr succeeds even if the driver kept only some of the
  // changes.
  return tio;
}

}  // namespace scooter::testing
