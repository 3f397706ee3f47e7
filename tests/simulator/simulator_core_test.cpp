// The port commands shared by both windows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <termios.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "util/link_fixture.h"
#include "util/scratch_dir.h"
#include "serial/port_names.h"

namespace scooter::testing {
namespace {

TEST_F(LinkFixture, ConnectSetsTheProtocolsRate) {
  struct Case {
    ProtocolKind protocol;
    std::int32_t baud;
  };
  for (const Case c :
       {Case{kTestModeKind, 1200}, Case{kHaltenRsKind, 1200}, Case{kQsS4Kind, 9600}}) {
    RecordingLogic logic(LinkRole::Controller);
    logic.SelectProtocol(c.protocol);
    ASSERT_EQ(logic.SelectedProtocol(), c.protocol);
    Wire(logic);
    EXPECT_EQ(logic.Port().CurrentBaud(), c.baud) << "protocol " << static_cast<int>(c.protocol);
    EXPECT_EQ(logic.m_portStatusText, "Соединение установ.");
    EXPECT_TRUE(logic.m_readButtonsEnabled);
  }
}

// A hung-up pty refuses every tcsetattr: the rate in force stays the one
// recorded, so the next command tries the protocol's rate again.
TEST_F(LinkFixture, RefusedProtocolRateIsNotRecorded) {
  RecordingLogic logic(LinkRole::Controller);
  logic.SelectProtocol(kHaltenRsKind);
  Wire(logic);
  ASSERT_EQ(logic.Port().CurrentBaud(), 1200);
  pty.CloseMaster();
  std::string error;
  if (logic.Port().ApplyBaud(1200, error)) GTEST_SKIP() << "this kernel lets a hung-up pty take settings";
  logic.Port().ApplyProtocolBaud(kQsS4Kind);
  EXPECT_EQ(logic.Port().CurrentBaud(), 1200);
}

TEST_F(LinkFixture, FailedConnectSaysWhyAndLeavesNoPortOpen) {
  RecordingLogic logic(LinkRole::Controller);
  Wire(logic);
  logic.m_portNumber = 3;
  logic.SetPortOverride("/dev/does-not-exist");
  logic.Connect();
  EXPECT_EQ(logic.m_portStatusText, "Нет доступа к /dev/does-not-exist") << "the port as the user named it";
  EXPECT_NE(logic.m_portReason.find("/dev/does-not-exist"), std::string::npos) << logic.m_portReason;
  EXPECT_FALSE(logic.Port().IsOpen());
  EXPECT_FALSE(logic.Port().PortConnected());
}

TEST_F(LinkFixture, SecondProgramIsRefusedThePort) {
  RecordingLogic first(LinkRole::Controller);
  Wire(first);
  RecordingLogic second(LinkRole::Display);
  second.SetPortOverride(pty.SlavePath());
  second.Connect();
  EXPECT_EQ(second.m_portStatusText, "Нет доступа к " + pty.SlavePath());
  EXPECT_FALSE(second.m_portReason.empty());
  first.Disconnect();
  second.Connect();
  EXPECT_EQ(second.m_portStatusText, "Соединение установ.") << "free again after Disconnect";
}

// A port lost under a link name is reopened under it once a device stands
// there again: at the rate set by hand before the loss, with the read that
// ran going on. The gap hook hears of both ends: the loss once the port is
// closed, the return once it is open and before the read starts again.
// Without reconnection asked for, nothing is waited for.
TEST_F(LinkFixture, LostPortReopensUnderItsLinkAtItsRateAndReadsOn) {
  namespace fs = std::filesystem;
  ScratchDir dir;
  const fs::path link = dir.Path() / "usb-Bench_Adapter_0001-if00-port0";
  auto first = std::make_unique<PtyPair>();
  ASSERT_TRUE(first->Ok());
  fs::create_symlink(first->SlavePath(), link);
  RecordingLogic logic(LinkRole::Display);
  logic.SetReopenOnLoss(true);
  logic.SelectProtocol(kHaltenRsKind);
  logic.SetPortOverride(link.string());
  logic.Link().SetNotifier(queue.Notifier());
  std::vector<std::string> gaps;
  logic.SetLinkGapHook([&](LinkGap gap, std::chrono::milliseconds length) {
    const bool lost = gap == LinkGap::Lost;
    gaps.push_back(lost ? "lost" : "back: перерыв в связи " + std::to_string(length.count()) + " мс");
    if (logic.Port().IsOpen() == lost || logic.Link().IsRunning(Worker::ContinuousRead)) gaps.back() += " (too soon)";
  });
  logic.Connect();
  ASSERT_TRUE(logic.Port().PortConnected()) << logic.m_portReason;
  logic.ContinuousRead();
  std::string error;
  ASSERT_TRUE(logic.Port().ApplyBaud(4800, error)) << error;

  first.reset();
  fs::remove(link);
  ASSERT_TRUE(PumpUntil(logic, [&] { return logic.lost > 0; }));
  EXPECT_TRUE(logic.WaitingToReopen());
  EXPECT_EQ(logic.ReopenName(), link.string());
  EXPECT_FALSE(logic.ReopenLost()) << "nothing stands there yet";

  PtyPair second;
  ASSERT_TRUE(second.Ok());
  fs::create_symlink(second.SlavePath(), link);
  ASSERT_TRUE(logic.ReopenLost()) << logic.m_portReason;
  EXPECT_FALSE(logic.WaitingToReopen());
  EXPECT_EQ(logic.m_portStatusText, "Связь восстановлена");
  EXPECT_TRUE(logic.m_portReason.starts_with("перерыв в связи ")) << logic.m_portReason;
  EXPECT_EQ(gaps, (std::vector<std::string>{"lost", "back: " + logic.m_portReason}));
  EXPECT_EQ(logic.Port().CurrentBaud(), 4800);
  termios line{};
  ASSERT_EQ(::tcgetattr(second.MasterFd(), &line), 0);
  EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B4800));
  EXPECT_TRUE(logic.Link().IsRunning(Worker::ContinuousRead));
  const std::uint64_t before = logic.Link().FramesReceived.load();
  second.Send(kHaltenResponseWire);
  // The reader tells of every 5th frame only: its count shows the frame.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (logic.Link().FramesReceived.load() == before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GT(logic.Link().FramesReceived.load(), before) << "the read goes on";

  RecordingLogic plain(LinkRole::Display);
  Wire(plain);
  pty.CloseMaster();
  plain.NoticeDeviceGone();
  EXPECT_FALSE(plain.WaitingToReopen());
}

// A device gone while no read runs is found by asking the port, and then
// shows as a read that found it gone shows it.
TEST_F(LinkFixture, DeviceGoneWhileIdleShowsAsWhenAReadFindsIt) {
  RecordingLogic reading(LinkRole::Display);
  Wire(reading);
  reading.ContinuousRead();
  pty.CloseMaster();
  ASSERT_TRUE(PumpUntil(reading, [&] { return reading.lost > 0; }));

  PtyPair idlePty;
  ASSERT_TRUE(idlePty.Ok());
  RecordingLogic idle(LinkRole::Display);
  idle.SetPortOverride(idlePty.SlavePath());
  idle.Connect();
  ASSERT_TRUE(idle.Port().PortConnected()) << idle.m_portReason;
  EXPECT_FALSE(idle.DeviceGone());
  idlePty.CloseMaster();
  ASSERT_TRUE(idle.DeviceGone());
  idle.NoticeDeviceGone();

  EXPECT_EQ(idle.m_portStatusText, "Связь с " + idlePty.SlavePath() + " потеряна");
  EXPECT_EQ(reading.m_portStatusText, "Связь с " + pty.SlavePath() + " потеряна");
  EXPECT_EQ(idle.m_portReason, reading.m_portReason);
  EXPECT_NE(idle.m_portReason, "");
  for (const RecordingLogic* logic : {&idle, &reading}) {
    EXPECT_EQ(logic->lost, 1);
    EXPECT_FALSE(logic->m_readButtonsEnabled);
    EXPECT_FALSE(logic->m_captureButtonEnabled);
  }
  EXPECT_FALSE(idle.Port().IsOpen());
  EXPECT_FALSE(idle.DeviceGone()) << "a closed port has no device to lose";
}

TEST(SimulatorCore, PortSpinStaysWithinOneToTen) {
  RecordingLogic logic(LinkRole::Controller);
  logic.PortSpin(+1);
  EXPECT_EQ(logic.m_portNumber, 1);
  for (int i = 0; i < 12; ++i) logic.PortSpin(-1);
  EXPECT_EQ(logic.m_portNumber, 10);
  logic.PortSpin(+1);
  EXPECT_EQ(logic.m_portNumber, 9);
}

TEST(SimulatorCore, CommandsWithoutAPortDoNothing) {
  RecordingLogic logic(LinkRole::Display);
  logic.m_simulate = 1;
  logic.SingleRead();
  logic.ContinuousRead();
  for (Worker w : kAllWorkers) EXPECT_FALSE(logic.Link().IsRunning(w));
  logic.m_portStatusText = "x";
  logic.Disconnect();
  EXPECT_EQ(logic.m_portStatusText, "");
  EXPECT_FALSE(logic.m_readButtonsEnabled);
}

TEST_F(LinkFixture, TestProtocolNeverSendsAndHasNoContinuousRead) {
  RecordingLogic logic(LinkRole::Controller);
  logic.SelectProtocol(kTestModeKind);
  logic.m_simulate = 1;
  Wire(logic);
  logic.ContinuousRead();
  for (Worker w : kAllWorkers) EXPECT_FALSE(logic.Link().IsRunning(w));
  logic.SingleRead();
  EXPECT_EQ(logic.m_simulate, 0);
  EXPECT_FALSE(logic.Link().IsRunning(Worker::Sender));
}

// Text of its own in the protocol combo box selects no protocol (-1), and
// so does an index past the three items. A read command then stops what
// runs, as it always does, and neither starts a worker nor reports a frame
// or an end: there is no frame length to read.
TEST_F(LinkFixture, ReadCommandsWithoutAProtocolStopWhatRunsAndStartNothing) {
  using Command = void (SimulatorCore::*)();
  const std::pair<const char*, Command> commands[] = {{"single read", &SimulatorCore::SingleRead},
                                                      {"continuous read", &SimulatorCore::ContinuousRead},
                                                      {"capture", &SimulatorCore::Capture}};
  const auto dir = std::filesystem::temp_directory_path() / ("no-protocol-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (LinkRole role : {LinkRole::Controller, LinkRole::Display}) {
    for (int protocol : {-1, 3}) {
      for (const auto& [name, command] : commands) {
        SCOPED_TRACE(::testing::Message() << name << ", protocol " << protocol << ", "
                                          << (role == LinkRole::Controller ? "controller" : "display"));
        RecordingLogic logic(role);
        logic.m_simulate = 1;
        logic.SetCaptureSettings({nullptr, dir});
        Wire(logic);
        logic.ContinuousRead();
        ASSERT_TRUE(logic.Link().IsRunning(Worker::ContinuousRead));
        ASSERT_TRUE(logic.Link().IsRunning(Worker::Sender));
        logic.m_protocol = protocol;
        logic.m_statusText = "as before";
        const std::int32_t status = logic.Link().LinkStatus.load();
        (logic.*command)();
        for (Worker w : kAllWorkers) EXPECT_FALSE(logic.Link().IsRunning(w));
        EXPECT_TRUE(logic.m_captureButtonEnabled);
        EXPECT_EQ(logic.Link().LinkStatus.load(), status);
        EXPECT_EQ(logic.m_statusText, "as before");
        // The far end sends nothing: any frame or end reported was made up.
        EXPECT_FALSE(PumpUntil(
            logic, [&] { return !logic.shown.empty() || !logic.timeouts.empty(); }, std::chrono::milliseconds(300)));
        logic.Disconnect();
      }
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir)) << "no capture file";
  std::filesystem::remove_all(dir);
}

// A template of fewer than 30 characters is composed afresh; from 30 on it
// is sent as typed. Characters, not bytes: a Cyrillic letter takes two.
struct TemplateLengthCase {
  const char* name;
  std::string text;
  bool composed;
};

void PrintTo(const TemplateLengthCase& c, std::ostream* os) { *os << c.name; }

std::string Repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

class TemplateLengthTest : public LinkFixture, public ::testing::WithParamInterface<TemplateLengthCase> {};

TEST_P(TemplateLengthTest, ShortTemplateIsComposed) {
  RecordingLogic logic(LinkRole::Controller);
  logic.m_simulate = 1;
  logic.m_templateText = GetParam().text;
  Wire(logic);
  logic.SingleRead();
  EXPECT_EQ(logic.m_templateText, GetParam().composed ? logic.composed : GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, TemplateLengthTest,
                         ::testing::Values(TemplateLengthCase{"ascii_29", "01 02 03 04 05 06 07 08 09 0A", true},
                                           TemplateLengthCase{"ascii_30", "01 02 03 04 05 06 07 08 09 0A ", false},
                                           TemplateLengthCase{"cyrillic_15_of_30_bytes", Repeat("Ж", 15), true},
                                           TemplateLengthCase{"cyrillic_29", Repeat("Ж", 29), true},
                                           TemplateLengthCase{"cyrillic_30", Repeat("Ж", 30), false},
                                           TemplateLengthCase{"mixed_29", "01 02 03 " + Repeat("Ж", 20), true},
                                           TemplateLengthCase{"mixed_30", "01 02 03 " + Repeat("Ж", 21), false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(PortNames, UsbAdaptersComeFirstInNumberOrder) {
  const auto dir = std::filesystem::temp_directory_path() / ("ports-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (const char* name : {"ttyS0", "ttyS1", "ttyACM0", "ttyUSB10", "ttyUSB2", "ttyUSBx", "tty0"})
    std::ofstream(dir / name).put('x');
  // No sysfs beside the fake /dev: every built-in port counts as having a UART.
  const auto devices = ListSerialDevices(dir, dir / "sys");
  std::vector<std::string> names;
  for (const auto& d : devices) names.push_back(std::filesystem::path(d).filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"ttyUSB2", "ttyUSB10", "ttyACM0", "ttyS0", "ttyS1"}));
  EXPECT_EQ(DeviceForComNumber(1, devices), (dir / "ttyUSB2").string());
  EXPECT_EQ(DeviceForComNumber(6, devices), "");
  EXPECT_EQ(DeviceForComNumber(0, devices), "");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace scooter::testing
