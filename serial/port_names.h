// "COM n" on Linux. The windows number ports 1 to 10; here that number picks
// the n-th serial device in a fixed order: USB-serial adapters first
// (ttyUSB*, then ttyACM*), then the built-in ports (ttyS0, ttyS1, ...). So
// with one adapter plugged in, COM 1 is that adapter.
//
// Kernel names of adapters follow the order they were plugged in, so two
// adapters may swap ttyUSB0 and ttyUSB1 after a replug. Within each adapter
// family the ones udev gave a stable name (/dev/serial/by-id/...) therefore
// come first, in the order of those names, and keep their COM numbers; the
// others follow in kernel-number order. A built-in port that the kernel has
// no UART for (it makes /dev/ttyS0 to ttyS3 all the same) takes no number. A
// device path given on the command line (--port) overrides the number.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace scooter {

// The highest COM number the windows offer.
inline constexpr int kComNumbers = 10;

// The serial devices under `devDir` in COM order (full paths); `sysDir`
// tells which built-in ports have a UART.
std::vector<std::string> ListSerialDevices(const std::filesystem::path& devDir = "/dev",
                                           const std::filesystem::path& sysDir = "/sys");

// True when the kernel says the built-in port `ttyName` ("ttyS1") has no
// UART behind it; false when it has one, or when sysfs does not say.
bool HasNoUart(const std::string& ttyName, const std::filesystem::path& sysDir = "/sys");

// The device that COM `number` (1-based) stands for, or "" when there is none.
std::string DeviceForComNumber(int number, const std::vector<std::string>& devices);

// The device `path` leads to, every link followed; "" when it leads nowhere.
std::string ResolvedDevice(const std::filesystem::path& path);

// The stable names under `devDir`/serial/by-id, keyed by the device each one
// leads to (its canonical path).
std::map<std::string, std::string> StableDeviceNames(const std::filesystem::path& devDir = "/dev");

}  // namespace scooter
