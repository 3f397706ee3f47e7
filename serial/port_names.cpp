#include "serial/port_names.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <string_view>
#include <system_error>
#include <tuple>

namespace scooter {
namespace {

struct Entry {
  int family;              // index into kFamilies
  std::string stableName;  // "" when udev gave it none
  long number;
  std::string path;
};

struct Family {
  std::string_view prefix;
  bool adapters;  // plugged in and out: ordered by their stable names
};
constexpr std::array<Family, 3> kFamilies = {{{"ttyUSB", true}, {"ttyACM", true}, {"ttyS", false}}};

}  // namespace

// The serial core's type of the port's UART, as TIOCGSERIAL reports it, read
// from sysfs so the device need not be opened (which needs the right to, and
// on a real port raises DTR). The kernel makes ttyS0 to ttyS3 (or as many as
// 8250.nr_uarts says) whether a UART answers there or not; where none does
// the type is 0, PORT_UNKNOWN, and opening fails with EIO.
bool HasNoUart(const std::string& ttyName, const std::filesystem::path& sysDir) {
  std::ifstream in(sysDir / "class" / "tty" / ttyName / "type");
  int type = -1;
  return in >> type && type == 0;
}

std::string ResolvedDevice(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::canonical(path, ec);
  return ec ? std::string() : resolved.string();
}

std::map<std::string, std::string> StableDeviceNames(const std::filesystem::path& devDir) {
  std::map<std::string, std::string> names;
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator(devDir / "serial" / "by-id", ec)) {
    const std::string device = ResolvedDevice(item.path());
    if (device.empty()) continue;  // a link left behind by an adapter that is gone
    // One tty may have several names (an interface alias); keep the first
    // in name order, so the choice does not depend on the directory order.
    auto [it, added] = names.emplace(device, item.path().string());
    if (!added && item.path().string() < it->second) it->second = item.path().string();
  }
  return names;
}

std::vector<std::string> ListSerialDevices(const std::filesystem::path& devDir, const std::filesystem::path& sysDir) {
  const std::map<std::string, std::string> stable = StableDeviceNames(devDir);
  std::vector<Entry> found;
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator(devDir, ec)) {
    const std::string name = item.path().filename().string();
    for (std::size_t f = 0; f < kFamilies.size(); ++f) {
      const std::string_view prefix = kFamilies[f].prefix;
      if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
      long number = 0;
      const char* first = name.data() + prefix.size();
      const char* last = name.data() + name.size();
      const auto [end, err] = std::from_chars(first, last, number);
      if (err != std::errc() || end != last) continue;
      if (!kFamilies[f].adapters && HasNoUart(name, sysDir)) continue;
      std::string stableName;
      if (kFamilies[f].adapters) {
        const auto it = stable.find(ResolvedDevice(item.path()));
        if (it != stable.end()) stableName = it->second;
      }
      found.push_back({static_cast<int>(f), std::move(stableName), number, item.path().string()});
    }
  }
  // Within a family, adapters with a stable name first, by that name.
  const auto key = [](const Entry& e) {
    return std::tuple<int, bool, const std::string&, long>(e.family, e.stableName.empty(), e.stableName, e.number);
  };
  std::sort(found.begin(), found.end(), [&key](const Entry& a, const Entry& b) { return key(a) < key(b); });
  std::vector<std::string> paths;
  paths.reserve(found.size());
  for (auto& e : found) paths.push_back(std::move(e.path));
  return paths;
}

std::string DeviceForComNumber(int number, const std::vector<std::string>& devices) {
  if (number < 1 || static_cast<std::size_t>(number) > devices.size()) return {};
  return devices[static_cast<std::size_t>(number - 1)];
}

}  // namespace scooter
