// The port commands shared by both windows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "link_fixture.h"
#include "serial/port_names.h"

namespace scooter::testing {
namespace {

// Drives the connect, disconnect, read and port-number commands and checks the status text, the
// port's state and the workers left running. Where a port is needed a pseudo-terminal stands in
// for it: Wire connects the logic to it, so the protocol has to be set before that call for the
// rate to follow. The last test uses ordinary files in a temporary directory to check how serial
// devices are ordered and numbered.
TEST_F(LinkFixture, ConnectSetsTheProtocolsRate) {
  struct Case {
    int protocol;
    std::int32_t baud;
  };
  for (const Case c : {Case{0, 1200}, Case{1, 1200}, Case{2, 9600}}) {
    RecordingLogic logic(LinkRole::Controller);
    logic.m_protocol = c.protocol;
    Wire(logic);
    EXPECT_EQ(logic.Port().CurrentBaud(), c.baud) << "protocol " << c.protocol;
    EXPECT_EQ(logic.m_portStatusText, "Соединение установ.");
    EXPECT_TRUE(logic.m_readButtonsEnabled);
  }
}

TEST_F(LinkFixture, FailedConnectSaysWhyAndLeavesNoPortOpen) {
  RecordingLogic logic(LinkRole::Controller);
  Wire(logic);
  // The override wins over this number: the status text below must name the path, not port 3.
  logic.m_portNumber = 3;
  logic.SetPortOverride("/dev/does-not-exist");
  logic.Connect();
  EXPECT_EQ(logic.m_portStatusText, "Нет доступа к /dev/does-not-exist") << "the port as the user named it";
  EXPECT_NE(logic.m_portReason.find("/dev/does-not-exist"), std::string::npos) << logic.m_portReason;
  // Wire had already connected this logic, so the failed Connect must not leave the earlier port
  // open either.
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

TEST(SimulatorCore, PortSpinStaysWithinOneToTen) {
  RecordingLogic logic(LinkRole::Controller);
  logic.PortSpin(+1);
  EXPECT_EQ(logic.m_portNumber, 1);
  // Negative steps raise the number. Twelve of them from 1 would reach 13, so ending at 10 shows
  // the upper limit holding.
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
  // A marker text, so that the empty status below can only come from Disconnect clearing it with
  // no port open.
  logic.m_portStatusText = "x";
  logic.Disconnect();
  EXPECT_EQ(logic.m_portStatusText, "");
  EXPECT_FALSE(logic.m_readButtonsEnabled);
}

TEST_F(LinkFixture, TestProtocolNeverSendsAndHasNoContinuousRead) {
  RecordingLogic logic(LinkRole::Controller);
  logic.m_protocol = 0;
  logic.m_simulate = 1;
  Wire(logic);
  logic.ContinuousRead();
  for (Worker w : kAllWorkers) EXPECT_FALSE(logic.Link().IsRunning(w));
  logic.SingleRead();
  EXPECT_EQ(logic.m_simulate, 0);
  EXPECT_FALSE(logic.Link().IsRunning(Worker::Sender));
}

TEST(PortNames, UsbAdaptersComeFirstInNumberOrder) {
  const auto dir = std::filesystem::temp_directory_path() / ("ports-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Sorting as text would put ttyUSB10 before ttyUSB2. ttyUSBx has no number and tty0 no adapter
  // prefix, so neither may be listed.
  for (const char* name : {"ttyS0", "ttyS1", "ttyACM0", "ttyUSB10", "ttyUSB2", "ttyUSBx", "tty0"})
    std::ofstream(dir / name).put('x');
  const auto devices = ListSerialDevices(dir);
  std::vector<std::string> names;
  for (const auto& d : devices) names.push_back(std::filesystem::path(d).filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"ttyUSB2", "ttyUSB10", "ttyACM0", "ttyS0", "ttyS1"}));
  EXPECT_EQ(DeviceForComNumber(1, devices), (dir / "ttyUSB2").string());
  // Numbers count from 1 through the five listed devices, so 6 and 0 both fall outside and give an
  // empty name.
  EXPECT_EQ(DeviceForComNumber(6, devices), "");
  EXPECT_EQ(DeviceForComNumber(0, devices), "");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace scooter::testing
