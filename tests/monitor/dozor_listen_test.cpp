// Dozor listening through two taps, run as a process: one pseudo-terminal
// plays the display's TX wire (requests), the other the controller's
// (responses). Every frame of both directions becomes a frame line in the
// order the line carried it, responses paired with their requests, the
// --log file holding the same lines; then its refusals and exit statuses.
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dozor_process.h"
#include "util/pty_pair.h"
#include "util/scratch_dir.h"
#include "version.h"

namespace scooter::testing {
namespace {

namespace fs = std::filesystem;

// Frames sent until both taps have detected their line carry a number of
// their own; the test's own frames carry 0, 1, 2 ...
constexpr unsigned kHaltenPriming = 250;  // a byte
constexpr unsigned kQsS4Priming = 60000;  // two bytes

// The frame and noise lines of standard output, which the --log file holds.
std::vector<std::string> RecordedLines(const Outcome& o) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < o.events.size(); ++i) {
    const std::string event = o.events[i].value("event", "");
    if (event == "frame" || event == "noise") out.push_back(o.lines[i]);
  }
  return out;
}

std::vector<std::string> FileLines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The wires of a line, fed until both taps have detected what they carry.
struct Line {
  Line(Kind requestKind, Kind responseKind, unsigned primingId)
      : requestWire(requestKind), responseWire(responseKind), priming(primingId) {}
  PtyPair requests, responses;
  Wire requestWire, responseWire;
  unsigned priming;
  int detected = 0;

  void Prime() {
    if (detected >= 2) return;
    requests.Send(requestWire.Next(priming));
    responses.Send(responseWire.Next(priming));
  }
};

// A real line in lock step: the display sends request k, the controller
// answers it only once dozor has shown it, and the next request waits for
// the answer's line. Every frame line then has one place it must stand in.
TEST(DozorListen, BothDirectionsInOrderPairedAndLogged) {
  constexpr unsigned kPairs = 120;
  Line line(Kind::HaltenRequest, Kind::HaltenResponse, kHaltenPriming);
  ASSERT_TRUE(line.requests.Ok() && line.responses.Ok());
  const termios requestsBefore = line.requests.MarkSettings();
  const termios responsesBefore = line.responses.MarkSettings();
  ScratchDir dir;
  const fs::path log = dir.Path() / "line.jsonl";
  unsigned next = 0;  // the pair in flight
  Play play;
  play.tick = [&] { line.Prime(); };
  play.onLine = [&](const Json& event, pid_t child) {
    const std::string name = event.value("event", "");
    if (name == "detected" && ++line.detected == 2) line.requests.Send(line.requestWire.Next(next));
    if (name != "frame" || line.detected < 2 || IdOf(event) != static_cast<long>(next)) return;
    if (event.at("dir") == "request") {
      line.responses.Send(line.responseWire.Next(next));
    } else if (++next < kPairs) {
      line.requests.Send(line.requestWire.Next(next));
    } else {
      ::kill(child, SIGINT);
    }
  };
  const Outcome o = RunDozor(
      {"--headless", "--port", line.requests.SlavePath(), "--port", line.responses.SlavePath(), "--log", log.string()},
      play);
  ASSERT_EQ(o.exitStatus, 0) << o.err;
  ASSERT_EQ(next, kPairs) << "the run ended before every pair was shown";

  const std::vector<Json> detected = EventsNamed(o, "detected");
  ASSERT_EQ(detected.size(), 2u);
  std::map<int, Json> byTap;
  for (const Json& d : detected) byTap[d.at("tap").get<int>()] = d;
  EXPECT_EQ(byTap[1].at("dir"), "request");
  EXPECT_EQ(byTap[2].at("dir"), "response");
  for (auto& [tap, d] : byTap) {
    EXPECT_EQ(d.at("protocol"), "halten");
    EXPECT_EQ(d.at("baud"), 1200);
  }

  // The test's frames, in the order shown: request 0, response 0, request 1 ...
  std::vector<Json> frames;
  for (const Json& f : EventsNamed(o, "frame")) {
    if (IdOf(f) != kHaltenPriming) frames.push_back(f);
  }
  ASSERT_EQ(frames.size(), 2 * kPairs);
  for (unsigned k = 0; k < kPairs; ++k) {
    const Json& request = frames[2 * k];
    const Json& response = frames[2 * k + 1];
    SCOPED_TRACE("pair " + std::to_string(k));
    EXPECT_EQ(request.at("dir"), "request");
    EXPECT_EQ(request.at("tap"), 1);
    EXPECT_EQ(IdOf(request), k);
    EXPECT_FALSE(request.contains("reply_to"));
    EXPECT_EQ(response.at("dir"), "response");
    EXPECT_EQ(response.at("tap"), 2);
    EXPECT_EQ(IdOf(response), k);
    EXPECT_EQ(response.at("reply_to"), request.at("index"));
    EXPECT_GE(response.at("gap_ms").get<long>(), 0);
    EXPECT_LT(response.at("gap_ms").get<long>(), 1000);
    for (const Json* f : {&request, &response}) {
      EXPECT_EQ(f->at("protocol"), "halten");
      EXPECT_EQ(f->at("checksum_ok"), true);
      EXPECT_TRUE(f->at("time").is_string());
    }
    // Every field of the table, decoded; the response's mask taken off.
    EXPECT_EQ(request.at("fields").at("gear_code"), 5);
    EXPECT_EQ(request.at("fields").size(), 6u);
    EXPECT_EQ(response.at("fields").size(), 9u);
    EXPECT_TRUE(response.contains("unmasked"));
    EXPECT_FALSE(request.contains("unmasked"));
  }
  // Indices count every frame line in the order shown.
  const std::vector<Json> all = EventsNamed(o, "frame");
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].at("index"), i);

  const Json& end = o.events.back();
  ASSERT_EQ(end.at("event"), "end");
  EXPECT_EQ(end.at("exit"), 0);
  ASSERT_EQ(end.at("taps").size(), 2u);
  EXPECT_EQ(end.at("taps")[0].at("frames").get<std::size_t>() + end.at("taps")[1].at("frames").get<std::size_t>(),
            all.size());
  EXPECT_EQ(FileLines(log), RecordedLines(o));
  // Both taps' settings written back, after the rates detection applied.
  ExpectPortRestored(line.requests.MasterFd(), requestsBefore);
  ExpectPortRestored(line.responses.MasterFd(), responsesBefore);
}

// 10,000 frames as fast as the ptys take them, both wires fed alternately:
// not one lost, each tap's in order, every pairing pointing back at a
// request.
TEST(DozorListen, ThousandsOfFramesNoneLost) {
  constexpr unsigned kPairs = 5000;
  constexpr unsigned kPerTick = 100;
  Line line(Kind::QsS4Request, Kind::QsS4Response, kQsS4Priming);
  ASSERT_TRUE(line.requests.Ok() && line.responses.Ok());
  unsigned sent = 0;
  std::size_t shown = 0;
  Play play;
  play.tick = [&] {
    line.Prime();
    for (unsigned i = 0; line.detected >= 2 && i < kPerTick && sent < kPairs; ++i, ++sent) {
      line.requests.Send(line.requestWire.Next(sent));
      line.responses.Send(line.responseWire.Next(sent));
    }
  };
  play.onLine = [&](const Json& event, pid_t child) {
    const std::string name = event.value("event", "");
    if (name == "detected") ++line.detected;
    if (name == "frame" && IdOf(event) != kQsS4Priming && ++shown == 2 * kPairs) ::kill(child, SIGTERM);
  };
  const Outcome o = RunDozor(
      {"--headless", "--port", line.requests.SlavePath(), "--port", line.responses.SlavePath(), "--seconds", "60"},
      play, std::chrono::seconds(70));
  ASSERT_EQ(shown, 2 * kPairs) << "frames lost; exit " << o.exitStatus << o.err;
  EXPECT_EQ(o.exitStatus, 0) << o.err;
  EXPECT_TRUE(EventsNamed(o, "dropped").empty());
  EXPECT_TRUE(EventsNamed(o, "frames_dropped").empty());

  std::map<std::string, long> last{{"request", -1}, {"response", -1}};
  std::map<long, std::string> dirOfIndex;
  for (const Json& f : EventsNamed(o, "frame")) {
    const std::string dir = f.at("dir");
    dirOfIndex[f.at("index").get<long>()] = dir;
    if (IdOf(f) == kQsS4Priming) continue;
    EXPECT_EQ(IdOf(f), last[dir] + 1) << dir << " out of order or lost";
    last[dir] = IdOf(f);
    EXPECT_EQ(f.at("fields").size(), 9u);  // every field of either QS-S4 table
    if (dir == "response" && !f.at("reply_to").is_null()) {
      const long to = f.at("reply_to").get<long>();
      EXPECT_LT(to, f.at("index").get<long>());
      EXPECT_EQ(dirOfIndex[to], "request");
    }
  }
}

// The --log file stops taking lines mid-run (a 4 KiB file-size limit): the
// run goes on to its end, the file ends at its last whole line, the
// log_error line and the end line say why, and the exit status is 7.
TEST(DozorLog, AFileThatFailsEndsAtAWholeLineAndTheExitIsSeven) {
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit (util-linux) is missing";
  PtyPair tap;
  ASSERT_TRUE(tap.Ok());
  ScratchDir dir;
  const fs::path log = dir.Path() / "line.jsonl";
  Wire wire(Kind::QsS4Request);
  unsigned id = 0;
  Play play;
  play.tick = [&] {
    for (int i = 0; i < 10; ++i) tap.Send(wire.Next(id++ % 1000));
  };
  const Outcome o = RunDozor({"--headless", "--port", tap.SlavePath(), "--log", log.string(), "--seconds", "2"}, play,
                             std::chrono::seconds(30), {"/usr/bin/prlimit", "--fsize=4096", "--"});
  EXPECT_EQ(o.exitStatus, 7) << o.err;
  const std::string reason = "превышен допустимый размер файла (File too large)";
  const std::vector<Json> said = EventsNamed(o, "log_error");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].at("file"), log.string());
  EXPECT_EQ(said[0].at("reason"), reason);
  ASSERT_FALSE(o.events.empty());
  EXPECT_EQ(o.events.back().at("event"), "end");
  EXPECT_EQ(o.events.back().value("log_error", ""), reason);
  EXPECT_EQ(o.events.back().at("exit"), 7);
  // The frames went on to standard output after the file failed.
  EXPECT_GT(EventsNamed(o, "frame").size(), FileLines(log).size());

  const std::vector<std::string> lines = FileLines(log);
  ASSERT_FALSE(lines.empty()) << "no line went in before the file failed";
  const std::vector<std::string> recorded = RecordedLines(o);
  ASSERT_LE(lines.size(), recorded.size());
  EXPECT_EQ(lines,
            std::vector<std::string>(recorded.begin(), recorded.begin() + static_cast<std::ptrdiff_t>(lines.size())));
  std::ifstream in(log, std::ios::binary | std::ios::ate);
  ASSERT_GT(in.tellg(), 0);
  in.seekg(-1, std::ios::end);
  EXPECT_EQ(in.get(), '\n');
}

struct RefusedCase {
  const char* name;
  std::vector<std::string> args;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class DozorRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(DozorRefused, ExitTwoWithAMessageAndNoOutput) {
  std::vector<std::string> args{"--headless"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const Outcome o = RunDozor(args);
  EXPECT_EQ(o.exitStatus, 2);
  EXPECT_TRUE(o.lines.empty());
  EXPECT_NE(o.err.find("dozor: "), std::string::npos) << o.err;
}

INSTANTIATE_TEST_SUITE_P(Arguments, DozorRefused,
                         ::testing::Values(RefusedCase{"no_port", {}},
                                           RefusedCase{"three_taps", {"--port", "a", "--port", "b", "--port", "c"}},
                                           RefusedCase{"one_device_twice", {"--port", "a", "--port", "a"}},
                                           RefusedCase{"seconds_zero", {"--port", "a", "--seconds", "0"}},
                                           RefusedCase{"log_with_detect", {"--port", "a", "--detect", "--log", "x"}},
                                           RefusedCase{"unknown_option", {"--port", "a", "--protocol", "halten"}},
                                           RefusedCase{"log_exists", {"--port", "a", "--log", "/dev/null"}}),
                         [](const ::testing::TestParamInfo<RefusedCase>& param) {
                           return std::string(param.param.name);
                         });

// --help and --version need no port, and no --headless either.
TEST(DozorAnswers, HelpAndVersion) {
  // The headless mode's help, and the window's, which names the modes.
  const Outcome headless = RunDozor({"--headless", "--help"});
  EXPECT_EQ(headless.exitStatus, 0);
  EXPECT_TRUE(headless.out.starts_with("Usage: dozor --headless --port PATH")) << headless.out;
  for (const char* option : {"--port", "--seconds", "--log", "--detect", "--version"}) {
    EXPECT_NE(headless.out.find(option), std::string::npos) << option;
  }
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"-h"}}) {
    const Outcome o = RunDozor(args);
    EXPECT_EQ(o.exitStatus, 0);
    for (const char* option : {"--port", "--start", "--screenshot", "--decode", "--headless", "--version"}) {
      EXPECT_NE(o.out.find(option), std::string::npos) << option << "\n" << o.out;
    }
  }
  const Outcome o = RunDozor({"--version"});
  EXPECT_EQ(o.exitStatus, 0);
  EXPECT_EQ(o.out, VersionLine("Dozor") + "\n");
  // An option the window does not know, and a third tap, end before any window.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--no-such"}, {"--port", "a", "--port", "b", "--port", "c"}}) {
    const Outcome refused = RunDozor(args);
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_TRUE(refused.out.empty());
    EXPECT_TRUE(refused.err.starts_with("dozor: ")) << refused.err;
  }
}

TEST(DozorPorts, APortThatCannotBeOpenedIsExitThreeWithTheReason) {
  PtyPair good;
  ASSERT_TRUE(good.Ok());
  const std::string missing = "/dev/no-such-tap";
  const Outcome o = RunDozor({"--headless", "--port", good.SlavePath(), "--port", missing, "--seconds", "1"});
  EXPECT_EQ(o.exitStatus, 3);
  ASSERT_EQ(o.events.size(), 1u) << o.err;
  const Json& error = o.events[0];
  EXPECT_EQ(error.at("event"), "error");
  EXPECT_EQ(error.at("tap"), 2);
  EXPECT_EQ(error.at("status"), "Нет доступа к " + missing);
  EXPECT_NE(error.at("reason").get<std::string>().find(missing + ": "), std::string::npos);
}

TEST(DozorPorts, ATapLostMidRunIsExitFour) {
  Line line(Kind::QsS4Request, Kind::QsS4Response, kQsS4Priming);
  ASSERT_TRUE(line.requests.Ok());
  unsigned id = 0;
  bool closed = false;
  Play play;
  play.tick = [&] {
    if (!closed) line.requests.Send(line.requestWire.Next(id++ % 200));
  };
  play.onLine = [&](const Json& event, pid_t) {
    if (event.value("event", "") == "frame" && !closed) {
      closed = true;
      line.requests.CloseMaster();
    }
  };
  const Outcome o = RunDozor({"--headless", "--port", line.requests.SlavePath(), "--seconds", "20"}, play);
  EXPECT_EQ(o.exitStatus, 4) << o.err;
  const std::vector<Json> errors = EventsNamed(o, "error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].at("tap"), 1);
  EXPECT_LT(o.took, std::chrono::seconds(10));
}

TEST(DozorListen, NothingHeardIsExitSixWithinTheSecondsGiven) {
  PtyPair quiet;
  ASSERT_TRUE(quiet.Ok());
  const termios before = quiet.MarkSettings();
  const Outcome o = RunDozor({"--headless", "--port", quiet.SlavePath(), "--seconds", "2"});
  ExpectPortRestored(quiet.MasterFd(), before);
  EXPECT_EQ(o.exitStatus, 6) << o.err;
  EXPECT_LT(o.took, std::chrono::seconds(5));
  ASSERT_FALSE(o.events.empty());
  const Json& end = o.events.back();
  EXPECT_EQ(end.at("event"), "end");
  EXPECT_EQ(end.at("exit"), 6);
  EXPECT_EQ(end.at("taps")[0].at("frames"), 0);
  EXPECT_TRUE(end.at("taps")[0].at("protocol").is_null());
}

// The context switches of the run's thread (the process's first): it sleeps
// until a tap reports or a stop signal comes.
std::uint64_t RunThreadSwitches(pid_t child) {
  std::ifstream status("/proc/" + std::to_string(child) + "/task/" + std::to_string(child) + "/status");
  std::uint64_t switches = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.find("ctxt_switches:") != std::string::npos) switches += std::stoull(line.substr(line.find(':') + 1));
  }
  return switches;
}

// On a silent line with no end given, the run's thread does not wake on a
// period (it looked every 100 ms), and a stop signal ends the run at once.
TEST(DozorListen, OnASilentLineTheRunSleepsAndAStopSignalEndsIt) {
  PtyPair quiet;
  ASSERT_TRUE(quiet.Ok());
  const Clock::time_point start = Clock::now();
  std::uint64_t first = 0, woken = 0;
  bool measured = false;
  Clock::time_point signalled{};
  const Outcome o = RunDozor({"--headless", "--port", quiet.SlavePath(), "--seconds", "1000"},
                             {.tick = {}, .onLine = {}, .watch = [&](pid_t child) {
                                const auto since = Clock::now() - start;
                                if (first == 0 && since >= std::chrono::milliseconds(500)) {
                                  first = RunThreadSwitches(child);
                                } else if (!measured && since >= std::chrono::milliseconds(2000)) {
                                  woken = RunThreadSwitches(child) - first;
                                  measured = true;
                                  signalled = Clock::now();
                                  ::kill(child, SIGTERM);
                                }
                              }});
  ASSERT_TRUE(measured);
  EXPECT_LE(woken, 3u) << "wake-ups of the run's thread in 1.5 s of silence";
  EXPECT_EQ(o.exitStatus, 6) << o.err;
  EXPECT_LT(start + o.took - signalled, std::chrono::seconds(1)) << "a stop signal waited for something";
}

}  // namespace
}  // namespace scooter::testing
