// "COM n" on Linux. The windows number ports 1 to 10; here that number picks
// the n-th serial device in a fixed order: USB-serial adapters first
// (ttyUSB0, ttyUSB1, ..., then ttyACM0, ...), then the built-in ports
// (ttyS0, ttyS1, ...). So with one adapter plugged in, COM 1 is that adapter.
// A device path given on the command line (--port) overrides the number.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace scooter {

// The serial devices under `devDir` in COM order (full paths).
std::vector<std::string> ListSerialDevices(const std::filesystem::path& devDir = "/dev");

// The device that COM `number` (1-based) stands for, or "" when there is none.
std::string DeviceForComNumber(int number, const std::vector<std::string>& devices);

}  // namespace scooter
