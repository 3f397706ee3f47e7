// Both programs' headless modes run as processes, each against a
// pseudo-terminal whose master side the test plays as the far device: the
// JSON lines they write, the bytes they send, their exit statuses and their
// refusal of bad arguments. Then the windows' own command line, which makes
// the README's pictures of a read.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "display_sim/display_logic.h"
#include "protocol/hex_text.h"
#include "protocol/halten.h"
#include "protocol/qs_s4.h"
#include "serial/stop_event.h"
#include "util/pty_pair.h"
#include "util/scratch_dir.h"
#include "version.h"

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
const Bytes kHaltenRequest = {0x01, 0x03, 0x01, 0x00, 0x00, 0x05, 0x08, 0x5A, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0xD5};

// A display's QS-S4 request: gear code 0B, zero start, 4 motor poles, EBS 2,
// soft start 1, speed limit 90, power limit 80, throttle 400, cruise.
const Bytes kQsS4Request = {0x01, 0x14, 0x00, 0x00, 0x0B, 0x40, 0x04, 0x00, 0x00, 0x02,
                            0x01, 0x00, 0x5A, 0x50, 0x00, 0x00, 0x01, 0x90, 0x4C, 0x8E};

// A controller's response as the display reads it: start byte 0x36, 15 bytes.
const Bytes kHaltenResponse = {0x36, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x75, 0x31, 0x10, 0x63};

// A response whose counter (byte 1) is 0x00 and whose checksum holds: every
// one of them goes into an Ostrel Halten RS capture's mask list.
const Bytes kHaltenResponseCounterZero = {0x36, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0x00, 0x00, 0x00, 0x75, 0x31, 0x10, 0x62};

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
  using OnEvent = std::function<void(const Json& event, pid_t child, PtyPair& pty)>;
  Device(PtyPair* device = nullptr, Bytes sends = {}, int each = 1, OnEvent on = {}, std::string closeOn = {})
      : pty(device), frame(std::move(sends)), burst(each), onEvent(std::move(on)), closeOutputOn(std::move(closeOn)) {}

  PtyPair* pty = nullptr;
  Bytes frame;
  int burst = 1;
  OnEvent onEvent;
  // After this event the test stops reading standard output and closes it.
  std::string closeOutputOn;
  // Frames sent in all before the device falls silent (0: no end).
  std::size_t limit = 0;
  // The device speaks only once the program has written this event ("": at once).
  std::string startOn;
  // Standard output is text (--help), not JSON lines.
  bool textOutput = false;
  // Played once instead of `frame`, from when the device speaks: the first
  // `pacedBytes` of it at `bytesPerSecond` (a line's rate, ten bits a
  // byte: bytes trickle in as they would from a real device), the rest as
  // fast as the line takes them.
  Bytes line;
  std::size_t bytesPerSecond = 0;
  std::size_t pacedBytes = SIZE_MAX;
};

// How much of `device.line` is due `elapsed` after the device began.
std::size_t LineDue(const Device& device, Clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const auto paced = static_cast<std::size_t>(seconds * static_cast<double>(device.bytesPerSecond));
  if (device.bytesPerSecond == 0 || paced >= device.pacedBytes) return device.line.size();
  return std::min(paced, device.line.size());
}

// Runs `exe` with `args` in `cwd` until it exits, playing `device`; after
// `limit` (and a quarter of it to spare, 5 s at most) it is killed as hung.
Outcome RunProgram(const char* exe, const std::vector<std::string>& args, Device device = {},
                   const fs::path& cwd = {}, Clock::duration limit = kRunLimit) {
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
  const auto deadline = Clock::now() + limit;
  std::size_t framesSent = 0;
  bool speaking = device.startOn.empty();
  Clock::time_point spoke = Clock::now();  // when the device began to speak
  std::size_t lineSent = 0;                // of device.line
  while ((outOpen || errOpen) && MsUntil(deadline) > 0) {
    PtyPair* pty = device.pty;
    if (pty != nullptr && pty->Ok()) {
      for (int i = 0; speaking && i < device.burst && !device.frame.empty(); ++i) {
        if (device.limit != 0 && framesSent == device.limit) break;
        // A frame waits for a later tick while the line takes nothing: the
        // program reads none (it may have closed its port at the end of its
        // seconds and be writing its last lines), and a send would stall.
        pollfd room{pty->MasterFd(), POLLOUT, 0};
        if (::poll(&room, 1, 0) != 1) break;
        pty->Send(device.frame);
        ++framesSent;
      }
      // A little at a time: the loop goes on reading the program's output.
      for (std::size_t due = speaking ? LineDue(device, Clock::now() - spoke) : 0; lineSent < due;) {
        pollfd room{pty->MasterFd(), POLLOUT, 0};
        if (::poll(&room, 1, 0) != 1) break;
        const std::size_t n = std::min<std::size_t>(due - lineSent, 512);
        const auto from = device.line.begin() + static_cast<std::ptrdiff_t>(lineSent);
        pty->Send(Bytes(from, from + static_cast<std::ptrdiff_t>(n)));
        lineSent += n;
      }
      const Bytes sent = pty->Receive(4096, 0ms);
      outcome.wire.insert(outcome.wire.end(), sent.begin(), sent.end());
    }
    pollfd fds[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0}, {errOpen ? errPipe[0] : -1, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(kTick.count())) <= 0) continue;
    // As much as a pipe holds: a test that reads less than the device makes
    // the program write falls further behind at every tick.
    char buffer[65536];
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(outPipe[0], buffer, sizeof buffer);
      if (n <= 0)
        outOpen = false;
      else
        pending.append(buffer, static_cast<std::size_t>(n)), outcome.out.append(buffer, static_cast<std::size_t>(n));
    }
    if (fds[1].revents != 0) {
      const ssize_t n = ::read(errPipe[0], buffer, sizeof buffer);
      if (n <= 0)
        errOpen = false;
      else
        outcome.err.append(buffer, static_cast<std::size_t>(n));
    }
    if (device.textOutput) pending.clear();
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      Json event = Json::parse(line, nullptr, false);
      if (event.is_discarded()) {
        ADD_FAILURE() << "not a JSON line: " << line;
        continue;
      }
      outcome.events.push_back(event);
      if (!speaking && event.value("event", "") == device.startOn) {
        speaking = true;
        spoke = Clock::now();
      }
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
  if (exited < 0 || ::poll(&gone, 1, MsUntil(deadline + std::min<Clock::duration>(5s, limit / 4))) != 1) {
    ADD_FAILURE() << exe << " did not end";
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.err += std::string("\n[ended by ") + ::strsignal(WTERMSIG(status)) + "]";
  if (exited >= 0) ::close(exited);
  if (outPipe[0] >= 0) ::close(outPipe[0]);
  ::close(errPipe[0]);
  return outcome;
}

// "01 03 0A", as a frame event's "hex".
std::string HexOf(const Bytes& bytes) {
  std::string text;
  char byte[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(byte, sizeof byte, "%.2X ", b);
    text += byte;
  }
  if (!text.empty()) text.pop_back();
  return text;
}

// The frames `exe --decode` reads back from a capture file that holds
// `count` copies of `frame` and nothing else: each on its line with its
// index, bytes, checksum and fields; then the end, and exit 0.
void ExpectDecodedCapture(const char* exe, const fs::path& file, const Bytes& frame, std::size_t count,
                          const std::vector<std::string>& fieldNames) {
  const Outcome o = RunProgram(exe, {"--decode", file.string()});
  EXPECT_EQ(o.exitStatus, 0) << o.err << o.out.substr(0, 2000);
  ASSERT_EQ(o.events.size(), count + (frame[0] == 0x36 ? 2 : 1)) << o.out.substr(0, 2000);
  const std::string hex = HexOf(frame);
  for (std::size_t i = 0; i < count; ++i) {
    const Json& e = o.events[i];
    ASSERT_EQ(e["event"], "frame") << e.dump();
    EXPECT_EQ(e["line"], i + 2);
    EXPECT_EQ(e["index"], i);
    EXPECT_EQ(e["dir"], "rx");
    EXPECT_EQ(e["protocol"], "halten");
    EXPECT_EQ(e["hex"], hex);
    EXPECT_EQ(e["checksum_ok"], true);
    EXPECT_FALSE(e.contains("time") || e.contains("t")) << e.dump();
    for (const std::string& field : fieldNames) EXPECT_TRUE(e["fields"][field].is_number()) << field;
    EXPECT_EQ(e.contains("unmasked"), frame[0] == 0x36);
  }
  if (frame[0] == 0x36) {
    const Json& masks = o.events[count];
    EXPECT_EQ(masks["event"], "mask_list");
    EXPECT_EQ(masks["line"], count + 2);
    EXPECT_EQ(masks["count"], count);
    EXPECT_EQ(masks["expected"], count);
    EXPECT_EQ(masks["agreeing"], count);
  }
  EXPECT_EQ(o.events.back(), Json({{"event", "end"}, {"frames", count}, {"errors", 0}}));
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
  return std::count_if(o.events.begin(), o.events.end(), [&](const Json& e) { return e.value("event", "") == name; });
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

// Sends `signal` once, on the first `event` of a run, as a user pressing ^C
// once would. A signal sent on every event could reach the program after it
// has reported its end and put the default dispositions back.
Device::OnEvent SignalOnFirst(const std::string& event, int signal) {
  auto signalled = std::make_shared<pid_t>(-1);
  return [=](const Json& e, pid_t child, PtyPair&) {
    if (e.value("event", "") != event || *signalled == child) return;
    *signalled = child;
    ::kill(child, signal);
  };
}

// Whether `text` has the shape of `pattern`: a 0 stands for any digit, a +
// for a sign, anything else for itself.
bool HasShape(const std::string& text, const std::string& pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char p = pattern[i];
    if (p == '0' ? !std::isdigit(static_cast<unsigned char>(c)) : p == '+' ? (c != '+' && c != '-') : c != p)
      return false;
  }
  return true;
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
  const termios before = pty.MarkSettings();
  std::vector<std::string> args{"--headless", "--port", pty.SlavePath()};
  args.insert(args.end(), c.args.begin(), c.args.end());

  const Outcome o = RunProgram(c.exe, args, Device{&pty, c.frame, c.burst, c.onEvent, c.closeOutputOn}, cwd_);

  ExpectWellFormed(o);
  EXPECT_EQ(o.exitStatus, c.exitStatus) << o.err;
  EXPECT_EQ(Milestones(o), c.milestones) << o.out;
  if (const Json* connect = FirstEvent(o, "connect")) {
    EXPECT_EQ((*connect)["port"], pty.SlavePath());
    EXPECT_EQ((*connect)["device"], pty.SlavePath());
    EXPECT_EQ((*connect)["status"], "Соединение установ.");
  }
  if (pty.Ok()) ExpectPortRestored(pty, before);
  if (c.check) c.check(o, cwd_);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, HeadlessRun,
    ::testing::Values(
        RunCase{"Zentor2SingleReadDecodesTheRequest",
                kZentor2,
                {},
                kHaltenRequest,
                1,
                {},
                "",
                0,
                {"connect", "end"},
                [](const Outcome& o, const fs::path&) {
                  EXPECT_EQ(Count(o, "rx"), 1) << o.out;
                  // Only the fields Halten RS carries, under the frame lines' names.
                  const Json expected = {{"rx", "01 03 01 00 00 05 08 5A 00 80 01 00 00 00 D5 "},
                                         {"rx_prev", ""},
                                         {"status", "1й пакет"},
                                         {"link_status", 1},
                                         {"fields",
                                          {{"gear_code", 5},
                                           {"zero_start", 0},
                                           {"cruise", 0},
                                           {"soft_start", 1},
                                           {"ebs_level", 1},
                                           {"power_limit", 90}}}};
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
        // Every field of a QS-S4 request, decoded from the frame (the gear
        // code's box shows it in hex, the line as a number).
        RunCase{"Zentor2SingleReadDecodesAQsS4Request",
                kZentor2,
                {"--protocol", "qs-s4"},
                kQsS4Request,
                1,
                {},
                "",
                0,
                {"connect", "end"},
                [](const Outcome& o, const fs::path&) {
                  const Json expected = {{"throttle", 400},   {"gear_code", 11},   {"zero_start", 1},
                                         {"cruise", 1},       {"soft_start", 1},   {"ebs_level", 2},
                                         {"power_limit", 80}, {"speed_limit", 90}, {"motor_poles", 4}};
                  const Json* rx = FirstEvent(o, "rx");
                  ASSERT_NE(rx, nullptr) << o.out;
                  EXPECT_EQ((*rx)["fields"], expected);
                }},
        // The controller is silent: Ostrel keeps sending until --seconds,
        // and the run ends with 6, having read no frame.
        RunCase{"OstrelSendsTheGearUntilSeconds",
                kOstrel,
                {"--simulate", "--gear", "6", "--read", "continuous", "--seconds", "2"},
                {},
                0,
                {},
                "",
                6,
                {"connect", "timeout", "end"},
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
        RunCase{"Zentor2ContinuousReadEndsOnSigterm",
                kZentor2,
                {"--read", "continuous"},
                kHaltenRequest,
                1,
                SignalOnFirst("rx", SIGTERM),
                "",
                0,
                {"connect", "end"},
                [](const Outcome& o, const fs::path&) {
                  ASSERT_GE(Count(o, "rx"), 1) << o.out;
                  const auto lastRx = std::find_if(o.events.rbegin(), o.events.rend(),
                                                   [](const Json& e) { return e.value("event", "") == "rx"; });
                  EXPECT_EQ(o.events.back()["status"], (*lastRx)["status"]) << "the window's text stays";
                }},
        RunCase{"OstrelContinuousReadEndsOnSigint",
                kOstrel,
                {"--read", "continuous", "--simulate"},
                kHaltenResponse,
                1,
                SignalOnFirst("rx", SIGINT),
                "",
                0,
                {"connect", "end"},
                nullptr},
        // Without --seconds, as in the window: the display is silent, the
        // reader's wait runs out, nothing runs any more and the run ends.
        RunCase{"Zentor2ContinuousReadEndsWhenTheDisplayIsSilent",
                kZentor2,
                {"--read", "continuous"},
                {},
                0,
                {},
                "",
                6,
                {"connect", "timeout", "end"},
                [](const Outcome& o, const fs::path&) {
                  const Json* timeout = FirstEvent(o, "timeout");
                  ASSERT_NE(timeout, nullptr);
                  EXPECT_EQ((*timeout)["status"], "Time Out");
                  EXPECT_EQ((*timeout)["link_status"], 0);
                  EXPECT_LT(o.events.back()["t"].get<double>(), 5.0);
                }},
        // With --seconds it listens all that time, tells the silence once,
        // and a run that heard nothing is exit 6 still.
        RunCase{"Zentor2ContinuousReadListensForItsSecondsThroughSilence",
                kZentor2,
                {"--read", "continuous", "--seconds", "1.5"},
                {},
                0,
                {},
                "",
                6,
                {"connect", "timeout", "end"},
                [](const Outcome& o, const fs::path&) {
                  EXPECT_GE(o.events.back()["t"].get<double>(), 1.5);
                }},
        // Whoever read the events went away: the run stops, the port is restored.
        RunCase{"OstrelEndsWhenItsOutputCloses",
                kOstrel,
                {"--read", "continuous", "--simulate"},
                {},
                0,
                {},
                "connect",
                1,
                {"connect"},
                nullptr},
        RunCase{"Zentor2CaptureWritesItsFile",
                kZentor2,
                {"--read", "capture"},
                kHaltenRequest,
                10,
                {},
                "",
                0,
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
                  // Either program reads it back, frame for frame.
                  for (const char* exe : {kZentor2, kOstrel}) {
                    SCOPED_TRACE(exe);
                    ExpectDecodedCapture(exe, file, kHaltenRequest, 300, {"gear_code", "power_limit", "ebs_level"});
                  }
                }},
        RunCase{"OstrelCaptureWritesItsFileWithTheMasks",
                kOstrel,
                {"--read", "capture"},
                kHaltenResponseCounterZero,
                10,
                {},
                "",
                0,
                {"connect", "end"},
                [](const Outcome& o, const fs::path& cwd) {
                  const Json& end = o.events.back();
                  ASSERT_TRUE(end["file"].is_string()) << end.dump();
                  const fs::path file = cwd / end["file"].get<std::string>();
                  EXPECT_TRUE(file.filename().string().starts_with("km")) << file;
                  ExpectDecodedCapture(
                      kOstrel, file, kHaltenResponseCounterZero, 600,
                      {"speed_time", "power", "brake", "cruise_confirm", "e06", "e07", "e08", "e09", "e11"});
                }},
        RunCase{"Zentor2ReportsTheDeviceGone",
                kZentor2,
                {"--read", "continuous"},
                kHaltenRequest,
                1,
                [](const Json& e, pid_t, PtyPair& pty) {
                  if (e.value("event", "") == "rx") pty.CloseMaster();
                },
                "",
                4,
                {"connect", "error", "end"},
                [](const Outcome& o, const fs::path&) {
                  const Json* error = FirstEvent(o, "error");
                  ASSERT_NE(error, nullptr) << o.out;
                  const std::string status = (*error)["status"];
                  EXPECT_TRUE(status.starts_with("Связь с /dev/") && status.ends_with(" потеряна")) << status;
                  EXPECT_TRUE((*error)["reason"].get<std::string>().starts_with("устройство не отвечает")) << o.out;
                  EXPECT_FALSE((*error)["reason"].get<std::string>().empty());
                }}),
    [](const ::testing::TestParamInfo<RunCase>& param_info) { return param_info.param.name; });

// A stable name under /dev/serial/by-id is a link to the tty: it opens as
// given, and the connect line also names the device it leads to.
TEST(HeadlessPort, ALinkToTheDeviceOpensAndNamesTheDevice) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  ScratchDir dir;
  const fs::path link = dir.Path() / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  fs::create_symlink(pty.SlavePath(), link);
  const Outcome o =
      RunProgram(kZentor2, {"--headless", "--port", link.string()}, Device{&pty, kHaltenRequest}, dir.Path());
  EXPECT_EQ(o.exitStatus, 0) << o.err;
  const Json* connect = FirstEvent(o, "connect");
  ASSERT_NE(connect, nullptr) << o.out;
  EXPECT_EQ((*connect)["port"], link.string());
  EXPECT_EQ((*connect)["device"], pty.SlavePath());
}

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
        RefusedCase{"SecondsInfinite", kZentor2, {"--port", kNoSuchPort, "--seconds", "inf"}, "--seconds"},
        RefusedCase{"SecondsBeyondAnyNumber", kOstrel, {"--port", kNoSuchPort, "--seconds", "1e999"}, "--seconds"},
        RefusedCase{"OtherProgramsControl", kZentor2, {"--port", kNoSuchPort, "--gear", "3"}, "--gear"},
        RefusedCase{"ValueMissing", kZentor2, {"--port", kNoSuchPort, "--p"}, "--p"},
        RefusedCase{"ContinuousUnderTest",
                    kZentor2,
                    {"--port", kNoSuchPort, "--protocol", "test", "--read", "continuous"},
                    "test"},
        RefusedCase{"TemplateTokenNotHex", kZentor2, {"--port", kNoSuchPort, "--template", "36 ZZ 00"}, "ZZ"},
        RefusedCase{"TemplateTokenTooLong", kOstrel, {"--port", kNoSuchPort, "--template", "01 003 00"}, "003"},
        RefusedCase{"TemplateOfFortyBytes",
                    kZentor2,
                    {"--port", kNoSuchPort, "--template",
                     "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E "
                     "1F 20 21 22 23 24 25 26 27"},
                    "40 bytes"},
        RefusedCase{"ProtocolTwice",
                    kZentor2,
                    {"--port", kNoSuchPort, "--protocol", "halten", "--protocol", "qs-s4"},
                    "--protocol given twice"},
        RefusedCase{"BoxTwice", kZentor2, {"--port", kNoSuchPort, "--brake", "--brake"}, "--brake given twice"},
        // --set names a field of the frames the program sends, within its range.
        RefusedCase{"SetAboveTheRange", kZentor2, {"--port", kNoSuchPort, "--set", "power=300"},
                    "--set power=300: power is 0..255"},
        RefusedCase{"SetBelowTheRange", kOstrel, {"--port", kNoSuchPort, "--set=ebs_level=-1"}, "ebs_level is 0..255"},
        RefusedCase{"SetABitToTwo", kZentor2, {"--port", kNoSuchPort, "--protocol", "qs-s4", "--set", "brake=2"},
                    "brake is 0..1"},
        RefusedCase{"SetUnknownField", kZentor2, {"--port", kNoSuchPort, "--set", "gear=3"},
                    "have no field 'gear' (they have speed_time, power,"},
        RefusedCase{"SetAFieldTheOtherEndSends", kZentor2, {"--port", kNoSuchPort, "--set", "throttle=5"},
                    "no field 'throttle'"},
        RefusedCase{"SetAFieldTheProtocolLacks", kOstrel, {"--port", kNoSuchPort, "--set", "motor_poles=5"},
                    "under halten have no field 'motor_poles'"},
        RefusedCase{"SetNotANumber", kOstrel, {"--port", kNoSuchPort, "--set", "gear_code=5x"},
                    "'5x' is not a whole number; gear_code is 0..255"},
        RefusedCase{"SetWithoutAValue", kOstrel, {"--port", kNoSuchPort, "--set", "gear_code"}, "is not NAME=VALUE"},
        RefusedCase{"SetOneFieldTwice", kOstrel,
                    {"--port", kNoSuchPort, "--set", "gear_code=5", "--set", "cruise=1", "--set", "gear_code=7"},
                    "--set gear_code given twice"},
        RefusedCase{"SetUnderTheTestMode", kOstrel, {"--port", kNoSuchPort, "--protocol", "test", "--set", "cruise=1"},
                    "the test protocol sends no frames"},
        RefusedCase{"SetWithAReplay", kZentor2, {"--port", kNoSuchPort, "--replay", "x.txt", "--set", "power=1"},
                    "--set cannot go with it"}),
    [](const ::testing::TestParamInfo<RefusedCase>& param_info) { return param_info.param.name; });

// Any finite number of seconds is taken, however large: the run then goes
// on to open the port (and ends with 3 here, not 2). A continuous read
// beyond what the clock holds still ends on a stop signal, as any other.
TEST(HeadlessSeconds, LargeFiniteValuesAreTaken) {
  for (const char* seconds : {"1e9", "1e30", "31536000.5", "1.7e308"}) {
    SCOPED_TRACE(seconds);
    const Outcome o = RunProgram(kZentor2, {"--headless", "--port", kNoSuchPort, "--seconds", seconds});
    EXPECT_EQ(o.exitStatus, 3) << o.err;
    EXPECT_EQ(o.err, "");
  }
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  const Outcome o = RunProgram(
      kZentor2, {"--headless", "--port", pty.SlavePath(), "--read", "continuous", "--seconds", "1e30"},
      Device{&pty, kHaltenRequest, 1, SignalOnFirst("rx", SIGINT)});
  EXPECT_EQ(o.exitStatus, 0) << o.err;
  ASSERT_FALSE(o.events.empty());
  EXPECT_EQ(o.events.back()["event"], "end");
}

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
    EXPECT_EQ(o.events[0]["status"], "Нет доступа к " + c.port);
    EXPECT_NE(o.events[0]["reason"].get<std::string>().find(c.port), std::string::npos) << o.out;
  }
  ::close(holder);
}

// A port this user may not open: the reason names who may, as the device
// says (its group when that can read and write it, whatever the group is
// called; else its owner), not a group the device has nothing to do with.
TEST(HeadlessNoPort, PermissionDeniedNamesTheDevicesOwnGroupOrOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "running the program as another user needs root";
  constexpr const char* kSetpriv = "/usr/bin/setpriv";
  if (!fs::exists(kSetpriv)) GTEST_SKIP() << "no " << kSetpriv << " to run the program as nobody";
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  const std::string port = pty.SlavePath();
  // The group some systems give serial devices, where this one has it.
  if (const group* uucp = ::getgrnam("uucp")) {
    ASSERT_EQ(::chown(port.c_str(), 0, uucp->gr_gid), 0);
  }
  struct stat st {};
  ASSERT_EQ(::stat(port.c_str(), &st), 0);
  const group* owning = ::getgrgid(st.st_gid);
  ASSERT_NE(owning, nullptr);
  const std::string groupName = owning->gr_name;
  ASSERT_NE(groupName, "dialout") << "the test needs a device outside dialout";
  struct Case {
    mode_t mode;
    std::string reason;
  };
  const Case cases[] = {
      {0660, "нет прав на порт: пользователь должен входить в группу " + groupName + " (Permission denied)"},
      {0600, "нет прав на порт: открыть его может только владелец, root (Permission denied)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(::chmod(port.c_str(), c.mode), 0);
    const Outcome o = RunProgram(kSetpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", "--", kZentor2,
                                            "--headless", "--port", port});
    EXPECT_EQ(o.exitStatus, 3) << o.err;
    ASSERT_EQ(o.events.size(), 1u) << o.out << o.err;
    EXPECT_EQ(o.events[0]["event"], "error");
    EXPECT_EQ(o.events[0]["reason"], port + ": " + c.reason);
  }
}

// ---- Captures that end without their file -----------------------------------

const std::string kEarlier = "an earlier capture\r\n";

// The names a capture ending within the next two minutes may take.
std::vector<std::string> NamesFromNow(const std::string& prefix) {
  std::vector<std::string> names;
  for (int minutes = 0; minutes < 2; ++minutes) {
    const std::time_t at = std::time(nullptr) + 60 * minutes;
    std::tm local{};
    ::localtime_r(&at, &local);
    char name[32];
    std::snprintf(name, sizeof name, "%s%02d%02d%02d%02d.txt", prefix.c_str(), local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min);
    names.push_back(name);
  }
  return names;
}

// Points TMPDIR at a scratch directory for the programs run meanwhile.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", dir_.Path().c_str(), 1);
  }
  ~TemporaryDirectory() {
    if (old_)
      ::setenv("TMPDIR", old_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  const fs::path& Path() const { return dir_.Path(); }
  std::set<std::string> Names() const { return dir_.Names(); }

 private:
  ScratchDir dir_;
  std::optional<std::string> old_;
};

struct NoFileCase {
  std::string name;
  const char* exe;
  Bytes frame;
  std::size_t limit;   // frames the device sends in all (0: no end)
  bool fullDisk;       // the working directory is a full file system
  bool sizeLimit;      // the program runs under a 4 KiB file-size limit
  std::string status;  // the read status at the end
  int linkStatus;
  std::string reason;   // the start of the end's reason
  bool savedElsewhere;  // the frames are kept in the temporary directory
};

void PrintTo(const NoFileCase& c, std::ostream* os) { *os << c.name; }

class HeadlessNoFile : public ::testing::TestWithParam<NoFileCase> {};

// Every name the file may take holds an earlier capture or a link to
// another file; none of them changes, nothing else appears, and the end
// says why there is no file and where the frames went.
TEST_P(HeadlessNoFile, EarlierFilesAndLinkTargetsStayAsTheyWere) {
  const NoFileCase& c = GetParam();
  std::optional<SmallTmpfs> disk;
  ScratchDir plainCwd, elsewhere;
  fs::path cwd = plainCwd.Path();
  if (c.fullDisk) {
    disk.emplace(12);
    if (!disk->Mounted()) GTEST_SKIP() << disk->Why();
    cwd = disk->Path();
  }
  TemporaryDirectory tmp;
  const fs::path precious = elsewhere.Path() / "precious";
  std::ofstream(precious) << kEarlier;
  const std::string prefix = c.exe == kZentor2 ? "bk" : "km";
  const std::vector<std::string> names = NamesFromNow(prefix);
  std::ofstream(cwd / names[0]) << kEarlier;
  fs::create_symlink(precious, cwd / names[1]);
  std::set<std::string> before;
  for (const auto& entry : fs::directory_iterator(cwd)) before.insert(entry.path().filename().string());

  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  const termios port = pty.MarkSettings();
  std::vector<std::string> args{"--headless", "--port", pty.SlavePath(), "--read", "capture"};
  const char* exe = c.exe;
  if (c.sizeLimit) {
    args.insert(args.begin(), {"--fsize=4096", "--", c.exe});
    exe = "/usr/bin/prlimit";
  }
  Device device{&pty, c.frame, 10};
  device.limit = c.limit;
  // A slow start (a sanitizer build) must not let the frames go by before
  // the capture listens.
  device.startOn = "connect";
  const Outcome o = RunProgram(exe, args, device, cwd);

  EXPECT_EQ(o.exitStatus, 5) << o.err << o.out;
  ASSERT_FALSE(o.events.empty());
  const Json& end = o.events.back();
  EXPECT_EQ(end["event"], "end");
  EXPECT_EQ(end["status"].get<std::string>().rfind(c.status, 0), 0u) << end.dump();
  EXPECT_EQ(end["link_status"], c.linkStatus);
  EXPECT_TRUE(end["file"].is_null()) << end.dump();
  EXPECT_EQ(end["reason"].get<std::string>().rfind(c.reason, 0), 0u) << end.dump();
  if (c.savedElsewhere) {
    ASSERT_TRUE(end["saved_as"].is_string()) << end.dump();
    const fs::path saved = end["saved_as"].get<std::string>();
    EXPECT_EQ(saved.parent_path(), tmp.Path());
    EXPECT_EQ(saved.filename().string().rfind(prefix, 0), 0u) << saved;
    EXPECT_NE(end["status"].get<std::string>().find(saved.string()), std::string::npos) << end.dump();
    const std::string kept = ReadWholeFile(saved);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), ';'), c.exe == kZentor2 ? 300 : 600);
  } else {
    EXPECT_TRUE(end["saved_as"].is_null()) << end.dump();
    EXPECT_TRUE(tmp.Names().empty());
  }

  std::set<std::string> after;
  for (const auto& entry : fs::directory_iterator(cwd)) after.insert(entry.path().filename().string());
  EXPECT_EQ(after, before);
  EXPECT_EQ(ReadWholeFile(cwd / names[0]), kEarlier);
  EXPECT_TRUE(fs::is_symlink(cwd / names[1]));
  EXPECT_EQ(ReadWholeFile(precious), kEarlier);
  ExpectPortRestored(pty, port);
}

INSTANTIATE_TEST_SUITE_P(
    Captures, HeadlessNoFile,
    ::testing::Values(
        NoFileCase{"Zentor2SilentDisplay", kZentor2, {}, 0, false, false, "Time Out", 0, "нет первого кадра", false},
        NoFileCase{"OstrelSilentController", kOstrel, {}, 0, false, false, "Time Out", 0, "нет первого кадра", false},
        NoFileCase{"Zentor2DisplayStopsAfter100", kZentor2, kHaltenRequest, 100, false, false, "05", 5,
                   "устройство перестало отвечать", false},
        NoFileCase{"OstrelControllerStopsAfter100", kOstrel, kHaltenResponse, 100, false, false, "5", 5,
                   "устройство перестало отвечать", false},
        NoFileCase{"Zentor2FullDisk", kZentor2, kHaltenRequest, 0, true, false, "Файл не записан: нет места на диске",
                   299, "нет места на диске", true},
        NoFileCase{"OstrelFullDisk", kOstrel, kHaltenResponse, 0, true, false, "Файл не записан: нет места на диске",
                   599, "нет места на диске", true},
        NoFileCase{"Zentor2FileSizeLimit", kZentor2, kHaltenRequest, 0, false, true,
                   "Файл не записан: превышен допустимый размер файла", 299, "превышен допустимый размер файла",
                   false}),
    [](const ::testing::TestParamInfo<NoFileCase>& param_info) { return param_info.param.name; });

// ---- Every way out restores the port ---------------------------------------

TEST(HeadlessSignals, EachStopSignalRestoresThePort) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    for (const char* exe : {kZentor2, kOstrel}) {
      SCOPED_TRACE(std::string(exe) + " " + ::strsignal(signal));
      PtyPair pty;
      ASSERT_TRUE(pty.Ok());
      const termios before = pty.MarkSettings();
      Device device{&pty, exe == kZentor2 ? kHaltenRequest : kHaltenResponse};
      device.onEvent = SignalOnFirst("rx", signal);
      const Outcome o =
          RunProgram(exe, {"--headless", "--port", pty.SlavePath(), "--read", "continuous", "--simulate"}, device);
      EXPECT_EQ(o.exitStatus, 0) << o.err;
      EXPECT_EQ(Milestones(o), (std::vector<std::string>{"connect", "end"})) << o.out;
      ExpectPortRestored(pty, before);
    }
  }
}

// ---- Standard output that nobody reads ---------------------------------------

long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(HeadlessBlockedOutput, MemoryStaysBoundedAndSigtermStillEndsTheRun) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  const termios before = pty.MarkSettings();
  int outPipe[2];
  ASSERT_EQ(::pipe2(outPipe, O_CLOEXEC), 0);
  const std::string port = pty.SlavePath();
  const char* argv[] = {kZentor2, "--headless", "--port", port.c_str(), "--read", "continuous", "--simulate", nullptr};
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, kZentor2, &actions, nullptr, const_cast<char**>(argv), environ), 0);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);

  // A flood of requests for 8 s while nobody reads standard output: every
  // 5th one is an event line, far more than the pipe and the queue hold.
  Bytes burst;
  for (int i = 0; i < 200; ++i) burst.insert(burst.end(), kHaltenRequest.begin(), kHaltenRequest.end());
  long peakKiB = 0;
  for (const auto until = Clock::now() + 8s; Clock::now() < until;) {
    pty.Send(burst);
    pty.Receive(1 << 16, 0ms);
    peakKiB = std::max(peakKiB, ResidentKiB(pid));
  }
  // The sanitizers hold freed memory back (quarantine, shadow memory): in
  // their builds the resident size says nothing about the queue's bound.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LT(peakKiB, 60 * 1024);
#endif
  std::printf("resident at most %ld KiB\n", peakKiB);

  const auto signalled = Clock::now();
  ::kill(pid, SIGTERM);
  const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  pollfd gone{exited, POLLIN, 0};
  const bool ended = ::poll(&gone, 1, 2000) == 1;
  EXPECT_TRUE(ended) << "still running 2 s after SIGTERM";
  if (!ended) ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_LT(Clock::now() - signalled, 2s);
  ::close(exited);
  ::close(outPipe[0]);
  ExpectPortRestored(pty, before);
}

// ---- --set NAME=VALUE is in every frame sent ---------------------------------

// Every whole frame of `length` bytes that starts with `start` and whose XOR
// checksum holds, as it travels.
std::vector<Frame> FramesOnTheWire(const Bytes& wire, const Bytes& start, std::size_t length) {
  std::vector<Frame> frames;
  for (std::size_t i = 0; i + length <= wire.size(); ++i) {
    if (!std::equal(start.begin(), start.end(), wire.begin() + static_cast<std::ptrdiff_t>(i))) continue;
    const Bytes candidate(wire.begin() + static_cast<std::ptrdiff_t>(i),
                          wire.begin() + static_cast<std::ptrdiff_t>(i + length));
    if (XorChecksum(candidate) != 0) continue;
    Frame frame{};
    std::copy(candidate.begin(), candidate.end(), frame.begin());
    frames.push_back(frame);
    i += length - 1;
  }
  return frames;
}

struct SetCase {
  std::string name;
  const char* exe;
  std::vector<std::string> args;  // after --headless --port PATH --read continuous --simulate
  Bytes start;
  std::size_t length;
  // Each frame as it travels (a Halten RS response still masked).
  std::function<void(const Frame& frame)> check;
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

class HeadlessSet : public ::testing::TestWithParam<SetCase> {};

// The values set are in every frame of the run, over what the controls and
// the template put there, also where no control could send them (a gear code
// the trackbar has not, a power above the P trackbar's 100, an even QS-S4
// period).
TEST_P(HeadlessSet, EveryFrameSentCarriesTheValues) {
  const SetCase& c = GetParam();
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  std::vector<std::string> args{"--headless", "--port",     pty.SlavePath(), "--read",
                                "continuous", "--simulate", "--seconds",     "0.8"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const Outcome o = RunProgram(c.exe, args, Device{&pty});
  EXPECT_EQ(o.exitStatus, 6) << "nothing was read: " << o.err;
  const std::vector<Frame> frames = FramesOnTheWire(o.wire, c.start, c.length);
  ASSERT_GE(frames.size(), 3u) << o.wire.size() << " bytes sent";
  for (const Frame& frame : frames) c.check(frame);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, HeadlessSet,
    ::testing::Values(
        SetCase{"OstrelQsS4ThrottleGearAndPoles",
                kOstrel,
                {"--protocol", "qs-s4", "--throttle", "300", "--set", "throttle=2000", "--set", "motor_poles=0x30",
                 "--gear", "2", "--set", "gear_code=4"},
                {0x01, 0x14},
                kQsS4RequestLength,
                [](const Frame& f) {
                  EXPECT_EQ(f[16], 0x07);
                  EXPECT_EQ(f[17], 0xD0);
                  EXPECT_EQ(f[6], 0x30);
                  EXPECT_EQ(f[4], 0x04);
                }},
        SetCase{"OstrelHaltenMaskedGearAndEbs",
                kOstrel,
                {"--gear", "6", "--set", "gear_code=0x20", "--set", "ebs_level=200", "--set", "cruise=1"},
                {0x01, 0x03},
                kHaltenFrameLength,
                [](const Frame& f) {
                  const HaltenRequestFields fields = DecodeHaltenRequest(f);
                  EXPECT_EQ(fields.gearCode, 0x20);
                  EXPECT_EQ(fields.ebsLevel, 200);
                  EXPECT_EQ(fields.cruise, 1);
                }},
        SetCase{"Zentor2HaltenSpeedPowerAndError",
                kZentor2,
                {"--vt", "5", "--set", "speed_time=3000", "--p", "40", "--set", "power=250", "--set", "e09=1"},
                {0x36},
                kHaltenFrameLength,
                [](Frame f) {
                  UnmaskResponse(f);
                  EXPECT_EQ(DecodeHaltenResponse(f).speedTime, 3000);
                  EXPECT_EQ(DecodeHaltenResponse(f).power, 250);
                  EXPECT_NE(f[halten_response::kErrorFlags] & halten_toggle::kErrE09, 0);
                }},
        SetCase{"Zentor2QsS4EvenPeriod",
                kZentor2,
                {"--protocol", "qs-s4", "--set", "speed_period=1234", "--set", "brake=1"},
                {0x02, 0x0E},
                kQsS4ResponseLength,
                [](const Frame& f) {
                  EXPECT_EQ(DecodeQsS4Response(f).speedPeriod, 1234);
                  EXPECT_NE(f[qs_s4_response::kBrakeFlags] & qs_s4::kBrake, 0);
                }}),
    [](const ::testing::TestParamInfo<SetCase>& param_info) { return param_info.param.name; });


// ---- A run with nothing to do sleeps -------------------------------------------

// Context switches so far of the program's own threads: the run's (named
// after the program) and those it names; a sanitizer's helper thread,
// which carries the program's name too, is not the program's.
std::uint64_t OwnSwitches(pid_t pid) {
  static const std::set<std::string> kNamed = {"output", "stop signals", "continuous read", "sender"};
  std::uint64_t switches = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream status(task.path() / "status");
    std::string name;
    std::uint64_t count = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.find("ctxt_switches:") != std::string::npos) count += std::stoull(line.substr(line.find(':') + 1));
    }
    if (task.path().filename() == std::to_string(pid) || kNamed.count(name) != 0) switches += count;
  }
  return switches;
}

// Reading continuously on a silent line, with the frame log on standard
// output and in a file, neither program wakes once the silence is told
// (a thread that looks at something on a period would, ten or a hundred
// times a second), and a stop signal still ends the run at once.
TEST(HeadlessIdle, NoThreadWakesOnAPeriodAndAStopSignalEndsTheRunAtOnce) {
  for (const char* exe : {kZentor2, kOstrel}) {
    SCOPED_TRACE(exe);
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    ScratchDir dir;
    const std::string log = (dir.Path() / "frames.jsonl").string();
    int outPipe[2];
    ASSERT_EQ(::pipe2(outPipe, O_CLOEXEC), 0);
    const std::string port = pty.SlavePath();
    const char* argv[] = {exe, "--headless", "--port", port.c_str(), "--read", "continuous", "--seconds", "1000",
                          "--frames", "--log", log.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, exe, &actions, nullptr, const_cast<char**>(argv), environ), 0);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);

    // The silence is told first (a "timeout" line).
    std::string out;
    for (const auto until = Clock::now() + 10s; out.find("\"timeout\"") == std::string::npos && Clock::now() < until;) {
      pollfd in{outPipe[0], POLLIN, 0};
      if (::poll(&in, 1, 100) != 1) continue;
      char buffer[4096];
      const ssize_t n = ::read(outPipe[0], buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_NE(out.find("\"timeout\""), std::string::npos) << out;
    const std::uint64_t before = OwnSwitches(pid);
    const StopEvent quiet;
    quiet.WaitFor(1500ms);  // what is measured, not a wait for anything
    const std::uint64_t woken = OwnSwitches(pid) - before;
    EXPECT_LE(woken, 3u) << "wake-ups in 1.5 s of silence";

    const auto signalled = Clock::now();
    ::kill(pid, SIGTERM);
    const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd gone{exited, POLLIN, 0};
    const bool ended = ::poll(&gone, 1, 5000) == 1;
    EXPECT_TRUE(ended) << "still running 5 s after SIGTERM";
    if (!ended) ::kill(pid, SIGKILL);
    int status = -1;
    ::waitpid(pid, &status, 0);
    EXPECT_LT(Clock::now() - signalled, 1s) << "a stop signal waited for something";
    EXPECT_TRUE(WIFEXITED(status));
    ::close(exited);
    ::close(outPipe[0]);
  }
}

// ---- The controls given are on the wire from the first frame -----------------

// The first whole frame of `length` bytes that starts with `start`.
std::optional<Frame> FirstFrame(const Bytes& wire, std::initializer_list<std::uint8_t> start, std::size_t length) {
  for (std::size_t i = 0; i + length <= wire.size(); ++i) {
    if (std::equal(start.begin(), start.end(), wire.begin() + static_cast<std::ptrdiff_t>(i))) {
      Frame frame{};
      std::copy_n(wire.begin() + static_cast<std::ptrdiff_t>(i), length, frame.begin());
      return frame;
    }
  }
  return std::nullopt;
}

struct BoxCase {
  std::string name;
  const char* exe;
  std::vector<std::string> args;  // after --headless --port PATH --read continuous --simulate
  std::function<void(const Bytes& wire)> check;
};

void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

class HeadlessControls : public ::testing::TestWithParam<BoxCase> {};

TEST_P(HeadlessControls, AreInTheFirstFrameSent) {
  const BoxCase& c = GetParam();
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  std::vector<std::string> args{"--headless", "--port",     pty.SlavePath(), "--read",
                                "continuous", "--simulate", "--seconds",     "0.6"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const Outcome o = RunProgram(c.exe, args, Device{&pty});
  EXPECT_EQ(o.exitStatus, 6) << "nothing was read: " << o.err;
  c.check(o.wire);
}

// Halten RS responses travel masked; the boxes' bits are read unmasked.
void ExpectResponseBoxes(const Bytes& wire, bool halten) {
  std::optional<Frame> frame =
      halten ? FirstFrame(wire, {0x36}, kHaltenFrameLength) : FirstFrame(wire, {0x02, 0x0E}, kQsS4ResponseLength);
  ASSERT_TRUE(frame) << wire.size() << " bytes sent";
  if (halten) UnmaskResponse(*frame);
  struct Bit {
    const char* box;
    std::size_t byte;
    std::uint8_t bit;
  };
  using namespace halten_response;
  const std::vector<Bit> bits =
      halten ? std::vector<Bit>{{"brake", kBrakeFlags, halten_toggle::kBrake},
                                {"cruise-confirm", kErrorFlags, halten_toggle::kCruiseConfirm},
                                {"e06", kErrorFlags, halten_toggle::kErrE06},
                                {"e07", kErrorFlags, halten_toggle::kErrE07},
                                {"e09", kErrorFlags, halten_toggle::kErrE09},
                                {"e11", kBrakeFlags, halten_toggle::kErrE11}}
             : std::vector<Bit>{{"brake", qs_s4_response::kBrakeFlags, qs_s4::kBrake},
                                {"cruise-confirm", qs_s4_response::kErrorFlags, qs_s4::kCruiseConfirm},
                                {"e06", qs_s4_response::kErrorFlags, qs_s4::kErrE06},
                                {"e07", qs_s4_response::kErrorFlags, qs_s4::kErrE07},
                                {"e09", qs_s4_response::kErrorFlags, qs_s4::kErrE09},
                                {"e11", qs_s4_response::kBrakeFlags, qs_s4::kErrE11}};
  for (const Bit& b : bits) EXPECT_NE((*frame)[b.byte] & b.bit, 0) << b.box;
}

const std::vector<std::string> kAllResponseBoxes = {"--brake", "--cruise-confirm", "--e06", "--e07", "--e09", "--e11"};

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, HeadlessControls,
    ::testing::Values(BoxCase{"Zentor2HaltenBoxes", kZentor2, kAllResponseBoxes,
                              [](const Bytes& wire) { ExpectResponseBoxes(wire, true); }},
                      BoxCase{"Zentor2QsS4Boxes", kZentor2, With({"--protocol", "qs-s4"}, kAllResponseBoxes),
                              [](const Bytes& wire) { ExpectResponseBoxes(wire, false); }},
                      // A template of 30 characters or more is taken as typed, and the
                      // boxes given still go on top of it.
                      BoxCase{"Zentor2BoxesOverALongTemplate", kZentor2,
                              With({"--template", "36 00 00 00 00 00 00 00 00 00 05 75 31 5E"}, kAllResponseBoxes),
                              [](const Bytes& wire) { ExpectResponseBoxes(wire, true); }},
                      BoxCase{"OstrelHaltenControls",
                              kOstrel,
                              {"--zero-start", "--cruise", "--ebs", "2", "--gear", "6"},
                              [](const Bytes& wire) {
                                const std::optional<Frame> frame = FirstFrame(wire, {0x01, 0x03}, kHaltenFrameLength);
                                ASSERT_TRUE(frame) << wire.size() << " bytes sent";
                                const HaltenRequestFields f = DecodeHaltenRequest(*frame);
                                EXPECT_EQ(f.zeroStart, 1);
                                EXPECT_EQ(f.cruise, 1);
                                EXPECT_EQ(f.ebsLevel, 2);
                                EXPECT_EQ(f.gearCode, GearCodes[6]);
                              }},
                      BoxCase{"OstrelQsS4Controls",
                              kOstrel,
                              {"--protocol", "qs-s4", "--zero-start", "--cruise", "--ebs", "2", "--soft-start", "0"},
                              [](const Bytes& wire) {
                                const std::optional<Frame> frame = FirstFrame(wire, {0x01, 0x14}, kQsS4RequestLength);
                                ASSERT_TRUE(frame) << wire.size() << " bytes sent";
                                const QsS4RequestFields f = DecodeQsS4Request(*frame);
                                EXPECT_EQ(f.zeroStart, 1);
                                EXPECT_EQ(f.cruise, 1);
                                EXPECT_EQ(f.ebsLevel, 2);
                                EXPECT_EQ(f.softStart, 0);
                              }},
                      BoxCase{"OstrelControlsOverALongTemplate",
                              kOstrel,
                              {"--template", "01 03 00 00 00 05 00 5A 00 80 00 00 00 00", "--zero-start", "--ebs", "2"},
                              [](const Bytes& wire) {
                                const std::optional<Frame> frame = FirstFrame(wire, {0x01, 0x03}, kHaltenFrameLength);
                                ASSERT_TRUE(frame) << wire.size() << " bytes sent";
                                const HaltenRequestFields f = DecodeHaltenRequest(*frame);
                                EXPECT_EQ(f.zeroStart, 1);
                                EXPECT_EQ(f.ebsLevel, 2);
                              }}),
    [](const ::testing::TestParamInfo<BoxCase>& param_info) { return param_info.param.name; });

// ---- Help and version need no display ------------------------------------------

// Runs with no display at all: no X, no Wayland, no Qt platform named.
class NoDisplay {
 public:
  NoDisplay() {
    for (const char* name : kNames) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      ::unsetenv(name);
    }
  }
  ~NoDisplay() {
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  static constexpr const char* kNames[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST(CommandLine, HelpVersionAndMistakesWithoutADisplay) {
  NoDisplay noDisplay;
  struct Case {
    std::vector<std::string> args;
    int exitStatus;
    std::string out;  // in standard output
    std::string err;  // in standard error
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, "--port", ""},
      {{"-h"}, 0, "--screenshot", ""},
      {{"--help"}, 0, "--decode <FILE>", ""},
      {{"--version"}, 0, " 2.0.0.1\n", ""},
      {{"--no-such-option"}, 2, "", "no-such-option"},
      {{"--start", "test"}, 2, "", "--start"},  // the test protocol has no continuous read
      {{"--plot", "speed"}, 2, "", "--plot: \"speed\" is no field"},
      {{"--plot", "power,brake,e06,e07,e08"}, 2, "", "--plot takes one to 4"},
      {{}, 1, "", "no display"},
      {{"--headless", "--help"}, 0, "--seconds", ""},
      {{"--headless", "-h"}, 0, "Exit status", ""},
      {{"--headless", "--version"}, 0, " 2.0.0.1\n", ""},
      {{"--headless", "--no-such-option"}, 2, "", "no-such-option"},
  };
  for (const char* exe : {kZentor2, kOstrel}) {
    for (const Case& c : cases) {
      Device text;
      text.textOutput = true;
      const Outcome o = RunProgram(exe, c.args, text);
      SCOPED_TRACE(std::string(exe) + " " + (c.args.empty() ? "" : c.args.back()));
      EXPECT_EQ(o.exitStatus, c.exitStatus) << o.err;
      EXPECT_NE(o.out.find(c.out), std::string::npos) << o.out;
      EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    }
  }
  // One version line, the build's, whichever way it is asked for.
  for (const auto& [exe, name] : {std::pair{kZentor2, "Zentor2"}, std::pair{kOstrel, "Ostrel"}}) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"},
                                                 std::vector<std::string>{"--headless", "--version"}}) {
      Device text;
      text.textOutput = true;
      EXPECT_EQ(RunProgram(exe, args, text).out, VersionLine(name) + "\n") << exe << " " << args.front();
    }
  }
}

// ---- The window's command line ------------------------------------------------

struct PictureCase {
  const char* name;
  const char* exe;
  Bytes frame;             // what the far device sends
  std::uint8_t sentStart;  // the first byte of the frames the program sends
  bool logWindow = false;  // the picture is of the frame log window
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class WindowPicture : public ::testing::TestWithParam<PictureCase> {};

// --start connects and reads with the simulate box ticked; --screenshot then
// takes its picture once every hex line shows a frame (it gives up with 1
// when none comes); with --log-window, once the log shows frames both ways.
TEST_P(WindowPicture, TakenDuringARead) {
  const PictureCase& c = GetParam();
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  const fs::path file = fs::temp_directory_path() / (std::string(c.name) + "-" + std::to_string(::getpid()) + ".png");
  Device device{&pty, c.frame};
  device.textOutput = true;
  std::vector<std::string> args{"--port", pty.SlavePath(), "--start", "halten", "--screenshot", file.string()};
  if (c.logWindow) args.push_back("--log-window");
  const Outcome o = RunProgram(c.exe, args, device);
  EXPECT_EQ(o.exitStatus, 0) << o.err;
  EXPECT_TRUE(fs::exists(file) && fs::file_size(file) > 0);
  ASSERT_FALSE(o.wire.empty()) << "nothing sent: the simulate box was not ticked";
  EXPECT_EQ(o.wire[0], c.sentStart);
  fs::remove(file);
}

INSTANTIATE_TEST_SUITE_P(Programs, WindowPicture,
                         ::testing::Values(PictureCase{"zentor2", kZentor2, kHaltenRequest, 0x36},
                                           PictureCase{"ostrel",
                                                       kOstrel,
                                                       {0x36, 0x01, 0x00, 0x10, 0x10, 0x10, 0x00, 0x10, 0x74, 0x10,
                                                        0x42, 0x85, 0x41, 0x10, 0xC5},
                                                       0x01},
                                           PictureCase{"zentor2_log", kZentor2, kHaltenRequest, 0x36, true}),
                         [](const ::testing::TestParamInfo<PictureCase>& param_info) { return param_info.param.name; });

// ---- The frame log: --frames and --log ---------------------------------------

namespace frame_log {

// A frame whose XOR over all bytes is 0, with byte 2 (the Halten RS counter)
// set to `counter`.
Bytes WithCounter(Bytes frame, std::uint8_t counter) {
  frame[2] = counter;
  std::uint8_t x = 0;
  for (std::size_t i = 0; i + 1 < frame.size(); ++i) x ^= frame[i];
  frame.back() = x;
  return frame;
}

Bytes BytesOf(const std::string& hex) {
  Bytes bytes;
  for (std::size_t at = 0; at + 1 < hex.size(); at += 3)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(at, 2), nullptr, 16)));
  return bytes;
}

std::vector<Json> FramesOf(const std::vector<Json>& events, const std::string& dir) {
  std::vector<Json> frames;
  for (const Json& e : events) {
    if (e.value("event", "") == "frame" && e.value("dir", "") == dir) frames.push_back(e);
  }
  return frames;
}

struct BurstCase {
  std::string name;
  const char* exe;
  std::vector<Bytes> burst;             // sent once, back to back; the second corrupted
  std::vector<std::string> fieldNames;  // of the frames read
  bool unmasked;                        // rx frames carry "unmasked"
};

void PrintTo(const BurstCase& c, std::ostream* os) { *os << c.name; }

class HeadlessFrames : public ::testing::TestWithParam<BurstCase> {};

// Every frame of the burst is a frame event in order with its bytes and
// checksum verdict (the corrupted one too: Zentor2, reading back to back,
// sees the next frame start where it should, so it was garbled, not
// shifted); the frames sent are exactly the bytes on the wire; the --log
// file holds the same lines as standard output. The run received
// frames (exit 0) though Ostrel's window, told of every 5th, showed none.
TEST_P(HeadlessFrames, EveryFrameInOrderBothWaysAndTheSameInTheFile) {
  const BurstCase& c = GetParam();
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  ScratchDir dir;
  const fs::path logPath = dir.Path() / "frames.jsonl";
  Bytes burst;
  for (const Bytes& f : c.burst) burst.insert(burst.end(), f.begin(), f.end());
  // The burst goes once the sender's first frame is out: the reader runs
  // by then, and the start of a read empties the line.
  bool sent = false;
  Device device{&pty, {}, 1, [&](const Json& e, pid_t, PtyPair& far) {
                  if (sent || e.value("event", "") != "frame" || e.value("dir", "") != "tx") return;
                  sent = true;
                  far.Send(burst);
                }};
  const Outcome o = RunProgram(c.exe,
                               {"--headless", "--port", pty.SlavePath(), "--read", "continuous", "--simulate",
                                "--frames", "--log", logPath.string(), "--seconds", "1.5"},
                               device);
  EXPECT_EQ(o.exitStatus, 0) << o.err;
  // A frame's "t" is when it was read or written, so it may precede the
  // line before it; each direction's frames still never run back.
  for (const char* direction : {"rx", "tx"}) {
    double last = 0;
    for (const Json& e : FramesOf(o.events, direction)) {
      EXPECT_GE(e["t"].get<double>(), last) << e.dump();
      last = e["t"].get<double>();
    }
  }

  const std::vector<Bytes>& taken = c.burst;
  const std::vector<Json> rx = FramesOf(o.events, "rx");
  ASSERT_EQ(rx.size(), taken.size()) << o.out;
  for (std::size_t i = 0; i < rx.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rx[i]["hex"], HexOf(taken[i]));
    EXPECT_EQ(rx[i]["protocol"], "halten");
    EXPECT_EQ(rx[i]["checksum_ok"], taken[i] != c.burst[1]);
    EXPECT_TRUE(HasShape(rx[i]["time"].get<std::string>(), "0000-00-00T00:00:00.000+00:00")) << rx[i]["time"];
    for (const std::string& field : c.fieldNames) EXPECT_TRUE(rx[i]["fields"][field].is_number()) << field;
    if (c.unmasked) {
      Frame plain{};
      std::copy(taken[i].begin(), taken[i].end(), plain.begin());
      UnmaskResponse(plain);
      EXPECT_EQ(rx[i]["unmasked"], HexOf(Bytes(plain.begin(), plain.begin() + 15)));
    } else {
      EXPECT_FALSE(rx[i].contains("unmasked"));
    }
  }

  const std::vector<Json> tx = FramesOf(o.events, "tx");
  ASSERT_GE(tx.size(), 2u) << o.out;
  Bytes wire;
  for (const Json& e : tx) {
    EXPECT_EQ(e["checksum_ok"], true) << e.dump();
    const Bytes b = BytesOf(e["hex"]);
    wire.insert(wire.end(), b.begin(), b.end());
  }
  // The device stops looking once the program has ended: the last frame
  // may not have been read off the line.
  ASSERT_LE(o.wire.size(), wire.size());
  EXPECT_LE(wire.size() - o.wire.size(), kHaltenFrameLength);
  EXPECT_TRUE(std::equal(o.wire.begin(), o.wire.end(), wire.begin()));

  std::ifstream file(logPath);
  std::vector<Json> logged;
  for (std::string line; std::getline(file, line);) logged.push_back(Json::parse(line));
  std::vector<Json> printed;
  for (const Json& e : o.events) {
    if (e.value("event", "") == "frame") printed.push_back(e);
  }
  EXPECT_EQ(logged, printed);
}

Bytes Corrupt(Bytes frame) {
  frame[7] ^= 0x01;
  return frame;
}

INSTANTIATE_TEST_SUITE_P(
    Burst, HeadlessFrames,
    ::testing::Values(BurstCase{"Zentor2ReadsRequests",
                                kZentor2,
                                {WithCounter(kHaltenRequest, 1), Corrupt(WithCounter(kHaltenRequest, 2)),
                                 WithCounter(kHaltenRequest, 3)},
                                {"gear_code", "power_limit", "ebs_level"},
                                false},
                      BurstCase{"OstrelReadsMaskedResponses",
                                kOstrel,
                                {WithCounter(kHaltenResponse, 1), Corrupt(WithCounter(kHaltenResponse, 2)),
                                 WithCounter(kHaltenResponse, 3)},
                                {"speed_time", "power", "brake", "cruise_confirm", "e06", "e07", "e08", "e09", "e11"},
                                true}),
    [](const ::testing::TestParamInfo<BurstCase>& param_info) { return param_info.param.name; });

// A frame whose XOR over all bytes is 0, with byte `at` set to `value`.
Bytes WithByte(Bytes frame, std::size_t at, std::uint8_t value) {
  frame[at] = value;
  return WithCounter(frame, frame[2]);
}

// A controller's QS-S4 response: speed period 6000, power 50.
const Bytes kQsS4Response =
    WithByte({0x02, 0x0E, 0x01, 0x00, 0x00, 0x00, 0x00, 0x32, 0x17, 0x70, 0x00, 0x00, 0x0C, 0x00}, 13, 0x00);

struct AgreeCase {
  std::string name;
  const char* exe;
  std::vector<std::string> args;  // beside --headless --port PATH --frames
  std::vector<Bytes> frames;      // sent back to back, again and again
  std::string rxBytes;            // the rx line's text of the frame's bytes
  Json firstFields;               // the first rx line's fields (null: not checked)
  int exitStatus = 0;
};

void PrintTo(const AgreeCase& c, std::ostream* os) { *os << c.name; }

class HeadlessRxAndFrameLines : public ::testing::TestWithParam<AgreeCase> {};

// One name and one value per field on both kinds of line: each rx line
// carries the fields of the frame line with the same bytes, decoded from the
// frame (never from the window's texts), every field of the protocol's table.
TEST_P(HeadlessRxAndFrameLines, CarryTheSameFieldsUnderTheSameNames) {
  const AgreeCase& c = GetParam();
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  Bytes frames;
  for (const Bytes& f : c.frames) frames.insert(frames.end(), f.begin(), f.end());
  Device device{&pty, frames};
  device.limit = 20;
  std::vector<std::string> args{"--headless", "--port", pty.SlavePath(), "--frames"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const Outcome o = RunProgram(c.exe, args, device);
  EXPECT_EQ(o.exitStatus, c.exitStatus) << o.err;

  std::multimap<std::string, Json> fieldsByHex;  // of the frame lines, by the bytes read
  for (const Json& e : FramesOf(o.events, "rx")) fieldsByHex.emplace(e["hex"].get<std::string>(), e["fields"]);
  long rxLines = 0;
  for (const Json& rx : o.events) {
    if (rx.value("event", "") != "rx") continue;
    ++rxLines;
    std::string hex = rx[c.rxBytes].get<std::string>();
    if (!hex.empty() && hex.back() == ' ') hex.pop_back();
    const auto [from, to] = fieldsByHex.equal_range(hex);
    ASSERT_NE(from, to) << "no frame line for " << rx.dump();
    for (auto it = from; it != to; ++it) {
      EXPECT_EQ(rx["fields"], it->second) << rx.dump();
    }
    if (rxLines == 1 && !c.firstFields.is_null()) {
      EXPECT_EQ(rx["fields"], c.firstFields) << rx.dump();
    }
  }
  EXPECT_GE(rxLines, 1) << o.out.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, HeadlessRxAndFrameLines,
    ::testing::Values(
        // Counter 00 masks the gear code with 7B: byte 5 (05) is below it, and
        // the code is -118 (the window's box shows FFFFFF8A).
        AgreeCase{"Zentor2GearCodeBelowItsMask",
                  kZentor2,
                  {"--read", "single"},
                  {WithCounter(kHaltenRequest, 0)},
                  "rx",
                  {{"gear_code", -118},
                   {"zero_start", 0},
                   {"cruise", 0},
                   {"soft_start", 1},
                   {"ebs_level", 1},
                   {"power_limit", 90}}},
        AgreeCase{"Zentor2HaltenRequests",
                  kZentor2,
                  {"--read", "continuous", "--seconds", "1.5"},
                  {WithCounter(kHaltenRequest, 0), WithCounter(kHaltenRequest, 1), WithByte(kHaltenRequest, 6, 0x05),
                   WithByte(kHaltenRequest, 7, 0x21)},
                  "rx",
                  nullptr},
        AgreeCase{"Zentor2QsS4Requests",
                  kZentor2,
                  {"--protocol", "qs-s4", "--read", "continuous", "--seconds", "1.5"},
                  {kQsS4Request, WithByte(kQsS4Request, 4, 0x0D), WithByte(kQsS4Request, 9, 0x01)},
                  "rx",
                  nullptr},
        AgreeCase{"OstrelHaltenResponses",
                  kOstrel,
                  {"--read", "continuous", "--seconds", "1.5"},
                  {kHaltenResponse, WithByte(kHaltenResponse, 1, 0x02), WithByte(kHaltenResponse, 4, 0x45)},
                  "raw",
                  nullptr},
        // The capture shows its first frame, from the display's copy of the
        // masked bytes; the device stops before the file is full (exit 5).
        AgreeCase{"OstrelHaltenCapture",
                  kOstrel,
                  {"--read", "capture"},
                  {WithByte(kHaltenResponse, 4, 0x45), kHaltenResponse},
                  "raw",
                  nullptr,
                  5},
        AgreeCase{"OstrelQsS4Responses",
                  kOstrel,
                  {"--protocol", "qs-s4", "--read", "continuous", "--seconds", "1.5"},
                  {kQsS4Response, WithByte(kQsS4Response, 3, 0x44), WithByte(kQsS4Response, 4, 0x30)},
                  "raw",
                  nullptr}),
    [](const ::testing::TestParamInfo<AgreeCase>& param_info) { return param_info.param.name; });

// Given --seconds, Zentor2's continuous read records for all of them: a
// display that pauses, or powers up a moment late, is heard again after each
// silence (a timeout line marks it), and every frame reaches the log.
// A line with one frame garbled in 60 (a byte past its start bytes
// flipped), a stray byte after frame 10 and a burst of 25 bytes of noise
// after frame 45, the first 60 frames paced at the line's rate: every frame
// is a frame line in order, the garbled one with "checksum_ok" false, and
// the bytes between frames are one noise line each, where they stood, with
// their count; the --log file holds the same lines. A capture records the
// garbled frame in its file in its place.
struct GarbledCase {
  std::string name;
  const char* exe;
  std::string protocol;  // --protocol
  Bytes frame;           // a frame the program reads, its checksum holding
  std::size_t baud;
  std::size_t captureFrames;  // 0: a continuous read
};

void PrintTo(const GarbledCase& c, std::ostream* os) { *os << c.name; }

class HeadlessGarbledFrame : public ::testing::TestWithParam<GarbledCase> {};

constexpr std::size_t kGarbledAt = 30;
constexpr std::size_t kStrayAfter = 10;
constexpr std::size_t kBurstAfter = 45;
constexpr std::size_t kBurstLength = 25;

TEST_P(HeadlessGarbledFrame, IsAFrameLineMarkedBadAndNoiseIsToldWithItsCount) {
  const GarbledCase& c = GetParam();
  const std::size_t count = c.captureFrames > 0 ? c.captureFrames : 60;
  std::vector<Bytes> frames;
  Bytes line;
  std::size_t paced = 0;
  for (std::size_t i = 0; i < count; ++i) {
    Bytes f = WithCounter(c.frame, static_cast<std::uint8_t>(i));
    if (i == kGarbledAt) f[7] ^= 0x01;
    frames.push_back(f);
    line.insert(line.end(), f.begin(), f.end());
    if (i == kStrayAfter) line.push_back(0x00);
    // Bytes that start no frame of either protocol.
    if (i == kBurstAfter)
      for (std::size_t n = 0; n < kBurstLength; ++n) line.push_back(static_cast<std::uint8_t>(0x20 + (n * 7) % 16));
    if (i == 59) paced = line.size();
  }
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  ScratchDir dir;
  const fs::path logPath = dir.Path() / "frames.jsonl";
  // The line speaks once the sender's first frame is out: the reader runs by
  // then, and the start of a read empties the line.
  Device device{&pty};
  device.startOn = "frame";
  device.line = line;
  device.bytesPerSecond = c.baud / 10;
  device.pacedBytes = paced;
  const double playing = static_cast<double>(paced) / static_cast<double>(device.bytesPerSecond);
  std::vector<std::string> args{"--headless", "--port", pty.SlavePath(), "--protocol", c.protocol, "--simulate",
                                "--frames", "--log", logPath.string()};
  if (c.captureFrames > 0) {
    args.insert(args.end(), {"--read", "capture"});
  } else {
    args.insert(args.end(), {"--read", "continuous", "--seconds", std::to_string(playing + 1.5)});
  }
  const Outcome o = RunProgram(c.exe, args, device, dir.Path(), std::chrono::seconds(static_cast<int>(playing) + 20));
  EXPECT_EQ(o.exitStatus, 0) << o.err;

  // The received frames and the noise, in the order they were told.
  std::vector<Json> told;
  for (const Json& e : o.events) {
    const std::string name = e.value("event", "");
    if (name == "noise" || (name == "frame" && e.value("dir", "") == "rx")) told.push_back(e);
  }
  std::vector<std::string> expected, seen;
  for (std::size_t i = 0; i < count; ++i) {
    expected.push_back(HexOf(frames[i]) + (i == kGarbledAt ? " bad" : " ok"));
    if (i == kStrayAfter) expected.push_back("noise 1 bad 0");
    if (i == kBurstAfter) expected.push_back("noise " + std::to_string(kBurstLength) + " bad 0");
  }
  for (const Json& e : told) {
    if (e["event"] == "noise") {
      seen.push_back("noise " + e["bytes"].dump() + " bad " + e["bad_checksums"].dump());
      EXPECT_TRUE(e["t"].is_number()) << e.dump();
    } else {
      seen.push_back(e["hex"].get<std::string>() + (e["checksum_ok"] == false ? " bad" : " ok"));
    }
  }
  EXPECT_EQ(seen, expected) << o.out.substr(0, 4000);

  // The --log file: the same frame and noise lines as standard output.
  std::ifstream file(logPath);
  std::vector<Json> logged, printed;
  for (std::string text; std::getline(file, text);) logged.push_back(Json::parse(text));
  for (const Json& e : o.events) {
    const std::string name = e.value("event", "");
    if (name == "frame" || name == "noise") printed.push_back(e);
  }
  EXPECT_EQ(logged, printed);

  if (c.captureFrames == 0) return;
  const Json* end = FirstEvent(o, "end");
  ASSERT_NE(end, nullptr);
  ASSERT_TRUE((*end)["file"].is_string()) << end->dump();
  std::ifstream capture(dir.Path() / (*end)["file"].get<std::string>());
  std::vector<std::string> lines;
  for (std::string text; std::getline(capture, text);) lines.push_back(text);
  ASSERT_GT(lines.size(), count);
  // The date line, then one line a frame: its bytes and ";index".
  for (std::size_t i = 0; i < count; ++i)
    ASSERT_EQ(lines[i + 1].substr(0, lines[i + 1].find(';')), HexOf(frames[i]) + " ") << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, HeadlessGarbledFrame,
    ::testing::Values(GarbledCase{"Zentor2HaltenContinuous", kZentor2, "halten", kHaltenRequest, 1200, 0},
                      GarbledCase{"Zentor2HaltenCapture", kZentor2, "halten", kHaltenRequest, 1200, 300},
                      GarbledCase{"Zentor2QsS4Continuous", kZentor2, "qs-s4", kQsS4Request, 9600, 0},
                      GarbledCase{"Zentor2QsS4Capture", kZentor2, "qs-s4", kQsS4Request, 9600, 600},
                      GarbledCase{"OstrelHaltenContinuous", kOstrel, "halten", kHaltenResponse, 1200, 0},
                      GarbledCase{"OstrelHaltenCapture", kOstrel, "halten", kHaltenResponse, 1200, 600},
                      GarbledCase{"OstrelQsS4Continuous", kOstrel, "qs-s4", kQsS4Response, 9600, 0},
                      GarbledCase{"OstrelQsS4Capture", kOstrel, "qs-s4", kQsS4Response, 9600, 600}),
    [](const ::testing::TestParamInfo<GarbledCase>& param_info) { return param_info.param.name; });

// A display that sends 6,000 requests back to back: Zentor2's continuous
// read takes them all within milliseconds and tells the window of every
// 5th; every rx line it notifies is out soon after the last frame was read,
// not trailing it by the seconds a line per doze would take.
TEST(HeadlessRxLines, KeepUpWithAFastReader) {
  constexpr std::size_t kFrames = 6000;
  Bytes line;
  for (std::size_t i = 0; i < kFrames; ++i) {
    const Bytes f = WithCounter(kHaltenRequest, static_cast<std::uint8_t>(i));
    line.insert(line.end(), f.begin(), f.end());
  }
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  ScratchDir dir;
  const fs::path logPath = dir.Path() / "frames.jsonl";
  Device device{&pty};
  device.startOn = "tx";  // the sender's 5th frame: the reader runs
  device.line = line;
  // The frame lines go to the file, which takes them all; standard output
  // carries the rx lines.
  const Outcome o = RunProgram(kZentor2,
                               {"--headless", "--port", pty.SlavePath(), "--protocol", "halten", "--read",
                                "continuous", "--simulate", "--log", logPath.string(), "--seconds", "4"},
                               device, {}, 10s);
  EXPECT_EQ(o.exitStatus, 0) << o.err;
  ASSERT_FALSE(o.events.empty());
  EXPECT_EQ(Count(o, "dropped"), 0);
  EXPECT_FALSE(o.events.back().contains("dropped")) << o.events.back().dump();
  EXPECT_FALSE(o.events.back().contains("frames_dropped")) << o.events.back().dump();
  std::ifstream file(logPath);
  std::vector<Json> logged;
  for (std::string text; std::getline(file, text);) logged.push_back(Json::parse(text));
  const std::vector<Json> read = FramesOf(logged, "rx");
  ASSERT_EQ(read.size(), kFrames);
  std::vector<Json> rx;
  for (const Json& e : o.events)
    if (e.value("event", "") == "rx") rx.push_back(e);
  // The first frame, then every 5th.
  ASSERT_EQ(rx.size(), 1 + (kFrames - 1) / 5);
  EXPECT_EQ(rx.back()["link_status"], 1 + (kFrames - 1) / 5 * 5);
  const double lastRead = read.back()["t"].get<double>();
  const double lastTold = rx.back()["t"].get<double>();
  // Half a second is the aim; a loaded machine may take longer, a line per
  // doze would take twelve seconds.
  EXPECT_LT(lastTold - lastRead, 2.0) << "the last frame was read at " << lastRead << " s";
}

struct SilenceCase {
  std::string name;
  std::chrono::milliseconds before;  // silence before the first frames
  std::chrono::milliseconds pause;   // silence between the two runs of frames
};

class HeadlessSilence : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(HeadlessSilence, ContinuousReadRecordsForTheSecondsGiven) {
  const SilenceCase& c = GetParam();
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  ScratchDir dir;
  const fs::path logPath = dir.Path() / "frames.jsonl";
  constexpr std::size_t kRun = 100;
  std::thread display;
  StopEvent quit;
  // The display speaks once the reader runs (the sender's first frame says so).
  Device device{&pty, {}, 1, [&](const Json& e, pid_t, PtyPair& far) {
                  if (display.joinable() || e.value("event", "") != "frame" || e.value("dir", "") != "tx") return;
                  display = std::thread([&far, &c, &quit] {
                    if (quit.WaitFor(c.before)) return;
                    for (std::size_t i = 0; i < 2 * kRun; ++i) {
                      if (i == kRun && quit.WaitFor(c.pause)) return;
                      far.Send(WithCounter(kHaltenRequest, static_cast<std::uint8_t>(i)));
                      if (quit.WaitFor(5ms)) return;
                    }
                  });
                }};
  const Outcome o = RunProgram(kZentor2,
                               {"--headless", "--port", pty.SlavePath(), "--read", "continuous", "--simulate",
                                "--frames", "--log", logPath.string(), "--seconds", "4"},
                               device);
  quit.Set();
  if (display.joinable()) display.join();
  EXPECT_EQ(o.exitStatus, 0) << o.err;
  ASSERT_FALSE(o.events.empty());
  EXPECT_EQ(o.events.back()["event"], "end");
  EXPECT_GE(o.events.back()["t"].get<double>(), 4.0) << "the run ended before its seconds";
  EXPECT_TRUE(std::any_of(o.events.begin(), o.events.end(), [](const Json& e) { return e["event"] == "timeout"; }))
      << "no silence was told";
  std::ifstream file(logPath);
  std::size_t rx = 0;
  for (std::string line; std::getline(file, line);) {
    const Json e = Json::parse(line);
    if (e["dir"] != "rx") continue;
    EXPECT_EQ(e["hex"], HexOf(WithCounter(kHaltenRequest, static_cast<std::uint8_t>(rx)))) << "frame " << rx;
    ++rx;
  }
  EXPECT_EQ(rx, 2 * kRun);
}

INSTANTIATE_TEST_SUITE_P(Display, HeadlessSilence,
                         ::testing::Values(SilenceCase{"PausesForASecond", 0ms, 1000ms},
                                           SilenceCase{"PowersUpLate", 1000ms, 0ms}),
                         [](const auto& param_info) { return param_info.param.name; });

// --log never replaces anything: a file, or a link to one, makes it exit 2
// before the port is touched, and what was there stays as it was. The
// message says which it is: a link, even one that leads nowhere, is no file
// that exists.
TEST(HeadlessLogFile, AnExistingFileOrLinkIsRefusedWithExitTwo) {
  ScratchDir dir;
  const fs::path existing = dir.Path() / "old.jsonl";
  const fs::path target = dir.Path() / "target";
  const fs::path link = dir.Path() / "link.jsonl";
  const fs::path linkToFile = dir.Path() / "link-to-old.jsonl";
  std::ofstream(existing) << "kept\n";
  fs::create_symlink(target, link);  // dangling: O_CREAT would make the target
  fs::create_symlink(existing, linkToFile);
  const std::pair<fs::path, std::string> cases[] = {
      {existing, ": the file exists; it is never replaced\n"},
      {link, ": it is a link to '" + target.string() + "'; the log is never written through a link\n"},
      {linkToFile, ": it is a link to '" + existing.string() + "'; the log is never written through a link\n"},
  };
  for (const auto& [path, said] : cases) {
    SCOPED_TRACE(path);
    const Outcome o = RunProgram(kZentor2, {"--headless", "--port", kNoSuchPort, "--log", path.string()});
    EXPECT_EQ(o.exitStatus, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "zentor2: --log " + path.string() + said);
  }
  EXPECT_EQ(ReadWholeFile(existing), "kept\n");
  EXPECT_FALSE(fs::exists(target));
}

struct LogFailureCase {
  std::string name;
  const char* exe;
  Bytes frame;    // what the device sends, back to back
  bool fullDisk;  // a 12 KiB file system; else a 4 KiB file-size limit
  std::string reason;
};

void PrintTo(const LogFailureCase& c, std::ostream* os) { *os << c.name; }

class HeadlessLogFailure : public ::testing::TestWithParam<LogFailureCase> {};

// The --log file fills up mid-run: the run goes on to its end, the file is
// cut back to its last whole line (every line in it is a whole JSON line),
// the log_error line and the end line say why, and the exit status is 7.
TEST_P(HeadlessLogFailure, TheFileEndsAtAWholeLineAndTheExitIsSeven) {
  const LogFailureCase& c = GetParam();
  std::optional<SmallTmpfs> disk;
  ScratchDir plain;
  fs::path dir = plain.Path();
  if (c.fullDisk) {
    disk.emplace(12);
    if (!disk->Mounted()) GTEST_SKIP() << disk->Why();
    dir = disk->Path();
  }
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  const fs::path logPath = dir / "frames.jsonl";
  std::vector<std::string> args{"--headless", "--port", pty.SlavePath(), "--read", "continuous",
                                "--log",      logPath.string(), "--seconds", "1.5"};
  const char* exe = c.exe;
  if (!c.fullDisk) {
    // setrlimit in the child, which then runs the program.
    args.insert(args.begin(), {"--fsize=4096", "--", c.exe});
    exe = "/usr/bin/prlimit";
  }
  Device device{&pty, c.frame, 10};
  device.startOn = "connect";
  const Outcome o = RunProgram(exe, args, device);

  EXPECT_EQ(o.exitStatus, 7) << o.err;
  ExpectWellFormed(o);
  const Json* said = FirstEvent(o, "log_error");
  ASSERT_NE(said, nullptr) << o.out.substr(0, 2000);
  EXPECT_EQ((*said)["file"], logPath.string());
  EXPECT_EQ((*said)["reason"], c.reason);
  ASSERT_FALSE(o.events.empty());
  const Json& end = o.events.back();
  EXPECT_EQ(end["event"], "end");
  EXPECT_EQ(end.value("log_error", ""), c.reason) << end.dump();

  const std::string file = ReadWholeFile(logPath);
  ASSERT_FALSE(file.empty()) << "no frame went in before the file failed";
  EXPECT_EQ(file.back(), '\n');
  std::istringstream lines(file);
  for (std::string line; std::getline(lines, line);) {
    const Json event = Json::parse(line, nullptr, false);
    ASSERT_FALSE(event.is_discarded()) << line;
    EXPECT_TRUE(event["event"] == "frame" || event["event"] == "frames_dropped") << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, HeadlessLogFailure,
    ::testing::Values(LogFailureCase{"Zentor2FileSizeLimit", kZentor2, kHaltenRequest, false,
                                     "превышен допустимый размер файла (File too large)"},
                      LogFailureCase{"OstrelFullDisk", kOstrel, kHaltenResponse, true,
                                     "нет места на диске (No space left on device)"}),
    [](const ::testing::TestParamInfo<LogFailureCase>& param_info) { return param_info.param.name; });

}  // namespace frame_log

// ---- --decode: the exit statuses -------------------------------------------

// A hand-made capture with LF line ends: frames on lines 2 and 4, a line
// with a byte that is no hex between them.
const std::string kBadLineCapture =
    "15.12.2026 22:7\n"
    "01 03 01 00 00 05 08 5A 00 80 01 00 00 00 D5 ;0\n"
    "01 03 01 00 00 05 08 5A 00 8O 01 00 00 00 D5 ;1\n"
    "01 03 01 00 00 05 08 5A 00 80 01 00 00 00 D5 ;2\n";

std::string WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

// Both programs: a bad line is an error event naming it and the frames
// around it are read (2); a missing file is an error event (2); other
// arguments beside --decode are refused with a message (2); an output that
// cannot be written (a full disk, a reader gone) ends with 1.
TEST(Decode, ExitStatuses) {
  ScratchDir dir;
  const std::string bad = WriteText(dir.Path() / "bench-capture.txt", kBadLineCapture);
  std::string big = "15.12.2026 22:7\r\n";
  for (int i = 0; i < 5000; ++i) big += "01 03 01 00 00 05 08 5A 00 80 01 00 00 00 D5 ;" + std::to_string(i) + "\r\n";
  const std::string large = WriteText(dir.Path() / "bk12152207.txt", big);
  for (const char* exe : {kZentor2, kOstrel}) {
    SCOPED_TRACE(exe);
    const Outcome o = RunProgram(exe, {"--decode", bad});
    EXPECT_EQ(o.exitStatus, 2) << o.err;
    ASSERT_EQ(o.events.size(), 4u) << o.out;
    EXPECT_EQ(o.events[0]["line"], 2);
    EXPECT_EQ(o.events[0]["fields"]["gear_code"], 5);
    EXPECT_EQ(o.events[1]["event"], "error");
    EXPECT_EQ(o.events[1]["line"], 3);
    EXPECT_EQ(o.events[1]["reason"], "«8O» — не байт в hex");
    EXPECT_EQ(o.events[2]["line"], 4);
    EXPECT_EQ(o.events[2]["index"], 2);
    EXPECT_EQ(o.events[3], Json({{"event", "end"}, {"frames", 2}, {"errors", 1}}));

    const Outcome missing = RunProgram(exe, {"--decode=" + (dir.Path() / "none.txt").string()});
    EXPECT_EQ(missing.exitStatus, 2);
    ASSERT_EQ(missing.events.size(), 2u) << missing.out;
    EXPECT_TRUE(missing.events[0]["line"].is_null());
    EXPECT_EQ(missing.events[0]["reason"], "файл не открывается (No such file or directory)");

    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--decode"}, {"--decode", bad, "--frames"}, {"--headless", "--decode", bad}, {"--decode="}}) {
      const Outcome refused = RunProgram(exe, args);
      EXPECT_EQ(refused.exitStatus, 2) << args.size();
      EXPECT_EQ(refused.out, "");
      EXPECT_NE(refused.err.find("--decode FILE"), std::string::npos) << refused.err;
    }

    const std::string command = std::string(exe) + " --decode " + large;
    EXPECT_EQ(RunProgram("/bin/sh", {"-c", "exec " + command + " >/dev/full"}).exitStatus, 1);
    // The output (1.5 MB) is far more than the pipe holds when head goes.
    EXPECT_EQ(RunProgram("/bin/bash", {"-c", "set -o pipefail; " + command + " | head -c 1 >/dev/null"}).exitStatus, 1);
    EXPECT_EQ(RunProgram("/bin/sh", {"-c", "exec " + command + " >/dev/null"}).exitStatus, 0);
  }
}

// Input that never ends and is no capture file: a line with no end in
// sight, and lines of noise. The reading stops by itself (a bound on the
// wait, far above what it takes: before, /dev/zero was read for ever), the
// end line says why, and the exit status is 2.
TEST(Decode, EndlessInputStopsByItselfAndSaysWhy) {
  constexpr auto kLimit = 2s;
  struct Case {
    const char* file;
    std::size_t errors;
    std::string stopped;
    std::string first;  // the first line's error, when the input decides it
  };
  const Case cases[] = {
      // The line too long is told as soon as it passes the limit.
      {"/dev/zero", 1, "строка 1 не кончается и через 65536 байт: файл дальше не читается",
       "строка длиннее 1024 байт"},
      {"/dev/urandom", 100, "100 ошибок: файл дальше не читается", ""},
  };
  for (const char* exe : {kZentor2, kOstrel}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(exe) + " --decode " + c.file);
      if (!fs::exists(c.file)) GTEST_SKIP() << "no " << c.file << " on this machine";
      const Outcome o = RunProgram(exe, {"--decode", c.file}, Device{}, {}, kLimit);
      EXPECT_EQ(o.exitStatus, 2) << o.err;
      ASSERT_FALSE(o.events.empty());
      EXPECT_EQ(Count(o, "error"), static_cast<long>(c.errors));
      const Json& end = o.events.back();
      EXPECT_EQ(end["event"], "end");
      EXPECT_EQ(end["frames"], 0);
      EXPECT_EQ(end["errors"], c.errors);
      EXPECT_EQ(end.value("stopped", ""), c.stopped) << end.dump();
      if (!c.first.empty()) {
        EXPECT_EQ(o.events[0], Json({{"event", "error"}, {"line", 1}, {"reason", c.first}}));
      }
    }
  }
}

}  // namespace
}  // namespace scooter::testing
