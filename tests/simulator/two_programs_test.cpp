// The two programs' logic wired to each other through a null-modem pair of
// pseudo-terminals, both simulating: what Ostrel sets arrives decoded in
// Zentor2, and what Zentor2 sets arrives decoded in Ostrel.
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
#include <string>

#include <gtest/gtest.h>

#include "controller_sim/controller_logic.h"
#include "display_sim/display_logic.h"
#include "link/link_event_queue.h"

extern char** environ;

namespace scooter {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int MsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// A null-modem cable: socat joins two pseudo-terminals, whose slave sides
// appear as the links A() and B().
class SocatCable {
 public:
  SocatCable() {
    char pattern[] = "/tmp/ostrel-cable-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      error_ = "mkdtemp failed";
      return;
    }
    dir_ = pattern;
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, dir_.c_str(), IN_CREATE) < 0) {
      error_ = "inotify failed";
      if (watch >= 0) ::close(watch);
      return;
    }
    const std::string a = "pty,raw,echo=0,link=" + A();
    const std::string b = "pty,raw,echo=0,link=" + B();
    char* argv[] = {const_cast<char*>("socat"), const_cast<char*>(a.c_str()), const_cast<char*>(b.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (::posix_spawnp(&pid_, "socat", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    if (pid_ < 0) {
      error_ = "socat cannot be started";
      ::close(watch);
      return;
    }
    // Both links exist once socat has made its two ptys.
    const auto deadline = Clock::now() + 5s;
    while (!(fs::exists(A()) && fs::exists(B())) && MsUntil(deadline) > 0) {
      pollfd pfd{watch, POLLIN, 0};
      if (::poll(&pfd, 1, MsUntil(deadline)) > 0) {
        char events[4096];
        while (::read(watch, events, sizeof events) > 0) {
        }
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        error_ = "socat ended early";
        break;
      }
    }
    ::close(watch);
    if (error_.empty() && !(fs::exists(A()) && fs::exists(B()))) error_ = "socat made no ptys";
  }

  ~SocatCable() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      const auto deadline = Clock::now() + 2s;
      int status = 0;
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (MsUntil(deadline) == 0) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        ::poll(nullptr, 0, 10);
      }
    }
    if (!dir_.empty()) {
      std::error_code ignored;
      fs::remove_all(dir_, ignored);
    }
  }

  const std::string& Error() const { return error_; }
  std::string A() const { return (dir_ / "a").string(); }
  std::string B() const { return (dir_ / "b").string(); }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  std::string error_;
};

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
  const bool qs = c.protocol == ProtocolKind::QsS4;
  display_.m_protocol = controller_.m_protocol = static_cast<int>(c.protocol);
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
                         ::testing::Values(Case{"HaltenRS", ProtocolKind::Halten, 100},
                                           // QS-S4 carries V/T as a period: 2049 - 2 * 100.
                                           Case{"QsS4", ProtocolKind::QsS4, 1849}),
                         [](const ::testing::TestParamInfo<Case>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace scooter
