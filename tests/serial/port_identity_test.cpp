// Ports by identity: COM numbers follow the adapters' stable names, not the
// kernel names they happen to get, and each device says what it is. A fake
// /dev and /sys tree, laid out as the kernel and udev lay them, stands in for
// the machine's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "simulator/list_ports.h"
#include "serial/port_identity.h"
#include "serial/port_names.h"
#include "util/scratch_dir.h"

namespace scooter::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;  // keeps the keys in the order printed

struct UsbAdapter {
  std::string byId;                                // "" when udev gave it no stable name
  std::map<std::string, std::string> descriptors;  // sysfs attribute files of the USB device
};

const UsbAdapter kFtdi{"usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                       {{"idVendor", "0403"},
                        {"idProduct", "6001"},
                        {"manufacturer", "FTDI"},
                        {"product", "FT232R USB UART"},
                        {"serial", "A50285BI"}}};
const UsbAdapter kCp2102{"usb-Silicon_Labs_CP2102_0001-if00-port0",
                         {{"idVendor", "10c4"},
                          {"idProduct", "ea60"},
                          {"manufacturer", "Silicon Labs"},
                          {"product", "CP2102 USB to UART Bridge Controller"},
                          {"serial", "0001"}}};
// A cheap adapter with no string descriptors, hence no stable name either.
const UsbAdapter kBare{"", {{"idVendor", "1a86"}, {"idProduct", "7523"}}};
// The maker's name repeated in the model's.
const UsbAdapter kAcm{"usb-STMicroelectronics_Virtual_COM_Port-if00",
                      {{"idVendor", "0483"},
                       {"idProduct", "5740"},
                       {"manufacturer", "STMicroelectronics"},
                       {"product", "STMicroelectronics Virtual COM Port"}}};

// /dev and /sys in a scratch directory.
class FakeMachine {
 public:
  FakeMachine() {
    fs::create_directories(Dev() / "serial" / "by-id");
    fs::create_directories(Dev() / "pts");
    fs::create_directories(Sys() / "class" / "tty");
    Touch(Dev() / "pts" / "3");
  }
  DeviceRoots Roots() const { return {Dev(), Sys()}; }
  fs::path Dev() const { return dir_.Path() / "dev"; }
  fs::path Sys() const { return dir_.Path() / "sys"; }

  // An adapter in USB port `usbPort` that the kernel named `tty`. usb-serial
  // drivers hang the tty below the interface, ACM drivers use the interface.
  void Plug(const std::string& tty, const UsbAdapter& adapter, int usbPort) {
    const fs::path usb = Sys() / "devices/pci0000:00/0000:00:14.0/usb1" / ("1-" + std::to_string(usbPort));
    const fs::path interface = usb / (usb.filename().string() + ":1.0");
    const fs::path device = tty.starts_with("ttyACM") ? interface : interface / tty;
    AddTty(tty, device);
    for (const auto& [name, value] : adapter.descriptors) std::ofstream(usb / name) << value << "\n";
    if (!adapter.byId.empty()) fs::create_symlink("../../" + tty, Dev() / "serial" / "by-id" / adapter.byId);
  }
  // A built-in port and the serial core's type of its UART (4, a 16550A; 0,
  // none there; -1, a kernel that does not say).
  void AddBuiltIn(const std::string& tty, int type = 4) {
    const fs::path device = Sys() / "devices/platform/serial8250";
    AddTty(tty, device);
    if (type >= 0) std::ofstream(device / "tty" / tty / "type") << type << "\n";
  }
  // A device node that sysfs knows nothing of.
  void AddBareNode(const std::string& tty) { Touch(Dev() / tty); }

 private:
  // As the kernel does: /sys/class/tty/NAME links to the tty's directory,
  // whose "device" link leads to the device that owns it.
  void AddTty(const std::string& tty, const fs::path& device) {
    const fs::path ttyDir = device / "tty" / tty;
    fs::create_directories(ttyDir);
    fs::create_directory_symlink(fs::relative(ttyDir, Sys() / "class" / "tty"), Sys() / "class" / "tty" / tty);
    fs::create_directory_symlink(fs::relative(device, ttyDir), ttyDir / "device");
    Touch(Dev() / tty);
  }
  static void Touch(const fs::path& path) { std::ofstream{path}; }

  ScratchDir dir_;
};

struct Expected {
  int com;
  std::string tty;
  std::string byId;
  std::string identity;
};

struct PlugCase {
  const char* name;
  // The kernel names the two named adapters and the bare one got this time.
  const char* ftdiTty;
  const char* cp2102Tty;
  const char* bareTty;
};

class ComOrder : public ::testing::TestWithParam<PlugCase> {};

TEST_P(ComOrder, FollowsStableNamesWhateverTheKernelNames) {
  const PlugCase& c = GetParam();
  FakeMachine machine;
  machine.Plug(c.ftdiTty, kFtdi, 1);
  machine.Plug(c.cp2102Tty, kCp2102, 2);
  machine.Plug(c.bareTty, kBare, 3);
  machine.Plug("ttyACM0", kAcm, 4);
  for (int i = 0; i < 8; ++i) machine.AddBuiltIn("ttyS" + std::to_string(i));

  const std::vector<Expected> expected = {
      {1, c.ftdiTty, kFtdi.byId, "FTDI FT232R USB UART, серийный номер A50285BI"},
      {2, c.cp2102Tty, kCp2102.byId, "Silicon Labs CP2102 USB to UART Bridge Controller, серийный номер 0001"},
      {3, c.bareTty, "", "USB-устройство 1a86:7523 без описания"},
      {4, "ttyACM0", kAcm.byId, "STMicroelectronics Virtual COM Port"},
      {5, "ttyS0", "", "встроенный порт"},
  };
  const std::vector<ListedPort> ports = ListSerialPorts(machine.Roots());
  ASSERT_EQ(ports.size(), 12u);
  for (const Expected& e : expected) {
    SCOPED_TRACE("COM" + std::to_string(e.com));
    const ListedPort& p = ports[static_cast<std::size_t>(e.com - 1)];
    EXPECT_EQ(p.com, e.com);
    EXPECT_EQ(p.port.path, (machine.Dev() / e.tty).string());
    EXPECT_EQ(p.port.byId, e.byId.empty() ? "" : (machine.Dev() / "serial/by-id" / e.byId).string());
    EXPECT_EQ(p.port.identity, e.identity);
  }
  // Past COM 10 a device is listed without a number.
  EXPECT_EQ(ports[9].com, 10);
  EXPECT_EQ(ports[10].com, 0);
  EXPECT_EQ(ports[11].port.path, (machine.Dev() / "ttyS7").string());

  // The window's COM spin sees the same order.
  const std::vector<std::string> devices = ListSerialDevices(machine.Dev());
  ASSERT_EQ(devices.size(), ports.size());
  for (std::size_t i = 0; i < devices.size(); ++i) EXPECT_EQ(devices[i], ports[i].port.path);
}

INSTANTIATE_TEST_SUITE_P(Replugs, ComOrder,
                         ::testing::Values(PlugCase{"in_port_order", "ttyUSB0", "ttyUSB1", "ttyUSB2"},
                                           PlugCase{"kernel_names_swapped", "ttyUSB1", "ttyUSB0", "ttyUSB2"},
                                           PlugCase{"bare_adapter_first", "ttyUSB2", "ttyUSB1", "ttyUSB0"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The kernel makes ttyS0 to ttyS3 whether a UART answers there or not: the
// ones without take no COM number, so the next real port does not move.
TEST(ComOrder, BuiltInPortsWithoutAUartTakeNoNumber) {
  FakeMachine machine;
  machine.Plug("ttyUSB0", kFtdi, 1);
  machine.AddBuiltIn("ttyS0");
  for (const char* none : {"ttyS1", "ttyS2", "ttyS3"}) machine.AddBuiltIn(none, 0);
  machine.AddBuiltIn("ttyS4");      // a port card's
  machine.AddBuiltIn("ttyS5", -1);  // the kernel does not say: listed
  const std::vector<std::string> expected = {"ttyUSB0", "ttyS0", "ttyS4", "ttyS5"};
  const std::vector<ListedPort> ports = ListSerialPorts(machine.Roots());
  const std::vector<std::string> devices = ListSerialDevices(machine.Dev(), machine.Sys());
  ASSERT_EQ(ports.size(), expected.size());
  ASSERT_EQ(devices.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i]);
    EXPECT_EQ(ports[i].com, static_cast<int>(i + 1));
    EXPECT_EQ(ports[i].port.path, (machine.Dev() / expected[i]).string());
    EXPECT_EQ(devices[i], ports[i].port.path);
  }
  // Named with --port all the same, it says what it is.
  EXPECT_EQ(IdentifyPort((machine.Dev() / "ttyS2").string(), machine.Roots()).identity,
            "встроенный порт без UART");
}

struct IdentifyCase {
  const char* name;
  std::string path;  // under the fake /dev
  std::string device;
  std::string byId;
  std::string identity;
};

TEST(IdentifyPort, NamesTheDeviceBehindAnyPath) {
  FakeMachine machine;
  machine.Plug("ttyUSB1", kFtdi, 1);
  machine.AddBuiltIn("ttyS0");
  machine.AddBareNode("ttyUSB7");
  const std::string ftdiLink = "serial/by-id/" + kFtdi.byId;
  const IdentifyCase cases[] = {
      {"a stable name shows the tty it leads to", ftdiLink, "ttyUSB1", ftdiLink,
       "FTDI FT232R USB UART, серийный номер A50285BI"},
      {"a kernel name shows its stable name", "ttyUSB1", "ttyUSB1", ftdiLink,
       "FTDI FT232R USB UART, серийный номер A50285BI"},
      {"built-in port", "ttyS0", "ttyS0", "", "встроенный порт"},
      {"USB node that sysfs does not know", "ttyUSB7", "ttyUSB7", "", "USB-устройство без описания"},
      {"pseudo-terminal", "pts/3", "pts/3", "", "псевдотерминал"},
      {"nothing there", "ttyUSB9", "", "", "нет такого устройства"},
  };
  const std::string dev = ResolvedDevice(machine.Dev());
  for (const IdentifyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PortIdentity id = IdentifyPort((machine.Dev() / c.path).string(), machine.Roots());
    EXPECT_EQ(id.path, (machine.Dev() / c.path).string());
    EXPECT_EQ(id.device, c.device.empty() ? "" : dev + "/" + c.device);
    EXPECT_EQ(id.byId, c.byId.empty() ? "" : (machine.Dev() / c.byId).string());
    EXPECT_EQ(id.identity, c.identity);
  }
}

TEST(ListPorts, OneJsonLinePerDeviceWithNullsForWhatIsMissing) {
  FakeMachine machine;
  machine.Plug("ttyUSB0", kFtdi, 1);
  machine.AddBuiltIn("ttyS0");
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = ::open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  char arg0[] = "zentor2", arg1[] = "--list-ports";
  char* argv[] = {arg0, arg1, nullptr};
  EXPECT_EQ(RunListPorts("zentor2", 2, argv, out, machine.Roots()), 0);
  std::fclose(out);
  const std::string printed(text, size);
  std::free(text);
  const std::string usb = (machine.Dev() / "ttyUSB0").string();
  const std::string byId = (machine.Dev() / "serial/by-id" / kFtdi.byId).string();
  const std::string builtIn = (machine.Dev() / "ttyS0").string();
  EXPECT_EQ(printed, "{\"com\":1,\"path\":" + Json(usb).dump() + ",\"by_id\":" + Json(byId).dump() +
                         ",\"identity\":\"FTDI FT232R USB UART, серийный номер A50285BI\"}\n"
                         "{\"com\":2,\"path\":" +
                         Json(builtIn).dump() + ",\"by_id\":null,\"identity\":\"встроенный порт\"}\n");

  ListedPort late{0, {"/dev/ttyS20", "/dev/ttyS20", "", "\xFF\x01 bad bytes"}};
  const Json line = Json::parse(PortListLine(late));
  EXPECT_TRUE(line["com"].is_null());
  EXPECT_TRUE(line["by_id"].is_null());
  EXPECT_EQ(line["identity"], "\xEF\xBF\xBD\x01 bad bytes");
}

// No device at all: standard output stays an empty list, standard error
// says why, and that is no failure (0).
TEST(ListPorts, NoDeviceIsSaidOnStandardError) {
  FakeMachine machine;
  machine.AddBuiltIn("ttyS1", 0);
  char* outText = nullptr;
  char* errText = nullptr;
  std::size_t outSize = 0, errSize = 0;
  std::FILE* out = ::open_memstream(&outText, &outSize);
  std::FILE* err = ::open_memstream(&errText, &errSize);
  ASSERT_TRUE(out != nullptr && err != nullptr);
  char arg0[] = "zentor2", arg1[] = "--list-ports";
  char* argv[] = {arg0, arg1, nullptr};
  EXPECT_EQ(RunListPorts("zentor2", 2, argv, out, machine.Roots(), err), 0);
  std::fclose(out);
  std::fclose(err);
  const std::string printed(outText, outSize), said(errText, errSize);
  std::free(outText);
  std::free(errText);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(said,
            "zentor2: no serial port: no /dev/ttyUSB* or /dev/ttyACM* adapter, and no built-in /dev/ttyS* with a "
            "UART\n");
}

TEST(ListPorts, OutputThatCannotBeWrittenIsStatusOne) {
  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full on this machine";
  FakeMachine machine;
  machine.AddBuiltIn("ttyS0");
  char arg0[] = "ostrel", arg1[] = "--list-ports";
  char* argv[] = {arg0, arg1, nullptr};
  EXPECT_EQ(RunListPorts("ostrel", 2, argv, full, machine.Roots()), 1);
  std::fclose(full);
}

// What a program run with `args` printed on standard output, and its exit
// status (-1 when it did not end within the limit).
struct ProcessRun {
  std::string out;
  int status = -1;
};

ProcessRun RunProcess(const char* exe, std::vector<std::string> args) {
  ProcessRun run;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return run;
  std::vector<char*> argv{const_cast<char*>(exe)};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, exe, &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{pipeFds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    char buffer[4096];
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  int wstatus = 0;
  if (::waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  return run;
}

class ListPortsProcess : public ::testing::TestWithParam<const char*> {};

// This machine may have no serial device at all; every line it does print
// must have the shape scripts rely on, in COM order.
TEST_P(ListPortsProcess, PrintsJsonLinesWithoutADisplay) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("QT_QPA_PLATFORM");
  const ProcessRun run = RunProcess(GetParam(), {"--list-ports"});
  ASSERT_EQ(run.status, 0) << run.out;
  std::size_t start = 0;
  int lines = 0;
  for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
    ++lines;
    const Json line = Json::parse(run.out.substr(start, end - start), nullptr, false);
    ASSERT_TRUE(line.is_object()) << run.out;
    std::vector<std::string> keys;
    for (const auto& item : line.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"com", "path", "by_id", "identity"}));
    if (lines <= kComNumbers)
      EXPECT_EQ(line["com"], lines);
    else
      EXPECT_TRUE(line["com"].is_null());
    EXPECT_TRUE(line["path"].is_string());
    EXPECT_TRUE(line["by_id"].is_null() || line["by_id"].get<std::string>().starts_with("/dev/serial/by-id/"));
    EXPECT_FALSE(line["identity"].get<std::string>().empty());
  }
  EXPECT_EQ(start, run.out.size()) << "the last line has no newline";

  EXPECT_EQ(RunProcess(GetParam(), {"--list-ports", "--port", "/dev/null"}).status, 2);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, ListPortsProcess, ::testing::Values(ZENTOR2_EXE, OSTREL_EXE),
                         [](const auto& param_info) { return fs::path(param_info.param).filename().string(); });

}  // namespace
}  // namespace scooter::testing
