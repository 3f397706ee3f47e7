// Names and sysfs texts from the input in a /dev and /sys tree of the
// fuzzer's own: device names that begin like ttyUSB, ttyACM or ttyS and go
// on with anything, stable names under serial/by-id that lead to them (or
// nowhere), and the UART type and USB descriptor files with any bytes. The
// list of ports and every identity are made without fault: COM numbers in
// order, every path inside the tree, no control byte in a text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "serial/port_identity.h"
#include "serial/port_names.h"

namespace fs = std::filesystem;

namespace {

// A file name from the input's bytes: no '/', no NUL, not "." or "..".
std::string NameOf(std::string_view bytes) {
  std::string name;
  for (char c : bytes.substr(0, 40)) name += (c == '/' || c == '\0') ? '_' : c;
  if (name.empty() || name == "." || name == "..") name += "x";
  return name;
}

void WriteText(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace scooter;
  const fs::path root = fuzz::ScratchDir() / "tree";
  std::error_code ec;
  fs::remove_all(root, ec);
  const fs::path dev = root / "dev", sys = root / "sys";
  fs::create_directories(dev / "serial" / "by-id");
  fs::create_directories(sys / "class" / "tty");
  fs::create_directories(sys / "devices" / "usb1");

  // Pieces of the input, cut at each newline: each makes one device, a
  // stable name or an attribute, by its first byte.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr const char* kPrefixes[] = {"ttyUSB", "ttyACM", "ttyS", ""};
  std::vector<std::string> devices;
  std::size_t at = 0;
  for (int piece = 0; at < text.size() && piece < 24; ++piece) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    const std::uint8_t kind = static_cast<std::uint8_t>(line[0]);
    const std::string_view rest = line.substr(1);
    switch (kind % 4) {
      case 0: {  // a device and its sysfs directory, maybe on the USB device
        const std::string name = kPrefixes[(kind >> 2) % 4] + NameOf(rest);
        WriteText(dev / name, "");
        const fs::path tty = sys / "class" / "tty" / name;
        fs::create_directories(tty, ec);
        if ((kind & 16) != 0) fs::create_directory_symlink(sys / "devices" / "usb1", tty / "device", ec);
        devices.push_back(name);
        break;
      }
      case 1: {  // a stable name, leading to a device made or to nowhere
        const std::string target = devices.empty() ? NameOf(rest) : devices[(kind >> 2) % devices.size()];
        fs::create_symlink(fs::path("../..") / target, dev / "serial" / "by-id" / NameOf(rest), ec);
        break;
      }
      case 2: {  // the last device's UART type
        if (!devices.empty()) WriteText(sys / "class" / "tty" / devices.back() / "type", rest);
        break;
      }
      default: {  // a USB descriptor
        constexpr const char* kFiles[] = {"idVendor", "idProduct", "manufacturer", "product", "serial"};
        WriteText(sys / "devices" / "usb1" / kFiles[(kind >> 2) % 5], rest);
        break;
      }
    }
  }

  const DeviceRoots roots{dev, sys};
  int lastCom = 0;
  const auto check = [&](const PortIdentity& id) {
    if (id.identity.empty()) std::abort();
    for (char c : id.identity)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
  };
  for (const ListedPort& port : ListSerialPorts(roots)) {
    if (port.com != 0 && port.com != lastCom + 1) std::abort();
    if (port.com != 0) lastCom = port.com;
    if (!port.port.path.starts_with(dev.string() + "/")) std::abort();
    check(port.port);
  }
  for (const std::string& name : devices) check(IdentifyPort((dev / name).string(), roots));
  for (const auto& [device, stable] : StableDeviceNames(dev)) {
    if (device.empty() || !stable.starts_with((dev / "serial" / "by-id").string())) std::abort();
  }
  return 0;
}
