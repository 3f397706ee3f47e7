// The two programs' logic wired to each other through a null-modem pair of
// pseudo-terminals, both simulating: what Ostrel sets arrives decoded in
// Zentor2, and what Zentor2 sets arrives decoded in Ostrel. Then the two
// programs themselves, headless, over the same kind of cable.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "controller_sim/controller_logic.h"
#include "display_sim/display_logic.h"
#include "link/link_event_queue.h"
#include "util/socat_cable.h"

extern char** environ;

namespace scooter {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Case {
  const char* name;
  ProtocolKind protocol;
  int speedTimeShown;  // what Ostrel shows for Zentor2's V/T position 100
};

class TwoProgramsTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!cable_.Error().empty()) GTEST_SKIP() << "no virtual cable: " << cable_.Error();
    display_.Link().SetNotifier(displayEvents_.Notifier());
    controller_.Link().SetNotifier(controllerEvents_.Notifier());
    display_.SetPortOverride(cable_.A());
    controller_.SetPortOverride(cable_.B());
  }

  void TearDown() override {
    display_.Shutdown();
    controller_.Shutdown();
  }

  // Hands both programs their events until `done` holds or time runs out.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      if (auto event = displayEvents_.Pop(10ms)) display_.HandleLinkEvent(*event);
      if (auto event = controllerEvents_.Pop(10ms)) controller_.HandleLinkEvent(*event);
    }
    return true;
  }

  // The queues outlive the programs, whose workers notify into them.
  SocatCable cable_;
  LinkEventQueue displayEvents_;
  LinkEventQueue controllerEvents_;
  DisplayLogic display_;
  ControllerLogic controller_;
};

TEST_P(TwoProgramsTest, SettingsOfEachArriveDecodedInTheOther) {
  const Case& c = GetParam();
  const bool qs = c.protocol == kQsS4Kind;
  display_.SelectProtocol(c.protocol);
  controller_.SelectProtocol(c.protocol);
  display_.Connect();
  controller_.Connect();
  ASSERT_EQ(display_.m_portStatusText, kConnectedText) << display_.m_portReason;
  ASSERT_EQ(controller_.m_portStatusText, kConnectedText) << controller_.m_portReason;

  // Ostrel: gear 7 (code 0F), zero start and cruise on, soft start off,
  // EBS 2, maximum speed 77, maximum power 33, throttle 500.
  display_.m_gear = 7;
  display_.m_zeroStart = 1;
  display_.m_cruise = 1;
  display_.m_softStart = 0;
  display_.m_ebs = 2;
  display_.m_maxSpeed = 77;
  display_.m_maxPower = 33;
  display_.m_throttle = 500;
  display_.m_simulate = 1;
  // Zentor2: V/T position 100, P 42.
  controller_.m_speedTimePos = 100;
  controller_.m_powerPos = 42;
  controller_.OnAllTrackbars();
  controller_.m_simulate = 1;

  // Ostrel's reader keeps going through silence; Zentor2's gives up after
  // its first wait, so Ostrel starts sending first.
  display_.ContinuousRead();
  controller_.ContinuousRead();

  const auto decodedInZentor2 = [&](const char* gear, const char* cruise) {
    return controller_.m_gearText == gear && controller_.m_zeroStartText == "1" && controller_.m_cruiseText == cruise &&
           controller_.m_softStartText == "0" && controller_.m_ebsText == "2" &&
           (qs ? controller_.m_speedLimitText == "77" && controller_.m_powerLimitText == "33" &&
                     controller_.m_throttleText == "500" && controller_.m_motorPolesText == "30"
               : controller_.m_powerLimitText == "77");
  };
  EXPECT_TRUE(PumpUntil([&] { return decodedInZentor2("0F", "1"); }))
      << "gear " << controller_.m_gearText << ", zero start " << controller_.m_zeroStartText << ", cruise "
      << controller_.m_cruiseText << ", soft start " << controller_.m_softStartText << ", EBS " << controller_.m_ebsText
      << ", power limit " << controller_.m_powerLimitText << ", speed limit " << controller_.m_speedLimitText
      << ", throttle " << controller_.m_throttleText;

  EXPECT_TRUE(PumpUntil([&] { return display_.m_speedTime == c.speedTimeShown && display_.m_power == 42; }))
      << "V/T " << display_.m_speedTime << ", P " << display_.m_power;

  // Changes while both send reach the other side.
  display_.m_gear = 1;  // code 02
  display_.OnGearTrackbar();
  display_.m_cruise = 0;
  display_.OnCruiseClicked();
  EXPECT_TRUE(PumpUntil([&] { return decodedInZentor2("02", "0"); }))
      << "gear " << controller_.m_gearText << ", cruise " << controller_.m_cruiseText;

  controller_.m_powerPos = 7;
  controller_.OnPowerTrackbar();
  EXPECT_TRUE(PumpUntil([&] { return display_.m_power == 7; })) << "P " << display_.m_power;
}

INSTANTIATE_TEST_SUITE_P(Protocols, TwoProgramsTest,
                         ::testing::Values(Case{"HaltenRS", kHaltenRsKind, 100},
                                           // QS-S4 carries V/T as a period: 2049 - 2 * 100.
                                           Case{"QsS4", kQsS4Kind, 1849}),
                         [](const ::testing::TestParamInfo<Case>& param_info) { return param_info.param.name; });

struct HeadlessCase {
  const char* name;
  const char* protocol;  // --protocol
  const char* speed;     // the speed field of a response
};

class TwoHeadlessPrograms : public ::testing::TestWithParam<HeadlessCase> {};

// The JSON lines of a program's standard output.
std::vector<nlohmann::json> Lines(const std::string& out) {
  std::vector<nlohmann::json> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(nlohmann::json::parse(out.substr(at, end - at)));
  return lines;
}

// Zentor2 sends error E07 and the brake: Ostrel's frame lines, and its rx
// lines, carry them with every other flag of the response, with the values
// Zentor2's own frame lines give the frames it sent. (Under Halten RS the
// response text Zentor2 composes puts E07 at the bit its E09 box sets, so
// both programs read E09 there too; that is not asserted here.)
TEST_P(TwoHeadlessPrograms, OstrelsFrameFieldsCarryTheFlagsZentor2Sends) {
  const HeadlessCase& c = GetParam();
  SocatCable cable;
  if (!cable.Error().empty()) GTEST_SKIP() << "no virtual cable: " << cable.Error();
  const std::vector<std::string> common{"--protocol", c.protocol,  "--simulate", "--read",
                                        "continuous", "--seconds", "2",          "--frames"};
  std::vector<std::string> zentor2{"--headless", "--port", cable.B(), "--e07", "--brake"};
  std::vector<std::string> ostrel{"--headless", "--port", cable.A()};
  zentor2.insert(zentor2.end(), common.begin(), common.end());
  ostrel.insert(ostrel.end(), common.begin(), common.end());

  // Ostrel first: it sends the requests Zentor2 answers.
  int outputs[2] = {-1, -1};
  const pid_t pids[2] = {Spawn(OSTREL_EXE, ostrel, &outputs[0]), Spawn(ZENTOR2_EXE, zentor2, &outputs[1])};
  const auto deadline = Clock::now() + 15s;
  std::string out[2];
  for (int open = 2; open > 0 && MsUntil(deadline) > 0;) {
    pollfd fds[2] = {{outputs[0], POLLIN, 0}, {outputs[1], POLLIN, 0}};
    if (::poll(fds, 2, MsUntil(deadline)) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(outputs[i], buffer, sizeof buffer);
      if (n > 0) {
        out[i].append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(outputs[i]);
        outputs[i] = -1;
        --open;
      }
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (outputs[i] >= 0) ::close(outputs[i]);
    ASSERT_GT(pids[i], 0) << "cannot start " << (i == 0 ? OSTREL_EXE : ZENTOR2_EXE);
    EXPECT_EQ(Reap(pids[i], deadline), 0) << out[i].substr(0, 2000);
  }

  std::map<std::string, nlohmann::json> sent;  // Zentor2's responses' fields, by their bytes
  for (const nlohmann::json& e : Lines(out[1])) {
    if (e["event"] == "frame" && e["dir"] == "tx") sent[e["hex"].get<std::string>()] = e["fields"];
  }
  const nlohmann::json flags = {{"brake", 1}, {"cruise_confirm", 0}, {"e06", 0}, {"e07", 1}, {"e08", 0}, {"e11", 0}};
  int frames = 0, rxLines = 0;
  for (const nlohmann::json& e : Lines(out[0])) {
    const bool frame = e["event"] == "frame" && e["dir"] == "rx";
    if (!frame && e["event"] != "rx") continue;
    (frame ? frames : rxLines) += 1;
    const nlohmann::json& fields = e["fields"];
    for (const auto& [name, value] : flags.items()) EXPECT_EQ(fields[name], value) << name << " in " << e.dump();
    EXPECT_TRUE(fields[c.speed].is_number() && fields["power"].is_number()) << e.dump();
    if (frame) {
      const auto it = sent.find(e["hex"].get<std::string>());
      ASSERT_NE(it, sent.end()) << "Zentor2 logged no such frame: " << e.dump();
      EXPECT_EQ(fields, it->second) << e.dump();
    }
  }
  EXPECT_GT(frames, 0) << out[0].substr(0, 2000);
  EXPECT_GT(rxLines, 0) << out[0].substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(Protocols, TwoHeadlessPrograms,
                         ::testing::Values(HeadlessCase{"HaltenRS", "halten", "speed_time"},
                                           HeadlessCase{"QsS4", "qs-s4", "speed_period"}),
                         [](const ::testing::TestParamInfo<HeadlessCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace scooter
