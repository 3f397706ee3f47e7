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

// Starts `exe` with `args`, its standard output into a pipe whose reading end
// goes to `output` (to /dev/null when `output` is null); -1 when it cannot.
pid_t Spawn(const char* exe, const std::vector<std::string>& args, int* output) {
  int pipeFds[2] = {-1, -1};
  if (output != nullptr && ::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  std::vector<char*> argv{const_cast<char*>(exe)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (output != nullptr)
    ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  else
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (::posix_spawn(&pid, exe, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  ::posix_spawn_file_actions_destroy(&actions);
  if (output != nullptr) {
    ::close(pipeFds[1]);
    *output = pipeFds[0];
  }
  return pid;
}

// Waits for `pid` until `deadline`, then kills it; its exit status, or -1.
int Reap(pid_t pid, Clock::time_point deadline) {
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (MsUntil(deadline) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    ::poll(nullptr, 0, 20);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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
