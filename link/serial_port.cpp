#include "link/serial_port.h"

#include <cerrno>
#include <filesystem>
#include <map>
#include <system_error>

#include "link/utf8_path.h"
#include "protocol/protocol_description.h"
#include "serial/port_names.h"

namespace scooter {

std::string ReopenNameOf(const std::string& path) {
  std::error_code error;
  const std::filesystem::path given = PathFromUtf8(path);
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(given, error))) return path;
  const std::map<std::string, std::string> stable = StableDeviceNames();
  const auto it = stable.find(ResolvedDevice(given));
  return it != stable.end() ? it->second : path;
}

bool MayBeBack([[maybe_unused]] const std::string& name) {
#ifdef _WIN32
  return true;
#else
  std::error_code error;
  return std::filesystem::exists(PathFromUtf8(name), error);
#endif
}

bool SerialPort::Open(const std::string& path, ProtocolKind protocol, std::string& reason) {
  Close(false);
  device_ = SerialDevice::Open(path, reason);
  if (!device_) return false;
  // With no protocol chosen the port opens as under the test mode.
  const std::int32_t baud = ProtocolOrRaw(protocol).openBaud;
  std::string error;
  const auto settings = ParseDeviceControl(DeviceControlString(static_cast<unsigned>(baud)), error);
  if (!settings || !device_->Apply(*settings, error)) {
    // A device that takes no line settings is no serial port for us.
    reason = error;
    device_.reset();
    return false;
  }
  path_ = path;
  currentBaud_ = baud;
  connected_.store(true, std::memory_order_release);
  return true;
}

void SerialPort::Close(bool restore) {
  connected_.store(false, std::memory_order_release);
  if (!device_) return;
  if (restore) device_->RestoreSettings();
  device_->Close();
  device_.reset();
  path_.clear();
}

void SerialPort::ApplyProtocolBaud(ProtocolKind protocol) {
  const ProtocolDescription* description = FindProtocol(protocol);
  if (description == nullptr || description->commandBaud == 0) return;
  const std::int32_t wanted = description->commandBaud;
  std::string error;
  // ApplyBaud records the rate only when the port took it, so a refused rate
  // is tried again by the next command.
  if (currentBaud_ != wanted) ApplyBaud(wanted, error);
}

bool SerialPort::ApplyBaud(std::int32_t baud, std::string& error) {
  if (!device_) {
    error = "no port is open";
    return false;
  }
  if (baud <= 0) {
    // What the driver would answer; rate 0 would in fact hang the line up.
    error = std::generic_category().message(EINVAL);
    return false;
  }
  const auto settings = ParseDeviceControl(DeviceControlString(static_cast<unsigned>(baud)), error);
  if (!settings || !device_->Apply(*settings, error)) return false;
  currentBaud_ = baud;
  return true;
}

void SerialPort::Purge() {
  if (device_) device_->Purge();
}

}  // namespace scooter
