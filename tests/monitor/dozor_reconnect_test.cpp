// Dozor with --reconnect: the controller's wire is heard through a stable
// link name; its adapter goes away mid-run and (or not) comes back two
// seconds later as a new pseudo-terminal behind the same name. The other tap
// hears the display on throughout.
#include <termios.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dozor_process.h"
#include "util/pty_pair.h"
#include "util/scratch_dir.h"

namespace scooter::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The position of the first line named `name` at or after `from`, or the end.
std::size_t Find(const std::vector<Json>& lines, const std::string& name, std::size_t from = 0) {
  for (std::size_t i = from; i < lines.size(); ++i)
    if (lines[i].value("event", "") == name) return i;
  return lines.size();
}

bool FrameOfTap(const Json& line, int tap) { return line.value("event", "") == "frame" && line.value("tap", 0) == tap; }

struct ReconnectCase {
  const char* name;
  bool comesBack;
  int exitStatus;
};
void PrintTo(const ReconnectCase& c, std::ostream* os) { *os << c.name; }

class DozorReconnect : public ::testing::TestWithParam<ReconnectCase> {};

TEST_P(DozorReconnect, ATapWaitsForItsPortAndListensAgain) {
  const ReconnectCase& c = GetParam();
  ScratchDir dir;
  PtyPair requests;
  auto responses = std::make_unique<PtyPair>();
  ASSERT_TRUE(requests.Ok() && responses->Ok());
  const fs::path link = dir.Path() / "usb-Bench_Adapter_0002-if00-port0";
  PointLink(link, responses->SlavePath());
  const fs::path logPath = dir.Path() / "run.jsonl";

  Wire requestWire(Kind::QsS4Request), responseWire(Kind::QsS4Response);
  unsigned id = 0;
  Clock::time_point heard{}, lostTold{}, sent{};
  bool vanished = false, back = false;
  termios before{};
  Play play;
  play.tick = [&] {
    // A frame on each wire every 20 ms, as a controller's line carries them.
    const Clock::time_point now = Clock::now();
    if (now - sent >= 20ms) {
      requests.Send(requestWire.Next(id % 60000));
      if (responses) responses->Send(responseWire.Next(id % 60000));
      ++id;
      sent = now;
    }
    // Once the responses have been heard for a while, their adapter goes.
    if (!vanished && heard != Clock::time_point{} && now - heard > 1s) {
      responses.reset();
      fs::remove(link);
      vanished = true;
    }
    if (c.comesBack && !back && lostTold != Clock::time_point{} && now - lostTold > 2s) {
      responses = std::make_unique<PtyPair>();
      before = responses->MarkSettings();
      PointLink(link, responses->SlavePath());
      back = true;
    }
  };
  play.onLine = [&](const Json& event, pid_t) {
    if (heard == Clock::time_point{} && FrameOfTap(event, 2)) heard = Clock::now();
    if (lostTold == Clock::time_point{} && event.value("event", "") == "device_lost") lostTold = Clock::now();
  };
  const Outcome o = RunDozor({"--headless", "--port", requests.SlavePath(), "--port", link.string(), "--reconnect",
                              "--seconds", c.comesBack ? "7" : "4", "--log", logPath.string()},
                             play);

  EXPECT_EQ(o.exitStatus, c.exitStatus) << o.out << o.err;
  EXPECT_TRUE(EventsNamed(o, "error").empty()) << o.out;
  const std::size_t lost = Find(o.events, "device_lost");
  ASSERT_LT(lost, o.events.size()) << o.out;
  const Json& lostLine = o.events[lost];
  EXPECT_EQ(lostLine.at("tap"), 2);
  EXPECT_EQ(lostLine.at("port"), link.string());
  EXPECT_EQ(lostLine.at("waiting_for"), link.string());
  EXPECT_EQ(lostLine.at("status"), "Связь с " + link.string() + " потеряна");
  EXPECT_TRUE(std::any_of(o.events.begin(), o.events.begin() + static_cast<long>(lost),
                          [](const Json& e) { return FrameOfTap(e, 2); }))
      << "responses were heard before the loss";

  const std::size_t again = Find(o.events, "reconnected", lost);
  // The display's tap heard on while the other waited.
  const auto gapEnd = o.events.begin() + static_cast<long>(again);
  EXPECT_GT(std::count_if(o.events.begin() + static_cast<long>(lost), gapEnd,
                          [](const Json& e) { return FrameOfTap(e, 1); }),
            10)
      << o.out;
  if (!c.comesBack) {
    EXPECT_EQ(again, o.events.size()) << o.out;
    return;
  }
  ASSERT_LT(again, o.events.size()) << o.out;
  const Json& backLine = o.events[again];
  EXPECT_EQ(backLine.at("tap"), 2);
  EXPECT_EQ(backLine.at("device"), responses->SlavePath());
  EXPECT_GE(backLine.at("gap_ms").get<long>(), 2000);
  EXPECT_EQ(backLine.at("status"), "Связь восстановлена");
  // Responses are heard again, at the rate they had, with no new detection.
  EXPECT_TRUE(std::any_of(gapEnd, o.events.end(), [](const Json& e) { return FrameOfTap(e, 2); })) << o.out;
  EXPECT_EQ(EventsNamed(o, "detected").size(), 2u) << o.out;
  // The new port has its own settings back at the end.
  ExpectPortRestored(responses->MasterFd(), before);

  // The --log file marks the gap where it stands among the frames.
  std::ifstream in(logPath);
  std::vector<Json> log;
  for (std::string line; std::getline(in, line);) log.push_back(Json::parse(line));
  const std::size_t logLost = Find(log, "device_lost");
  const std::size_t logBack = Find(log, "reconnected", logLost);
  ASSERT_LT(logBack, log.size());
  EXPECT_EQ(log[logLost], lostLine);
  EXPECT_EQ(log[logBack], backLine);
  EXPECT_TRUE(FrameOfTap(log[logLost - 1], 1) || FrameOfTap(log[logLost - 1], 2));
  EXPECT_TRUE(std::any_of(log.begin() + static_cast<long>(logBack), log.end(),
                          [](const Json& e) { return FrameOfTap(e, 2); }));
}

INSTANTIATE_TEST_SUITE_P(Ports, DozorReconnect,
                         ::testing::Values(ReconnectCase{"ComesBack", true, 0}, ReconnectCase{"StaysAway", false, 4}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace scooter::testing
