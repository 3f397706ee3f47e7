// Both programs' headless --replay and --reconnect, run as processes against
// pseudo-terminals that play the far device: what goes on the wire from a
// capture file or a frame log, which files are refused and why, and a port
// that vanishes under its stable name during a read and comes back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "util/pty_pair.h"
#include "util/sample_frames.h"
#include "util/scratch_dir.h"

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
// Far above any run here: a child still going then has hung and is killed.
constexpr auto kRunLimit = 20s;

Bytes Joined(const std::vector<Bytes>& frames) {
  Bytes all;
  for (const Bytes& f : frames) all.insert(all.end(), f.begin(), f.end());
  return all;
}

// A capture file as the programs write it: the date line, then "hex ;n"
// lines, CR LF.
std::string CaptureText(const std::vector<Bytes>& frames) {
  std::string text = "15.12.2026 22:7\r\n";
  for (std::size_t i = 0; i < frames.size(); ++i) text += Hex(frames[i]) + " ;" + std::to_string(i) + "\r\n";
  return text;
}

// A frame line as --log writes it (only what a replay reads, beside "event").
std::string LogLine(double t, const char* dir, const char* protocol, const Bytes& frame) {
  Json line;
  line["event"] = "frame";
  line["t"] = t;
  line["dir"] = dir;
  line["protocol"] = protocol;
  line["hex"] = Hex(frame);
  line["checksum_ok"] = true;
  return line.dump() + "\n";
}

struct Outcome {
  std::vector<Json> events;
  std::string out;
  std::string err;
  Bytes wire;  // what the program sent, as the device read it
  int exitStatus = -1;
};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<Json> Lines(const std::string& out) {
  std::vector<Json> events;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) events.push_back(Json::parse(line, nullptr, false));
  }
  return events;
}

// Runs `exe` with `args` (standard output and error into files of `dir`),
// reading what it sends from `*device` (which `tick` may replace) until it
// exits; `tick` runs every 20 ms with the output so far. Killed after
// kRunLimit as hung.
// With `input`, standard input is a pipe that a thread of the test writes
// it into, a few bytes at a time, and then closes.
Outcome RunProgram(const char* exe, const std::vector<std::string>& args, const fs::path& dir,
            std::unique_ptr<PtyPair>* device = nullptr,
            const std::function<void(const std::string& out, pid_t pid)>& tick = {},
            const std::optional<std::string>& input = std::nullopt) {
  Outcome outcome;
  const fs::path outPath = dir / "stdout", errPath = dir / "stderr";
  std::vector<char*> argv{const_cast<char*>(exe)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  if (input && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2 failed";
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (input) ::posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, exe, &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  std::thread writer;
  if (input) {
    ::close(pipeFds[0]);
    ::signal(SIGPIPE, SIG_IGN);  // a program that stopped reading ends the writing with EPIPE
    writer = std::thread([fd = pipeFds[1], &text = *input] {
      for (std::size_t at = 0; at < text.size(); at += 251) {
        if (::write(fd, text.data() + at, std::min<std::size_t>(251, text.size() - at)) < 0) break;
      }
      ::close(fd);
    });
  }
  if (spawned != 0) {
    if (writer.joinable()) writer.join();
    ADD_FAILURE() << "posix_spawn " << exe << " failed";
    return outcome;
  }
  const Clock::time_point limit = Clock::now() + kRunLimit;
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    if (Clock::now() > limit) {
      ADD_FAILURE() << exe << " hung; killed";
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    PtyPair* pty = device != nullptr ? device->get() : nullptr;
    if (pty != nullptr && pty->Ok()) {
      const Bytes got = pty->Receive(4096, 20ms);
      outcome.wire.insert(outcome.wire.end(), got.begin(), got.end());
    } else {
      std::this_thread::sleep_for(20ms);
    }
    if (tick) tick(ReadAll(outPath), pid);
  }
  if (writer.joinable()) writer.join();
  if (device != nullptr && *device && (*device)->Ok()) {
    const Bytes rest = (*device)->Receive(4096, 0ms);
    outcome.wire.insert(outcome.wire.end(), rest.begin(), rest.end());
  }
  outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.out = ReadAll(outPath);
  outcome.err = ReadAll(errPath);
  outcome.events = Lines(outcome.out);
  return outcome;
}

std::vector<std::string> Names(const Outcome& o) {
  std::vector<std::string> names;
  for (const Json& e : o.events) names.push_back(e.value("event", "?"));
  return names;
}

std::vector<Bytes> FramesSent(const Outcome& o) {
  std::vector<Bytes> frames;
  for (const Json& e : o.events) {
    if (e.value("event", "") != "frame" || e.value("dir", "") != "tx") continue;
    Bytes bytes;
    std::istringstream hex(e.value("hex", ""));
    for (std::string token; hex >> token;) bytes.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
    frames.push_back(bytes);
  }
  return frames;
}

// ---------------------------------------------------------------------------
// Replay: what goes on the wire.

struct ReplayCase {
  const char* name;
  const char* exe;
  const char* fileName;
  std::string file;           // the file's text
  std::vector<Bytes> sent;    // what must go on the wire, in order
  std::vector<std::string> extra;  // further arguments
  std::vector<std::size_t> skippedLines;  // the lines told
  std::size_t skippedTotal = 0;           // all the lines passed over; 0: as many as told
};
void PrintTo(const ReplayCase& c, std::ostream* os) { *os << c.name; }

class HeadlessReplay : public ::testing::TestWithParam<ReplayCase> {};

TEST_P(HeadlessReplay, PutsTheFramesOnTheWireInOrderByteForByte) {
  const ReplayCase& c = GetParam();
  ScratchDir dir;
  auto pty = std::make_unique<PtyPair>();
  ASSERT_TRUE(pty->Ok());
  const fs::path file = Write(dir.Path() / c.fileName, c.file);
  std::vector<std::string> args{"--headless", "--port", pty->SlavePath(), "--replay", file.string(), "--frames"};
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  const Outcome o = RunProgram(c.exe, args, dir.Path(), &pty);

  EXPECT_EQ(o.exitStatus, 0) << o.out << o.err;
  EXPECT_EQ(Hex(o.wire), Hex(Joined(c.sent)));
  // Every frame sent is in the frame log as usual.
  EXPECT_EQ(FramesSent(o), c.sent);
  ASSERT_GE(o.events.size(), 2u) << o.out;
  EXPECT_EQ(o.events[0]["event"], "connect");
  EXPECT_EQ(o.events[1]["event"], "replay");
  std::vector<std::size_t> skipped;
  for (const Json& e : o.events) {
    if (e["event"] == "skipped") skipped.push_back(e["line"].get<std::size_t>());
  }
  EXPECT_EQ(skipped, c.skippedLines) << o.out;
  EXPECT_EQ(o.events[1]["skipped"], c.skippedTotal != 0 ? c.skippedTotal : c.skippedLines.size()) << o.out;
  EXPECT_EQ(o.events.back()["replay"], "played") << o.out;
  EXPECT_EQ(o.events.back()["event"], "end");
}

// A Zentor2 log: the requests it read, the responses it sent.
std::string Zentor2Log(const char* protocol, const std::vector<Bytes>& requests, const std::vector<Bytes>& responses) {
  std::string text = R"({"event":"connect","t":0.0,"port":"/dev/ttyUSB0"})"
                     "\n";
  double t = 0.1;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    text += LogLine(t, "rx", protocol, requests[i]);
    text += LogLine(t + 0.03, "tx", protocol, responses[i]);
    t += 0.09;
  }
  return text;
}

const std::vector<Bytes> kRequests = {HaltenRequest(5), HaltenRequest(6), HaltenRequest(7)};
const std::vector<Bytes> kResponses = {HaltenResponse(1), HaltenResponse(2), HaltenResponse(3)};
const std::vector<Bytes> kQsRequests = {QsS4Request(0x10), QsS4Request(0x20), QsS4Request(0x30)};
const std::vector<Bytes> kQsResponses = {QsS4Response(5), QsS4Response(50), QsS4Response(90)};

// Ten Halten RS requests, 150 QS-S4 ones, ten Halten RS again.
std::string MixedLog() {
  std::string text;
  double t = 0;
  for (int i = 0; i < 10; ++i) text += LogLine(t += 0.01, "request", "halten", HaltenRequest(static_cast<std::uint8_t>(i)));
  for (int i = 0; i < 150; ++i) text += LogLine(t += 0.001, "request", "qs-s4", QsS4Request(1));
  for (int i = 10; i < 20; ++i) text += LogLine(t += 0.01, "request", "halten", HaltenRequest(static_cast<std::uint8_t>(i)));
  return text;
}
std::vector<Bytes> MixedLogSent() {
  std::vector<Bytes> frames;
  for (int i = 0; i < 20; ++i) frames.push_back(HaltenRequest(static_cast<std::uint8_t>(i)));
  return frames;
}

// Three QS-S4 responses, 150 lines that are none, three more.
std::string BadLinesCapture() {
  std::string text = CaptureText(kQsResponses);
  for (int i = 0; i < 150; ++i) text += "garbage\r\n";
  for (std::size_t i = 0; i < kQsResponses.size(); ++i) text += Hex(kQsResponses[i]) + " ;" + std::to_string(i + 3) + "\r\n";
  return text;
}
std::vector<Bytes> BadLinesCaptureSent() {
  std::vector<Bytes> frames = kQsResponses;
  frames.insert(frames.end(), kQsResponses.begin(), kQsResponses.end());
  return frames;
}

INSTANTIATE_TEST_SUITE_P(
    Files, HeadlessReplay,
    ::testing::Values(
        ReplayCase{"OstrelHaltenCapture", kOstrel, "bk12152207.txt", CaptureText(kRequests), kRequests, {}, {}},
        ReplayCase{"OstrelQsS4Capture", kOstrel, "bk12152207.txt", CaptureText(kQsRequests), kQsRequests, {}, {}},
        // Zentor2 plays the responses a display's capture holds.
        ReplayCase{"Zentor2QsS4Capture", kZentor2, "km12152207.txt", CaptureText(kQsResponses), kQsResponses, {}, {}},
        // A bad line in the middle is told and passed over.
        ReplayCase{"OstrelCaptureWithABadLine", kOstrel, "bk12152207.txt",
                   "15.12.2026 22:7\r\n" + Hex(kRequests[0]) + " ;0\r\nnot a frame\r\n" + Hex(kRequests[1]) + " ;1\r\n",
                   {kRequests[0], kRequests[1]}, {}, {3}},
        // Zentor2's own log: only the responses go out, at their times.
        ReplayCase{"Zentor2FrameLog", kZentor2, "run.jsonl", Zentor2Log("halten", kRequests, kResponses), kResponses, {}, {}},
        ReplayCase{"Zentor2FrameLogAll", kZentor2, "run.jsonl", Zentor2Log("halten", kRequests, kResponses),
                   {kRequests[0], kResponses[0], kRequests[1], kResponses[1], kRequests[2], kResponses[2]},
                   {"--replay-all"}, {}},
        // Ostrel plays the requests of a Zentor2 log (rx there), and of
        // Dozor's lines, which name the direction; a broken line and a
        // frame of another protocol are skipped.
        ReplayCase{"OstrelFrameLogOfZentor2", kOstrel, "run.jsonl", Zentor2Log("halten", kRequests, kResponses),
                   kRequests, {}, {}},
        ReplayCase{"OstrelDozorLog", kOstrel, "line.jsonl",
                   R"({"event":"frame","t":0.5,"tap":1,"dir":"request","protocol":"halten","hex":")" +
                       Hex(kRequests[0]) + "\"}\n" + "{broken\n" +
                       LogLine(0.6, "request", "qs-s4", kQsRequests[0]) +
                       R"({"event":"frame","t":0.7,"tap":2,"dir":"response","protocol":"halten","hex":")" +
                       Hex(kResponses[0]) + "\"}\n" + LogLine(0.75, "request", "halten", kRequests[1]),
                   {kRequests[0], kRequests[1]}, {}, {2, 3}},
        // What a capture holds decides, not its name: a "km" file of requests.
        ReplayCase{"OstrelCaptureOfRequestsNamedKm", kOstrel, "km12152207.txt", CaptureText(kRequests), kRequests, {}, {}},
        // Past a hundred skipped lines the file is still read to its end;
        // the first hundred are told.
        ReplayCase{"OstrelMixedProtocols", kOstrel, "line.jsonl", MixedLog(), MixedLogSent(), {}, Range(11, 100), 150},
        ReplayCase{"Zentor2CaptureWithAHundredAndFiftyBadLines", kZentor2, "km12152207.txt", BadLinesCapture(),
                   BadLinesCaptureSent(), {}, Range(5, 100), 150},
        ReplayCase{"Zentor2FrameLogAfterAByteOrderMark", kZentor2, "run.jsonl",
                   "\xEF\xBB\xBF" + Zentor2Log("halten", kRequests, kResponses), kResponses, {}, {}}),
    [](const auto& param) { return std::string(param.param.name); });

// --loop plays the file again from its first frame until --seconds.
TEST(HeadlessReplayLoop, StartsAgainAfterTheLastFrame) {
  ScratchDir dir;
  auto pty = std::make_unique<PtyPair>();
  ASSERT_TRUE(pty->Ok());
  const std::vector<Bytes> frames = {kQsRequests[0], kQsRequests[1]};
  const fs::path file = Write(dir.Path() / "bk12152207.txt", CaptureText(frames));
  const Outcome o = RunProgram(kOstrel,
                        {"--headless", "--port", pty->SlavePath(), "--replay", file.string(), "--loop", "--seconds", "1"},
                        dir.Path(), &pty);
  EXPECT_EQ(o.exitStatus, 0) << o.out << o.err;
  const Bytes pass = Joined(frames);
  ASSERT_GT(o.wire.size(), pass.size()) << "one pass only";
  for (std::size_t i = 0; i < o.wire.size(); ++i) ASSERT_EQ(o.wire[i], pass[i % pass.size()]) << "at byte " << i;
}

// A file read from a pipe (`cat FILE | ostrel --replay /dev/stdin`) is read
// once, whole: a frame log plays every frame; a capture file, which goes at
// the sender's period, is stopped by --seconds before its end, and says so
// with exit 8.
TEST(HeadlessReplayPipe, EveryFrameOfAFrameLog) {
  ScratchDir dir;
  auto pty = std::make_unique<PtyPair>();
  ASSERT_TRUE(pty->Ok());
  std::string log;
  std::vector<Bytes> frames;
  for (int i = 0; i < 300; ++i) {
    frames.push_back(QsS4Request(static_cast<std::uint8_t>(i)));
    log += LogLine(i * 0.002, "request", "qs-s4", frames.back());
  }
  const Outcome o = RunProgram(kOstrel, {"--headless", "--port", pty->SlavePath(), "--replay", "/dev/stdin"},
                               dir.Path(), &pty, {}, log);
  EXPECT_EQ(o.exitStatus, 0) << o.out << o.err;
  ASSERT_GE(o.events.size(), 2u) << o.out << o.err;
  EXPECT_EQ(o.events[1]["frames"], 300) << o.out;
  EXPECT_EQ(o.events.back()["replay"], "played") << o.out;
  EXPECT_EQ(Hex(o.wire), Hex(Joined(frames)));
}

TEST(HeadlessReplayPipe, ACaptureStoppedBeforeItsEndExitsEight) {
  ScratchDir dir;
  auto pty = std::make_unique<PtyPair>();
  ASSERT_TRUE(pty->Ok());
  std::vector<Bytes> frames;
  for (int i = 0; i < 300; ++i) frames.push_back(QsS4Request(static_cast<std::uint8_t>(i)));
  const Outcome o = RunProgram(kOstrel,
                               {"--headless", "--port", pty->SlavePath(), "--replay", "/dev/stdin", "--seconds", "1"},
                               dir.Path(), &pty, {}, CaptureText(frames));
  EXPECT_EQ(o.exitStatus, 8) << o.out << o.err;
  ASSERT_GE(o.events.size(), 2u) << o.out << o.err;
  EXPECT_EQ(o.events[1]["frames"], 300) << o.out;
  EXPECT_EQ(o.events.back()["replay"], "stopped") << o.out;
  // What went out is the file's beginning, in order.
  const Bytes all = Joined(frames);
  ASSERT_GT(o.wire.size(), 0u);
  ASSERT_LT(o.wire.size(), all.size());
  EXPECT_TRUE(std::equal(o.wire.begin(), o.wire.end(), all.begin()));
}

// A FIFO nobody writes: the reading ends at --seconds or at a stop signal,
// before any port is opened, with exit 8 and the reason.
struct FifoCase {
  const char* name;
  const char* exe;
  std::vector<std::string> extra;
  int signal;  // sent once the program runs; 0: none
};
void PrintTo(const FifoCase& c, std::ostream* os) { *os << c.name; }

class HeadlessReplayFifo : public ::testing::TestWithParam<FifoCase> {};

TEST_P(HeadlessReplayFifo, WithoutAWriterEndsAtTheRunsBounds) {
  const FifoCase& c = GetParam();
  ScratchDir dir;
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  const fs::path fifo = dir.Path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::string> args{"--headless", "--port", pty.SlavePath(), "--replay", fifo.string()};
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  const Clock::time_point start = Clock::now();
  Clock::time_point signalled{};
  const Outcome o = RunProgram(c.exe, args, dir.Path(), nullptr, [&](const std::string&, pid_t pid) {
    if (c.signal != 0 && signalled == Clock::time_point{} && Clock::now() - start > 300ms) {
      ::kill(pid, c.signal);
      signalled = Clock::now();
    }
  });
  const Clock::time_point ended = Clock::now();
  EXPECT_EQ(o.exitStatus, 8) << o.out << o.err;
  EXPECT_NE(o.err.find("the reading was stopped before the file's end"), std::string::npos) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_LT(ended - (c.signal != 0 ? signalled : start), c.signal != 0 ? 1s : 3s);
  EXPECT_TRUE(pty.Receive(1, 0ms).empty()) << "something was sent";
}

INSTANTIATE_TEST_SUITE_P(Bounds, HeadlessReplayFifo,
                         ::testing::Values(FifoCase{"OstrelSeconds", kOstrel, {"--seconds", "1"}, 0},
                                           FifoCase{"Zentor2Seconds", kZentor2, {"--seconds", "1"}, 0},
                                           FifoCase{"OstrelSigterm", kOstrel, {}, SIGTERM},
                                           FifoCase{"Zentor2Sigint", kZentor2, {}, SIGINT}),
                         [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------
// Replay: files and arguments refused with exit 2, a reason on standard
// error and nothing on standard output.

struct RefusalCase {
  const char* name;
  const char* exe;
  const char* fileName;  // nullptr: no file made
  std::string file;
  std::vector<std::string> extra;
  std::string reason;  // in standard error
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class HeadlessReplayRefused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(HeadlessReplayRefused, ExitTwoWithTheReason) {
  const RefusalCase& c = GetParam();
  ScratchDir dir;
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  // An absolute name is a file the system has (a device).
  const bool given = c.fileName != nullptr && c.fileName[0] == '/';
  const fs::path file = given ? fs::path(c.fileName) : dir.Path() / (c.fileName != nullptr ? c.fileName : "missing.txt");
  if (c.fileName != nullptr && !given) Write(file, c.file);
  std::vector<std::string> args{"--headless", "--port", pty.SlavePath(), "--replay", file.string()};
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  const Outcome o = RunProgram(c.exe, args, dir.Path());
  EXPECT_EQ(o.exitStatus, 2);
  EXPECT_NE(o.err.find(c.reason), std::string::npos) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(pty.Receive(1, 0ms).empty()) << "something was sent";
}

INSTANTIATE_TEST_SUITE_P(
    Files, HeadlessReplayRefused,
    ::testing::Values(
        RefusalCase{"Missing", kOstrel, nullptr, "", {}, "No such file"},
        RefusalCase{"Empty", kOstrel, "empty.txt", "", {}, "the file is empty"},
        RefusalCase{"NeitherKind", kOstrel, "notes.txt", "hello\nworld\n", {}, "neither a capture file nor a frame log"},
        RefusalCase{"JsonWithoutFrames", kZentor2, "run.jsonl", R"({"event":"end","t":1.0})"
                                                                "\n",
                    {}, "no frame in it"},
        // A display's capture holds responses, which Ostrel does not send.
        RefusalCase{"OstrelGivenResponses", kOstrel, "km12152207.txt", CaptureText(kResponses), {},
                    "none of its 3 frames are requests"},
        RefusalCase{"Zentor2GivenRequestsOnly", kZentor2, "run.jsonl",
                    LogLine(0.1, "rx", "halten", kRequests[0]) + LogLine(0.2, "rx", "halten", kRequests[1]), {},
                    "none of its 2 frames are responses"},
        RefusalCase{"ProtocolDisagrees", kOstrel, "bk12152207.txt", CaptureText(kRequests), {"--protocol", "qs-s4"},
                    "its frames are halten, not qs-s4"},
        RefusalCase{"Zentor2GivenRequestsNamedKm", kZentor2, "km12152207.txt", CaptureText(kRequests), {},
                    "none of its 3 frames are responses"},
        RefusalCase{"AGapOfThirtyYears", kOstrel, "line.jsonl",
                    LogLine(0.1, "request", "halten", kRequests[0]) + LogLine(1e9, "request", "halten", kRequests[1]),
                    {}, "line 2: its frame comes 1000000000 s after the one before it, and a replay waits at most 600 s"},
        RefusalCase{"ADevice", kOstrel, "/dev/zero", "", {}, "it is a device, not a file or a pipe"},
        RefusalCase{"WithARead", kOstrel, "bk12152207.txt", CaptureText(kRequests), {"--read", "continuous"},
                    "--read cannot go with it"},
        RefusalCase{"WithSimulate", kZentor2, "bk12152207.txt", CaptureText(kRequests), {"--simulate"},
                    "--simulate cannot go with it"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(HeadlessReplayRefused, LoopAndReplayAllNeedAFile) {
  ScratchDir dir;
  for (const char* option : {"--loop", "--replay-all"}) {
    const Outcome o = RunProgram(kOstrel, {"--headless", "--port", "/dev/null", option}, dir.Path());
    EXPECT_EQ(o.exitStatus, 2) << option;
    EXPECT_NE(o.err.find(std::string(option) + " needs --replay FILE"), std::string::npos) << o.err;
  }
}

// ---------------------------------------------------------------------------
// Reconnect: the device behind a stable link name goes away during a
// continuous read; the link comes back (or not) pointing at a new pty.

bool Has(const std::string& out, const std::string& event) {
  return out.find("\"event\":\"" + event + "\"") != std::string::npos;
}

struct ReconnectCase {
  const char* name;
  bool comesBack;
  int exitStatus;
};
void PrintTo(const ReconnectCase& c, std::ostream* os) { *os << c.name; }

class HeadlessReconnect : public ::testing::TestWithParam<ReconnectCase> {};

TEST_P(HeadlessReconnect, TheReadGoesOnUnderTheSameName) {
  const ReconnectCase& c = GetParam();
  ScratchDir dir;
  auto pty = std::make_unique<PtyPair>();
  ASSERT_TRUE(pty->Ok());
  const fs::path link = dir.Path() / "usb-Bench_Adapter_0001-if00-port0";
  PointLink(link, pty->SlavePath());
  const fs::path logPath = dir.Path() / "run.jsonl";

  // The device speaks every tick; once the program has read for a while
  // the pty goes away, and two seconds after its loss was told a new one
  // stands behind the same name, with settings the programs never use.
  Clock::time_point connected{}, lostTold{};
  bool vanished = false, back = false, checkedSettings = false;
  termios before{}, during{};
  std::unique_ptr<PtyPair> second;
  const Outcome o = RunProgram(
      kZentor2,
      {"--headless", "--port", link.string(), "--read", "continuous", "--seconds", c.comesBack ? "6" : "3.5",
       "--reconnect", "--log", logPath.string()},
      dir.Path(), &pty, [&](const std::string& out, pid_t) {
        const Clock::time_point now = Clock::now();
        if (pty && pty->Ok()) pty->Send(HaltenRequest(5), 200ms);
        if (connected == Clock::time_point{} && Has(out, "connect")) connected = now;
        if (!vanished && connected != Clock::time_point{} && now - connected > 1s) {
          pty.reset();  // the master closes: the device is gone
          fs::remove(link);
          vanished = true;
        }
        if (vanished && lostTold == Clock::time_point{} && Has(out, "device_lost")) lostTold = now;
        if (c.comesBack && !back && lostTold != Clock::time_point{} && now - lostTold > 2s) {
          second = std::make_unique<PtyPair>();
          before = second->MarkSettings();
          PointLink(link, second->SlavePath());
          std::swap(pty, second);
          back = true;
        }
        if (back && !checkedSettings && Has(out, "reconnected")) {
          ::tcgetattr(pty->MasterFd(), &during);
          checkedSettings = true;
        }
      });

  EXPECT_EQ(o.exitStatus, c.exitStatus) << o.out << o.err;
  const std::vector<std::string> names = Names(o);
  const auto at = [&](const std::string& name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  const auto lost = at("device_lost");
  ASSERT_LT(static_cast<std::size_t>(lost), names.size()) << o.out;
  EXPECT_LT(at("rx"), lost) << "frames were read before the loss";
  EXPECT_EQ(o.events[static_cast<std::size_t>(lost)]["waiting_for"], link.string());
  const auto again = at("reconnected");
  if (!c.comesBack) {
    EXPECT_EQ(static_cast<std::size_t>(again), names.size()) << o.out;
    return;
  }
  ASSERT_LT(static_cast<std::size_t>(again), names.size()) << o.out;
  const Json& reconnected = o.events[static_cast<std::size_t>(again)];
  EXPECT_EQ(reconnected["device"], pty->SlavePath());
  EXPECT_GE(reconnected["gap_ms"].get<long>(), 2000);
  // Frames are read again after it.
  EXPECT_NE(std::find(names.begin() + again, names.end(), "rx"), names.end()) << o.out;
  // The new port ran at the protocol's rate, raw, and has its own settings
  // back at the end.
  ASSERT_TRUE(checkedSettings);
  EXPECT_EQ(::cfgetospeed(&during), static_cast<speed_t>(B1200));
  EXPECT_EQ(during.c_lflag & ICANON, 0u);
  termios after{};
  ASSERT_EQ(::tcgetattr(pty->MasterFd(), &after), 0);
  EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  // The log marks the gap between the frames before and after it.
  const std::vector<Json> log = Lines(ReadAll(logPath));
  std::vector<std::string> logNames;
  for (const Json& e : log) {
    if (logNames.empty() || logNames.back() != e.value("event", "?")) logNames.push_back(e.value("event", "?"));
  }
  EXPECT_EQ(logNames, (std::vector<std::string>{"frame", "device_lost", "reconnected", "frame"}));
}

INSTANTIATE_TEST_SUITE_P(Ports, HeadlessReconnect,
                         ::testing::Values(ReconnectCase{"ComesBack", true, 0},
                                           ReconnectCase{"StaysAway", false, 4}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace scooter::testing
