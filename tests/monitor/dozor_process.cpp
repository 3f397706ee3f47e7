// Dozor as a process against pseudo-terminals: see dozor_process.h.
#include "dozor_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include <gtest/gtest.h>

#include "protocol/frame_bytes.h"
#include "protocol/frames.h"
#include "protocol/halten.h"
#include "protocol/qs_s4.h"
#include "protocol/worked_frames.h"

// Runs the dozor executable as a child process and turns what it prints into data for assertions.
// RunDozor works in one thread: it spawns the child with both output streams on pipes, then
// alternates between the test's callbacks and reading, parsing each complete line as it arrives. A
// callback that blocks therefore holds up the reading too. The other functions make repeatable
// noise, pick values out of events and compare terminal settings.
extern char** environ;

namespace scooter::testing {

using namespace std::chrono_literals;

namespace {
constexpr const char* kDozor = DOZOR_EXE;
constexpr auto kTick = 20ms;
}  // namespace

long IdOf(const Json& frame) {
  const Json& f = frame.at("fields");
  // QS-S4 frames carry a power limit and a power too: their own numbers first.
  for (const char* name : {"throttle", "speed_period", "power_limit", "power"}) {
    // The first name present wins: a frame with both speed_period and power yields speed_period.
    if (f.contains(name)) return f.at(name).get<long>();
  }
  return -1;
}

WireBytes Noise(std::uint32_t seed, std::size_t n) {
  std::mt19937 engine(seed);
  WireBytes out(n);
  // Keeps the top byte of each 32-bit output, so 0xA1B2C3D4 gives 0xA1.
  for (auto& b : out) b = static_cast<std::uint8_t>(engine() >> 24);
  return out;
}

Outcome RunDozor(const std::vector<std::string>& args, Play play, Clock::duration limit,
                 const std::vector<std::string>& wrapper) {
  Outcome outcome;
  int outPipe[2], errPipe[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies adddup2 makes lose the
  // flag and stay open there.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2 failed";
    return outcome;
  }
  std::vector<char*> argv;
  for (const std::string& w : wrapper) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(const_cast<char*>(kDozor));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  pid_t pid = -1;
  const auto started = Clock::now();
  // posix_spawn does not search PATH, so argv[0] must be a path. The pid belongs to argv[0], which
  // is the wrapper when one is given. The parent then closes its write ends, or the reads below
  // would never see end of file.
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << kDozor;
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return outcome;
  }
  std::string pending;
  bool outOpen = true, errOpen = true;
  const auto deadline = started + limit;
  while ((outOpen || errOpen) && Clock::now() < deadline) {
    // Runs before every poll, so output arriving early brings the next tick sooner than 20 ms; a
    // callback that needs a steady pace keeps its own time.
    if (play.tick) play.tick();
    if (play.watch) play.watch(pid);
    // poll ignores a negative descriptor, so a stream that has ended no longer wakes the loop.
    pollfd fds[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0}, {errOpen ? errPipe[0] : -1, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(kTick.count())) <= 0) continue;
    char buffer[65536];
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(outPipe[0], buffer, sizeof buffer);
      if (n <= 0) {
        outOpen = false;
      } else {
        pending.append(buffer, static_cast<std::size_t>(n));
        outcome.out.append(buffer, static_cast<std::size_t>(n));
      }
    }
    if (fds[1].revents != 0) {
      const ssize_t n = ::read(errPipe[0], buffer, sizeof buffer);
      if (n <= 0)
        errOpen = false;
      else
        outcome.err.append(buffer, static_cast<std::size_t>(n));
    }
    // A read may end mid-line: after "{a}\n{b" the first line is handled and "{b" waits in pending
    // for the rest.
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.starts_with('{')) continue;  // text: --help, --version
      Json event = Json::parse(line, nullptr, false);
      if (event.is_discarded()) {
        outcome.err += "[not JSON] " + line + "\n";
        continue;
      }
      outcome.lines.push_back(std::move(line));
      outcome.events.push_back(event);
      if (play.onLine) play.onLine(event, pid);
    }
  }
  if (outOpen || errOpen) {
    ADD_FAILURE() << "dozor did not end within the limit";
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  outcome.took = Clock::now() - started;
  // A child ended by a signal has no exit code, so exitStatus stays -1.
  if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  return outcome;
}

std::vector<Json> EventsNamed(const Outcome& o, const std::string& name) {
  std::vector<Json> out;
  for (const Json& e : o.events) {
    if (e.value("event", "") == name) out.push_back(e);
  }
  return out;
}

void ExpectPortRestored(int masterFd, const termios& before) {
  termios after{};
  ASSERT_EQ(::tcgetattr(masterFd, &after), 0);
  EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

}  // namespace scooter::testing
