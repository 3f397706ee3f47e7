// Port names on Windows: COM numbers are the system's own, so "COM n" is
// \\.\COMn and the list of ports is the one the serial drivers publish
// under HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM (value: the
// driver's device, data: "COM3"). There is no /dev or /sys: the roots the
// POSIX form takes are ignored.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>
#include <utility>

#include "serial/port_identity.h"
#include "serial/port_names.h"

namespace scooter {
namespace {

// The number of "COM12", or 0 for any other name.
int ComNumber(std::string_view name) {
  if (name.size() < 4) return 0;
  for (std::size_t i = 0; i < 3; ++i)
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return 0;
  int number = 0;
  const auto [end, ec] = std::from_chars(name.data() + 3, name.data() + name.size(), number);
  return ec == std::errc() && end == name.data() + name.size() && number > 0 ? number : 0;
}

struct Published {
  int number;
  std::string name;    // "COM3"
  std::string driver;  // "\Device\Serial0"
};

std::vector<Published> PublishedPorts() {
  std::vector<Published> ports;
  HKEY key = nullptr;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return ports;
  for (DWORD index = 0;; ++index) {
    char valueName[256];
    DWORD valueLength = sizeof valueName;
    char data[256];
    DWORD dataLength = sizeof data - 1;
    DWORD type = 0;
    const LONG r = ::RegEnumValueA(key, index, valueName, &valueLength, nullptr, &type, reinterpret_cast<BYTE*>(data),
                                   &dataLength);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS || type != REG_SZ) continue;
    data[dataLength] = '\0';
    std::string name(data);  // the stored string may or may not end in its own NUL
    const int number = ComNumber(name);
    if (number > 0) ports.push_back({number, std::move(name), std::string(valueName, valueLength)});
  }
  ::RegCloseKey(key);
  std::sort(ports.begin(), ports.end(), [](const Published& a, const Published& b) { return a.number < b.number; });
  return ports;
}

}  // namespace

std::vector<std::string> ListSerialDevices(const std::filesystem::path&, const std::filesystem::path&) {
  std::vector<std::string> names;
  for (auto& port : PublishedPorts()) names.push_back(std::move(port.name));
  return names;
}

// The system numbers the ports itself: COM n is COMn whether or not its
// driver is loaded now (opening it then says it is missing).
std::string DeviceForComNumber(int number, const std::vector<std::string>&) {
  return number < 1 ? std::string() : "COM" + std::to_string(number);
}

std::string ResolvedDevice(const std::filesystem::path& path) { return path.string(); }

std::map<std::string, std::string> StableDeviceNames(const std::filesystem::path&) { return {}; }

PortIdentity IdentifyPort(const std::string& path, const DeviceRoots&) {
  PortIdentity id;
  id.path = path;
  id.device = path;
  id.identity = "последовательный порт";
  for (const Published& port : PublishedPorts()) {
    if (port.number == ComNumber(path)) id.identity = "последовательный порт " + port.driver;
  }
  return id;
}

std::vector<ListedPort> ListSerialPorts(const DeviceRoots&) {
  std::vector<ListedPort> listed;
  for (const Published& port : PublishedPorts()) {
    PortIdentity id;
    id.path = port.name;
    id.device = port.name;
    id.identity = "последовательный порт " + port.driver;
    listed.push_back({port.number <= kComNumbers ? port.number : 0, std::move(id)});
  }
  return listed;
}

}  // namespace scooter
