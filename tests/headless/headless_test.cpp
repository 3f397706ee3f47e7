// Both programs' headless modes run as processes, each against a
// pseudo-terminal whose master side the test plays as the far device: the
// JSON lines they write, the bytes they send, their exit statuses and their
// refusal of bad arguments. Then the windows' own command line, which makes
// the README's pictures of a read.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "display_sim/display_logic.h"
#include "protocol/halten.h"
#include "util/pty_pair.h"

extern char** environ;

namespace scooter::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* kZentor2 = ZENTOR2_EXE;
constexpr const char* kOstrel = OSTREL_EXE;

// The display's first request of the Halten RS worked example: gear code 5,
// soft start, P8 90, EBS 1, counter 1.
const Bytes kHaltenRequest = {0x01, 0x03, 0x01, 0x00, 0x00, 0x05, 0x08, 0x5A,
                              0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0xD5};

// How often the device speaks and looks at what it was sent.
constexpr auto kTick = 20ms;
// Far above any run here: a child still going then has hung.
constexpr auto kRunLimit = 20s;

int MsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// One run of a program: its JSON lines, its standard error, what it sent
// and how it ended.
struct Outcome {
  std::vector<Json> events;
  std::string out;  // standard output as written
  std::string err;
  Bytes wire;
  int exitStatus = -1;  // -1: killed or hung
};

// The device's part in a run: what it sends every tick (`burst` copies of
// `frame`) and what it does on an event the program reports.
struct Device {
  PtyPair* pty = nullptr;
  Bytes frame;
  int burst = 1;
  std::function<void(const Json& event, pid_t child, PtyPair& pty)> onEvent;
  // After this event the test stops reading standard output and closes it.
  std::string closeOutputOn;
};

// Runs `exe` with `args` in `cwd` until it exits, playing `device`.
Outcome RunProgram(const char* exe, const std::vector<std::string>& args, Device device = {},
                   const fs::path& cwd = {}) {
  Outcome outcome;
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2 failed";
    return outcome;
  }
  std::vector<char*> argv{const_cast<char*>(exe)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  if (!cwd.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, exe, &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << exe;
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return outcome;
  }
  // Readable once the child has exited.
  const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));

  std::string pending;  // standard output not yet split into lines
  bool outOpen = true, errOpen = true;
  const auto deadline = Clock::now() + kRunLimit;
  while ((outOpen || errOpen) && MsUntil(deadline) > 0) {
    PtyPair* pty = device.pty;
    if (pty != nullptr && pty->Ok()) {
      for (int i = 0; i < device.burst && !device.frame.empty(); ++i) pty->Send(device.frame);
      const Bytes sent = pty->Receive(4096, 0ms);
      outcome.wire.insert(outcome.wire.end(), sent.begin(), sent.end());
    }
    pollfd fds[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0}, {errOpen ? errPipe[0] : -1, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(kTick.count())) <= 0) continue;
    char buffer[4096];
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(outPipe[0], buffer, sizeof buffer);
      if (n <= 0) outOpen = false;
      else pending.append(buffer, static_cast<std::size_t>(n)), outcome.out.append(buffer, static_cast<std::size_t>(n));
    }
    if (fds[1].revents != 0) {
      const ssize_t n = ::read(errPipe[0], buffer, sizeof buffer);
      if (n <= 0) errOpen = false;
      else outcome.err.append(buffer, static_cast<std::size_t>(n));
    }
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      Json event = Json::parse(line, nullptr, false);
      if (event.is_discarded()) {
        ADD_FAILURE() << "not a JSON line: " << line;
        continue;
      }
      outcome.events.push_back(event);
      if (device.onEvent && pty != nullptr) device.onEvent(event, pid, *pty);
      if (outOpen && event.value("event", "") == device.closeOutputOn) {
        ::close(outPipe[0]);
        outPipe[0] = -1;
        outOpen = false;
        pending.clear();
        break;
      }
    }
  }
  EXPECT_TRUE(pending.empty()) << "unterminated line: " << pending;

  pollfd gone{exited, POLLIN, 0};
  if (exited < 0 || ::poll(&gone, 1, MsUntil(deadline + 5s)) != 1) {
    ADD_FAILURE() << exe << " did not end";
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
  if (exited >= 0) ::close(exited);
  if (outPipe[0] >= 0) ::close(outPipe[0]);
  ::close(errPipe[0]);
  return outcome;
}

// The events other than "rx" and "tx", whose number follows the timing.
std::vector<std::string> Milestones(const Outcome& o) {
  std::vector<std::string> names;
  for (const Json& e : o.events) {
    const std::string name = e.value("event", "?");
    if (name != "rx" && name != "tx") names.push_back(name);
  }
  return names;
}

long Count(const Outcome& o, const std::string& name) {
  return std::count_if(o.events.begin(), o.events.end(),
                       [&](const Json& e) { return e.value("event", "") == name; });
}

const Json* FirstEvent(const Outcome& o, const std::string& name) {
  for (const Json& e : o.events) {
    if (e.value("event", "") == name) return &e;
  }
  return nullptr;
}

// Every line is an object with its event name and a time that never runs back.
void ExpectWellFormed(const Outcome& o) {
  double last = 0;
  for (const Json& e : o.events) {
    ASSERT_TRUE(e.is_object() && e.contains("event") && e["event"].is_string()) << e.dump();
    ASSERT_TRUE(e.contains("t") && e["t"].is_number()) << e.dump();
    EXPECT_GE(e["t"].get<double>(), last) << e.dump();
    last = e["t"].get<double>();
  }
}

// The port as the test sets it before a run: a rate and framing that the
// programs never use, so a port left at theirs shows.
termios MarkPort(PtyPair& pty) {
  termios tio{};
  ::tcgetattr(pty.MasterFd(), &tio);
  ::cfsetspeed(&tio, B4800);
  tio.c_cflag |= CSTOPB | PARENB;
  ::tcsetattr(pty.MasterFd(), TCSANOW, &tio);
  ::tcgetattr(pty.MasterFd(), &tio);
  return tio;
}

void ExpectPortRestored(PtyPair& pty, const termios& before) {
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.MasterFd(), &after), 0);
  EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

// The first whole Halten RS request in what a display simulator sent.
std::optional<Frame> FirstRequest(const Bytes& wire) {
  for (std::size_t i = 0; i + kHaltenFrameLength <= wire.size(); ++i) {
    if (wire[i] == 0x01 && wire[i + 1] == 0x03) {
      Frame frame{};
      std::copy_n(wire.begin() + static_cast<std::ptrdiff_t>(i), kHaltenFrameLength, frame.begin());
      return frame;
    }
  }
  return std::nullopt;
}

void SendSignalOn(const std::string& event, int signal, const Json& e, pid_t child) {
  if (e.value("event", "") == event) ::kill(child, signal);
}

// ---- Runs against a device -------------------------------------------------

struct RunCase {
  std::string name;
  const char* exe;
  std::vector<std::string> args;  // after --headless --port PATH
  Bytes frame;                    // what the device sends every tick
  int burst;
  std::function<void(const Json&, pid_t, PtyPair&)> onEvent;
  std::string closeOutputOn;
  int exitStatus;
  std::vector<std::string> milestones;  // the events but "rx" and "tx", in order
  std::function<void(const Outcome&, const fs::path& cwd)> check;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class HeadlessRun : public ::testing::TestWithParam<RunCase> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/headless-run-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    cwd_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(cwd_, ec);
  }
  fs::path cwd_;
};

TEST_P(HeadlessRun, EventsExitAndPort) {
  const RunCase& c = GetParam();
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  const termios before = MarkPort(pty);
  std::vector<std::string> args{"--headless", "--port", pty.SlavePath()};
  args.insert(args.end(), c.args.begin(), c.args.end());

  const Outcome o = RunProgram(c.exe, args, Device{&pty, c.frame, c.burst, c.onEvent, c.closeOutputOn}, cwd_);

  ExpectWellFormed(o);
  EXPECT_EQ(o.exitStatus, c.exitStatus) << o.err;
  EXPECT_EQ(Milestones(o), c.milestones) << o.out;
  if (const Json* connect = FirstEvent(o, "connect")) {
    EXPECT_EQ((*connect)["port"], pty.SlavePath());
    EXPECT_EQ((*connect)["status"], "Соединение установ.");
  }
  if (pty.Ok()) ExpectPortRestored(pty, before);
  if (c.check) c.check(o, cwd_);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, HeadlessRun,
    ::testing::Values(
        RunCase{"Zentor2SingleReadDecodesTheRequest", kZentor2, {}, kHaltenRequest, 1, {}, "", 0,
                {"connect", "end"},
                [](const Outcome& o, const fs::path&) {
                  EXPECT_EQ(Count(o, "rx"), 1) << o.out;
                  const Json expected = {
                      {"rx", "01 03 01 00 00 05 08 5A 00 80 01 00 00 00 D5 "},
                      {"rx_prev", ""}, {"status", "1й пакет"}, {"link_status", 1},
                      {"zero_start", "0"}, {"cruise", "0"}, {"soft_start", "1"}, {"ebs", "1"},
                      {"power_limit", "90"}, {"throttle", ""}, {"gear", "05"},
                      {"speed_limit", ""}, {"motor_poles", ""}};
                  const Json* rx = FirstEvent(o, "rx");
                  ASSERT_NE(rx, nullptr);
                  for (const auto& [key, value] : expected.items()) {
                    EXPECT_EQ((*rx)[key], value) << key;
                  }
                  const Json* end = FirstEvent(o, "end");
                  ASSERT_NE(end, nullptr);
                  EXPECT_EQ((*end)["link_status"], 1);
                  EXPECT_EQ((*end)["status"], "1й пакет");
                  EXPECT_FALSE(end->contains("file"));
                }},
        // The controller is silent: Ostrel keeps sending until --seconds.
        RunCase{"OstrelSendsTheGearUntilSeconds", kOstrel,
                {"--simulate", "--gear", "6", "--read", "continuous", "--seconds", "2"}, {}, 0, {}, "", 0,
                {"connect", "end"},
                [](const Outcome& o, const fs::path&) {
                  const std::optional<Frame> request = FirstRequest(o.wire);
                  ASSERT_TRUE(request) << o.wire.size() << " bytes sent";
                  EXPECT_EQ(DecodeHaltenRequest(*request).gearCode, GearCodes[6]);
                  const Json* tx = FirstEvent(o, "tx");
                  ASSERT_NE(tx, nullptr);
                  const std::string line = (*tx)["tx"];
                  EXPECT_EQ(line.size(), 3 * kHaltenFrameLength) << line;
                  EXPECT_EQ(line.substr(0, 6), "01 03 ") << line;
                  EXPECT_GE(o.events.back()["t"].get<double>(), 2.0);
                }},
        RunCase{"Zentor2ContinuousReadEndsOnSigterm", kZentor2, {"--read", "continuous"}, kHaltenRequest, 1,
                [](const Json& e, pid_t child, PtyPair&) { SendSignalOn("rx", SIGTERM, e, child); }, "", 0,
                {"connect", "end"},
                [](const Outcome& o, const fs::path&) {
                  ASSERT_GE(Count(o, "rx"), 1) << o.out;
                  const auto lastRx = std::find_if(o.events.rbegin(), o.events.rend(), [](const Json& e) {
                    return e.value("event", "") == "rx";
                  });
                  EXPECT_EQ(o.events.back()["status"], (*lastRx)["status"]) << "the window's text stays";
                }},
        RunCase{"OstrelContinuousReadEndsOnSigint", kOstrel, {"--read", "continuous", "--simulate"}, {}, 0,
                [](const Json& e, pid_t child, PtyPair&) { SendSignalOn("connect", SIGINT, e, child); }, "", 0,
                {"connect", "end"}, nullptr},
        // Whoever read the events went away: the run stops, the port is restored.
        RunCase{"OstrelEndsWhenItsOutputCloses", kOstrel, {"--read", "continuous", "--simulate"}, {}, 0, {},
                "connect", 1, {"connect"}, nullptr},
        RunCase{"Zentor2CaptureWritesItsFile", kZentor2, {"--read", "capture"}, kHaltenRequest, 10, {}, "", 0,
                {"connect", "end"},
                [](const Outcome& o, const fs::path& cwd) {
                  const Json& end = o.events.back();
                  EXPECT_EQ(end["status"], "300/600 пак. зап.");
                  EXPECT_EQ(end["link_status"], 300);
                  ASSERT_TRUE(end["file"].is_string()) << end.dump();
                  const fs::path file = cwd / end["file"].get<std::string>();
                  EXPECT_TRUE(fs::path(end["file"].get<std::string>()).filename().string().starts_with("bk"));
                  std::ifstream in(file, std::ios::binary);
                  ASSERT_TRUE(in) << file;
                  const std::string text((std::istreambuf_iterator<char>(in)), {});
                  EXPECT_NE(text.find("01 03 01 00 00 05 08 5A 00 80 01 00 00 00 D5 "), std::string::npos);
                  EXPECT_GE(std::count(text.begin(), text.end(), '\n'), 300);
                }},
        RunCase{"Zentor2ReportsTheDeviceGone", kZentor2, {"--read", "continuous"}, kHaltenRequest, 1,
                [](const Json& e, pid_t, PtyPair& pty) {
                  if (e.value("event", "") == "rx") pty.CloseMaster();
                },
                "", 4, {"connect", "error", "end"},
                [](const Outcome& o, const fs::path&) {
                  const Json* error = FirstEvent(o, "error");
                  ASSERT_NE(error, nullptr) << o.out;
                  EXPECT_EQ((*error)["status"], "Связь с COM1 потеряна");
                  EXPECT_FALSE((*error)["reason"].get<std::string>().empty());
                }}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

// ---- Refused before the port is touched -------------------------------------

struct RefusedCase {
  std::string name;
  const char* exe;
  std::vector<std::string> args;
  std::string said;  // in the message on standard error
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class HeadlessRefused : public ::testing::TestWithParam<RefusedCase> {};

// A port that does not exist: a program that opened it before refusing its
// arguments would end with 3, not 2.
constexpr const char* kNoSuchPort = "/nonexistent/tty";

TEST_P(HeadlessRefused, ExitTwoWithAMessageAndNoOutput) {
  const RefusedCase& c = GetParam();
  std::vector<std::string> args{"--headless"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const Outcome o = RunProgram(c.exe, args);
  EXPECT_EQ(o.exitStatus, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find(c.said), std::string::npos) << o.err;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, HeadlessRefused,
    ::testing::Values(
        RefusedCase{"GearAboveSeven", kOstrel, {"--port", kNoSuchPort, "--gear", "9"}, "--gear"},
        RefusedCase{"UnknownProtocol", kZentor2, {"--port", kNoSuchPort, "--protocol", "foo"}, "foo"},
        RefusedCase{"NoPort", kOstrel, {"--gear", "3"}, "--port"},
        RefusedCase{"VtAboveRange", kZentor2, {"--port", kNoSuchPort, "--vt", "1025"}, "--vt"},
        RefusedCase{"ThrottleNotANumber", kOstrel, {"--port", kNoSuchPort, "--throttle", "12x"}, "--throttle"},
        RefusedCase{"EbsAboveTwo", kOstrel, {"--port", kNoSuchPort, "--ebs=3"}, "--ebs"},
        RefusedCase{"SoftStartNotABox", kOstrel, {"--port", kNoSuchPort, "--soft-start", "2"}, "--soft-start"},
        RefusedCase{"SecondsNotAboveZero", kZentor2, {"--port", kNoSuchPort, "--seconds", "0"}, "--seconds"},
        RefusedCase{"OtherProgramsControl", kZentor2, {"--port", kNoSuchPort, "--gear", "3"}, "--gear"},
        RefusedCase{"ValueMissing", kZentor2, {"--port", kNoSuchPort, "--p"}, "--p"},
        RefusedCase{"ContinuousUnderTest", kZentor2,
                    {"--port", kNoSuchPort, "--protocol", "test", "--read", "continuous"}, "test"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// ---- A port that cannot be opened --------------------------------------------

TEST(HeadlessNoPort, ExitThreeWithTheWindowsTextAndWhy) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  // Another program holds the port.
  const int holder = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

  struct Case {
    const char* exe;
    std::string port;
  };
  for (const Case& c : {Case{kZentor2, kNoSuchPort}, Case{kOstrel, pty.SlavePath()}}) {
    const Outcome o = RunProgram(c.exe, {"--headless", "--port", c.port});
    ExpectWellFormed(o);
    EXPECT_EQ(o.exitStatus, 3) << c.port << ": " << o.err;
    ASSERT_EQ(Milestones(o), std::vector<std::string>{"error"}) << o.out;
    ASSERT_EQ(o.events.size(), 1u) << o.out;
    EXPECT_EQ(o.events[0]["status"], "Нет доступа к COM1");
    EXPECT_NE(o.events[0]["reason"].get<std::string>().find(c.port), std::string::npos) << o.out;
  }
  ::close(holder);
}

// ---- The window's command line ------------------------------------------------

struct PictureCase {
  const char* name;
  const char* exe;
  Bytes frame;              // what the far device sends
  std::uint8_t sentStart;  // the first byte of the frames the program sends
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class WindowPicture : public ::testing::TestWithParam<PictureCase> {};

// --start connects and reads with the simulate box ticked; --screenshot then
// takes its picture once every hex line shows a frame (it gives up with 1
// when none comes).
TEST_P(WindowPicture, TakenDuringARead) {
  const PictureCase& c = GetParam();
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  const fs::path file = fs::temp_directory_path() / (std::string(c.name) + "-" + std::to_string(::getpid()) + ".png");
  const Outcome o = RunProgram(
      c.exe, {"--port", pty.SlavePath(), "--start", "halten", "--screenshot", file.string()}, Device{&pty, c.frame});
  EXPECT_EQ(o.exitStatus, 0) << o.err;
  EXPECT_TRUE(fs::exists(file) && fs::file_size(file) > 0);
  ASSERT_FALSE(o.wire.empty()) << "nothing sent: the simulate box was not ticked";
  EXPECT_EQ(o.wire[0], c.sentStart);
  fs::remove(file);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, WindowPicture,
    ::testing::Values(PictureCase{"zentor2", kZentor2, kHaltenRequest, 0x36},
                      PictureCase{"ostrel", kOstrel,
                                  {0x36, 0x01, 0x00, 0x10, 0x10, 0x10, 0x00, 0x10, 0x74, 0x10, 0x42, 0x85,
                                   0x41, 0x10, 0xC5},
                                  0x01}),
    [](const ::testing::TestParamInfo<PictureCase>& info) { return info.param.name; });

TEST(WindowOptions, StartWithoutAContinuousReadIsRefused) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const Outcome o = RunProgram(kOstrel, {"--port", kNoSuchPort, "--start", "test"});
  EXPECT_EQ(o.exitStatus, 2);
  EXPECT_NE(o.err.find("--start"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace scooter::testing
