#include "serial/port_names.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <system_error>

namespace scooter {
namespace {

struct Entry {
  int family;  // index into kFamilies
  long number;
  std::string path;
};

constexpr std::array<std::string_view, 3> kFamilies = {"ttyUSB", "ttyACM", "ttyS"};

}  // namespace

std::vector<std::string> ListSerialDevices(const std::filesystem::path& devDir) {
  std::vector<Entry> found;
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator(devDir, ec)) {
    const std::string name = item.path().filename().string();
    for (std::size_t f = 0; f < kFamilies.size(); ++f) {
      const std::string_view prefix = kFamilies[f];
      if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
      long number = 0;
      const char* first = name.data() + prefix.size();
      const char* last = name.data() + name.size();
      const auto [end, err] = std::from_chars(first, last, number);
      if (err == std::errc() && end == last) found.push_back({static_cast<int>(f), number, item.path().string()});
    }
  }
  std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
    return a.family != b.family ? a.family < b.family : a.number < b.number;
  });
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
