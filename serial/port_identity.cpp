#include "serial/port_identity.h"

#include <fstream>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>

#include "serial/port_names.h"

namespace scooter {
namespace {

namespace fs = std::filesystem;

// A sysfs attribute: its first line, without the newline the kernel adds.
// Descriptors are whatever the adapter's maker burnt in; control bytes in
// them would break a line of text.
std::string ReadAttribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  const auto first = line.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

// The USB device a tty belongs to: /sys/class/tty/<name>/device is the USB
// interface (ACM) or a child of it (usb-serial drivers), so go up to the
// first directory that has idVendor, as the USB device itself does. The
// walk stays inside the sysfs root.
std::optional<fs::path> UsbDeviceDir(const fs::path& sysRoot, const std::string& ttyName) {
  const std::string root = ResolvedDevice(sysRoot);
  const std::string dir = ResolvedDevice(sysRoot / "class" / "tty" / ttyName / "device");
  if (root.empty() || dir.empty()) return std::nullopt;
  std::error_code ec;
  for (fs::path at = dir; at.string().starts_with(root + "/"); at = at.parent_path()) {
    if (fs::exists(at / "idVendor", ec)) return at;
  }
  return std::nullopt;
}

std::string UsbIdentity(const fs::path& usb) {
  const std::string maker = ReadAttribute(usb / "manufacturer");
  const std::string model = ReadAttribute(usb / "product");
  const std::string serial = ReadAttribute(usb / "serial");
  // Many adapters repeat their maker in the model's name.
  std::string text = model;
  if (!maker.empty() && !model.starts_with(maker)) text = model.empty() ? maker : maker + " " + model;
  if (text.empty()) {
    text = "USB-устройство " + ReadAttribute(usb / "idVendor") + ":" + ReadAttribute(usb / "idProduct");
    if (serial.empty()) return text + " без описания";
  }
  if (!serial.empty()) text += ", серийный номер " + serial;
  return text;
}

std::string Describe(const std::string& device, const DeviceRoots& roots) {
  if (device.empty()) return "нет такого устройства";
  const std::string name = fs::path(device).filename().string();
  if (const auto usb = UsbDeviceDir(roots.sys, name)) return UsbIdentity(*usb);
  const std::string_view n = name;
  if (n.starts_with("ttyS")) return HasNoUart(name, roots.sys) ? "встроенный порт без UART" : "встроенный порт";
  if (n.starts_with("ttyUSB") || n.starts_with("ttyACM")) return "USB-устройство без описания";
  const std::string pts = ResolvedDevice(roots.dev / "pts");
  if (!pts.empty() && device.starts_with(pts + "/")) return "псевдотерминал";
  return "устройство без описания";
}

PortIdentity Identify(const std::string& path, const std::map<std::string, std::string>& stableNames,
                      const DeviceRoots& roots) {
  PortIdentity id;
  id.path = path;
  id.device = ResolvedDevice(path);
  if (const auto it = stableNames.find(id.device); it != stableNames.end()) id.byId = it->second;
  id.identity = Describe(id.device, roots);
  return id;
}

}  // namespace

PortIdentity IdentifyPort(const std::string& path, const DeviceRoots& roots) {
  return Identify(path, StableDeviceNames(roots.dev), roots);
}

std::vector<ListedPort> ListSerialPorts(const DeviceRoots& roots) {
  const std::map<std::string, std::string> stableNames = StableDeviceNames(roots.dev);
  std::vector<ListedPort> ports;
  int com = 0;
  for (const std::string& path : ListSerialDevices(roots.dev, roots.sys)) {
    ++com;
    ports.push_back({com <= kComNumbers ? com : 0, Identify(path, stableNames, roots)});
  }
  return ports;
}

}  // namespace scooter
