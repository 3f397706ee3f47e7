// Which device a port is: its COM number, its full paths and what it says
// of itself. USB adapters carry their maker, model and serial number in
// their USB descriptors, which the kernel shows in sysfs; other devices get
// a short Russian description. The /dev and /sys roots are parameters so
// tests can build a tree of their own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace scooter {

struct DeviceRoots {
  std::filesystem::path dev = "/dev";
  std::filesystem::path sys = "/sys";
};

struct PortIdentity {
  std::string path;    // as given (a by-id link, say)
  std::string device;  // the device it leads to, links followed; "" when there is none
  std::string byId;    // its stable name under /dev/serial/by-id, "" when it has none
  std::string identity;  // "FTDI FT232R USB UART, серийный номер A50285BI", "встроенный порт", ...
};

// Everything a window can say about `path`: the identity text and the full
// paths that lead to it.
PortIdentity IdentifyPort(const std::string& path, const DeviceRoots& roots = {});

struct ListedPort {
  int com = 0;  // 1..kComNumbers; 0 for a device past the last COM number
  PortIdentity port;
};

// The serial devices in COM order (as ListSerialDevices), each identified.
std::vector<ListedPort> ListSerialPorts(const DeviceRoots& roots = {});

}  // namespace scooter
