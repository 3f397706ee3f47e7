// Dozor started with standard input, output or error closed (alone and all
// together, with and without --log): a closed descriptor must not become
// one of its taps or its log. The test plays both wires and reads their far
// ends: not one byte may come back, and the log holds every frame once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dozor_process.h"
#include "util/pty_pair.h"
#include "util/scratch_dir.h"

// Runs the real dozor program once per case, with a chosen set of standard descriptors missing
// from the child. RunWithClosed spawns it on the two ptys' slave paths, feeds both lines and
// drains its pipes in a single loop, and returns a ClosedRun. FrameLines then turns the captured
// output, and the log file where there is one, into frame events that the test counts against each
// other. The ptys must exist before the spawn, because their paths are arguments.
extern char** environ;

namespace scooter::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ClosedCase {
  const char* name;
  std::vector<int> closed;  // descriptors closed in the child
  bool log;
};

struct ClosedRun {
  // Stays -1 when the child never started or was ended by a signal, so the test's check for 0
  // fails then too.
  int exitStatus = -1;
  std::string out;                 // standard output, when it was open
  std::size_t bytesOnTheWires = 0;  // what came back from the taps' far ends
  std::string firstBytes;           // the first of them, to show
};

// Starts dozor with `closed` closed, plays both wires until it ends (at its
// --seconds), and collects what reaches the wires' far ends.
ClosedRun RunWithClosed(const std::vector<std::string>& args, const std::vector<int>& closed, PtyPair& requests,
                  PtyPair& responses) {
  ClosedRun run;
  const auto isClosed = [&](int fd) { return std::find(closed.begin(), closed.end(), fd) != closed.end(); };
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  // Close-on-exec keeps the pipes' own descriptors out of dozor; the copies dup2 makes on 1 and 2
  // do not carry the flag and survive the exec.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2 failed";
    return run;
  }
  std::vector<char*> argv{const_cast<char*>(DOZOR_EXE)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  // A stream that is to be closed gets no copy of its pipe. Once the parent has closed its own
  // write end nobody holds one, and the first read below reports the end at once.
  if (!isClosed(1)) ::posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  if (!isClosed(2)) ::posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  // An open takes the lowest free number, so with 0, 1 and 2 closed the child's next opens can
  // land on exactly those.
  for (int fd : closed) ::posix_spawn_file_actions_addclose(&actions, fd);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start dozor";
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return run;
  }
  Wire requestWire(Kind::QsS4Request), responseWire(Kind::QsS4Response);
  unsigned id = 0;
  bool outOpen = true, errOpen = true, exited = false;
  int status = 0;
  const auto deadline = Clock::now() + 30s;
  // Goes on after the exit until both pipes have reached their end, so that output written just
  // before it is still collected.
  while (!(exited && !outOpen && !errOpen) && Clock::now() < deadline) {
    if (!exited) {
      // Both frames of a turn are made from the same id, the request first.
      requests.Send(requestWire.Next(++id));
      responses.Send(responseWire.Next(id));
    }
    for (PtyPair* wire : {&requests, &responses}) {
      const std::vector<std::uint8_t> back = wire->Receive(4096, 0ms);
      // The 200 decides when to stop appending; the chunk that crosses it is kept whole.
      if (run.firstBytes.size() < 200) run.firstBytes.append(back.begin(), back.end());
      run.bytesOnTheWires += back.size();
    }
    // poll skips a negative descriptor. A pipe at its end would otherwise report a hang-up on
    // every turn, and the loop would spin without its 20 ms pause.
    pollfd fds[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0}, {errOpen ? errPipe[0] : -1, POLLIN, 0}};
    ::poll(fds, 2, 20);
    char buffer[65536];
    // Any event leads to a read, since a hang-up may come without POLLIN and only the read's 0
    // marks the end.
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(outPipe[0], buffer, sizeof buffer);
      if (n <= 0) outOpen = false; else run.out.append(buffer, static_cast<std::size_t>(n));
    }
    if (fds[1].revents != 0) {
      // Standard error is read and thrown away: left unread, a full pipe would block dozor.
      const ssize_t n = ::read(errPipe[0], buffer, sizeof buffer);
      if (n <= 0) errOpen = false;
    }
    // Once reaped, the child must not be waited for again: its status is already held and its pid
    // may be reused.
    if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) exited = true;
  }
  if (!exited) {
    ADD_FAILURE() << "dozor did not end within the limit";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  // What the run's last moments may still have put on a wire.
  for (PtyPair* wire : {&requests, &responses}) run.bytesOnTheWires += wire->Receive(4096, 50ms).size();
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  return run;
}

// Takes only lines ended by a newline; a cut last line is left out. With exceptions turned off, a
// line that is not JSON comes back discarded and fails the test without ending the reading.
std::vector<Json> FrameLines(const std::string& text) {
  std::vector<Json> frames;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const Json line = Json::parse(text.substr(at, end - at), nullptr, false);
    EXPECT_FALSE(line.is_discarded()) << text.substr(at, end - at);
    if (!line.is_discarded() && line.value("event", "") == "frame") frames.push_back(line);
  }
  return frames;
}

// GoogleTest finds this by the argument's namespace, so it has to stay beside ClosedCase.
void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }

class DozorClosedStreams : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(DozorClosedStreams, NothingOnTheWiresAndEveryLogLineOnce) {
  const ClosedCase& c = GetParam();
  PtyPair requests, responses;
  ASSERT_TRUE(requests.Ok() && responses.Ok());
  ScratchDir dir;
  const fs::path log = dir.Path() / "line.jsonl";
  std::vector<std::string> args = {"--headless", "--port", requests.SlavePath(), "--port", responses.SlavePath(),
                                   "--seconds", "2"};
  if (c.log) args.insert(args.end(), {"--log", log.string()});
  const ClosedRun run = RunWithClosed(args, c.closed, requests, responses);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.bytesOnTheWires, 0u) << "written onto the line: " << run.firstBytes;

  // With descriptor 1 closed nothing can reach run.out, so an empty list is no failure there.
  const bool outOpen = std::find(c.closed.begin(), c.closed.end(), 1) == c.closed.end();
  const std::vector<Json> shown = FrameLines(run.out);
  if (outOpen) {
    EXPECT_FALSE(shown.empty()) << run.out.substr(0, 2000);
  }
  if (!c.log) return;
  std::ifstream in(log, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<Json> logged = FrameLines(text);
  ASSERT_FALSE(logged.empty()) << text.substr(0, 2000);
  std::set<std::uint64_t> indices;
  for (const Json& frame : logged) {
    EXPECT_TRUE(indices.insert(frame.at("index").get<std::uint64_t>()).second)
        << "frame " << frame.at("index") << " logged twice";
  }
  // Indices start at 0 and are distinct, so the highest plus one is the count: 0, 1, 3 would give
  // 4 against 3 lines. Frames missing at the very end do not show here, only in the comparison
  // with standard output below.
  EXPECT_EQ(*indices.rbegin() + 1, logged.size()) << "frames missing from the log";
  if (outOpen) {
    EXPECT_EQ(logged.size(), shown.size());
  }
}

// The names become part of the test names, so they hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Descriptors, DozorClosedStreams,
                         ::testing::Values(ClosedCase{"stdin", {0}, false}, ClosedCase{"stdout", {1}, false},
                                           ClosedCase{"stderr", {2}, false}, ClosedCase{"all", {0, 1, 2}, false},
                                           ClosedCase{"stdin_log", {0}, true}, ClosedCase{"stdout_log", {1}, true},
                                           ClosedCase{"stderr_log", {2}, true}, ClosedCase{"all_log", {0, 1, 2}, true}),
                         [](const ::testing::TestParamInfo<ClosedCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace scooter::testing
