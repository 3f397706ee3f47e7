// The one serial port of a program: open device, saved settings, the rate in
// force and the connected flag that the workers test.
//
// Owned and driven by the window's thread; workers only read PortConnected()
// and use Device() for reading and writing while they run. The device is
// closed only after every worker has been joined.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "protocol/frame.h"
#include "serial/serial_device.h"

namespace scooter {

// The name a port opened as `path` comes back under after a replug: the
// link given (a stable name, or a link of the user's own), else the stable
// name udev gave the device, else the path itself.
std::string ReopenNameOf(const std::string& path);
// Whether a port waited for under `name` may be back: on Linux its name is
// there again; a COM name is no file to look for, so there it is always
// worth trying to open.
bool MayBeBack(const std::string& name);

class SerialPort {
 public:
  // Opens `path` exclusively, keeps its settings for Disconnect, and sets it
  // to the protocol's opening rate (openBaud: 1200 baud, 9600 for QS-S4;
  // the test mode's with no protocol), 8N1. On failure nothing stays open
  // and `reason` says why.
  bool Open(const std::string& path, ProtocolKind protocol, std::string& reason);
  // Closes the port; with `restore` the saved settings are written back first.
  void Close(bool restore);

  bool IsOpen() const { return device_ != nullptr; }
  bool PortConnected() const { return connected_.load(std::memory_order_acquire); }
  const std::atomic<bool>& ConnectedFlag() const { return connected_; }
  std::int32_t CurrentBaud() const { return currentBaud_; }
  SerialDevice* Device() { return device_.get(); }
  // The open device went away (see SerialDevice::Lost); never waits.
  bool DeviceLost() const { return device_ && device_->Lost(); }
  const std::string& Path() const { return path_; }

  // The protocol's command rate (commandBaud: 1200 for Halten RS, 9600 for
  // QS-S4), applied only when the rate in force differs, and recorded as in
  // force only when the port took it; the test protocol (commandBaud 0)
  // leaves the rate alone.
  void ApplyProtocolBaud(ProtocolKind protocol);
  // Applies "baud=%u parity=N data=8 stop=1", at any rate the driver runs.
  // A rate refused (or not positive) leaves the port and CurrentBaud as
  // they were and returns false with the reason (see SerialDevice::Apply).
  bool ApplyBaud(std::int32_t baud, std::string& error);
  void Purge();

 private:
  std::unique_ptr<SerialDevice> device_;
  std::string path_;
  std::int32_t currentBaud_ = 0;
  std::atomic<bool> connected_{false};  // read by workers, written by the owner
};

}  // namespace scooter
