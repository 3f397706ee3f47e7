// A line for Dozor to listen to, for its pictures (scripts/screenshots): two
// pseudo-terminals, display requests on one and the controller's responses
// on the other, a pair every 100 ms as a real Halten RS line has them, for
// the seconds given. Prints the two paths on one line, then plays.
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "wire_frames.h"

using namespace std::chrono_literals;
using scooter::testing::Kind;
using scooter::testing::Wire;
using scooter::testing::WireBytes;

namespace {

struct Pty {
  int master = -1;
  int slave = -1;  // held open until the listener opens it
  char path[128] = {};
};

bool Open(Pty& pty) {
  if (::openpty(&pty.master, &pty.slave, pty.path, nullptr, nullptr) != 0) return false;
  ::fcntl(pty.master, F_SETFL, ::fcntl(pty.master, F_GETFL) | O_NONBLOCK);
  return true;
}

// What the line cannot take while nobody reads it is lost, as on a wire.
void Send(const Pty& pty, const WireBytes& bytes) {
  [[maybe_unused]] const ssize_t written = ::write(pty.master, bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  Pty display, controller;
  if (!Open(display) || !Open(controller)) {
    std::perror("openpty");
    return 1;
  }
  std::printf("%s %s\n", display.path, controller.path);
  std::fflush(stdout);
  Wire requests(Kind::HaltenRequest);
  Wire responses(Kind::HaltenResponse);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (unsigned n = 0; std::chrono::steady_clock::now() < end; ++n) {
    Send(display, requests.Next(40 + (n / 10) % 8));
    std::this_thread::sleep_for(20ms);
    Send(controller, responses.Next(100 + (n / 7) % 20));
    std::this_thread::sleep_for(80ms);
  }
  return 0;
}
