// The serial device: exclusive open, line settings from the device-control
// strings, purge, timed reads, writes and drain. One implementation per
// system: serial_device_posix.cpp (termios, poll, eventfd) and
// serial_device_win32.cpp (overlapped I/O, event waits, a DCB).
//
// Thread contract: one thread may read while another writes and drains;
// Lost() may be asked by the owner beside them (it moves no byte); every
// other call (settings, purge, close) belongs to the owner, made while no
// worker runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scooter {

class StopEvent;

// 8N1 by default; what a device-control string describes.
struct LineSettings {
  unsigned baud = 1200;
  char parity = 'N';  // N, E or O
  int dataBits = 8;   // 5..8
  int stopBits = 1;   // 1 or 2
  bool operator==(const LineSettings&) const = default;
};

// Parses "baud=1200 parity=N data=8 stop=1". A field it does not know, a
// value out of range or a rate that is no positive number is an error (with
// the reason in `error`); whether the line runs at the rate shows only when
// it is applied.
std::optional<LineSettings> ParseDeviceControl(std::string_view text, std::string& error);

// "baud=%u parity=N data=8 stop=1"
std::string DeviceControlString(unsigned baud);

enum class ReadResult {
  Complete,  // all n bytes arrived
  TimedOut,  // the wait ended first; nothing stays pending
  Stopped,   // the stop event was set
  Lost,      // the device went away (hang-up, I/O error)
};

class SerialDevice {
 public:
  // ReadOnly: a listener's device, on which nothing can be written (POSIX
  // O_RDONLY, Windows GENERIC_READ): Write then answers Lost and no byte
  // leaves.
  enum class Access { ReadWrite, ReadOnly };

  // Opens `path` exclusively (POSIX: flock + TIOCEXCL, non-blocking, no
  // controlling terminal; Windows: no sharing, and "COM7" stands for
  // \\.\COM7), and keeps its current settings for RestoreSettings. On failure
  // returns null and puts the system's reason into `reason` (missing, busy,
  // permission denied ...). A port another program holds is refused whichever
  // way it holds it: its flock, or its TIOCEXCL, also to root, whom the kernel
  // lets past that flag.
  static std::unique_ptr<SerialDevice> Open(const std::string& path, std::string& reason,
                                            Access access = Access::ReadWrite);

  ~SerialDevice();  // closes without restoring
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  const std::string& Path() const { return path_; }

  // Raw mode at the given settings, no flow control, at any rate the
  // driver runs (read back to confirm it). Settings the driver refuses
  // leave the line as it was; `error` then has the system's reason, or the
  // rate the driver would have run instead.
  bool Apply(const LineSettings& settings, std::string& error);
  // Writes back the settings the port had when it was opened.
  bool RestoreSettings();
  // Reads the rate in force (output speed), 0 when unknown.
  unsigned CurrentRate() const;

  // Empties both directions.
  bool Purge();

  // Reads exactly n bytes into `buffer` within `timeout`. Returns early when
  // `stop` (may be null) is set or the device goes away.
  ReadResult ReadExact(std::uint8_t* buffer, std::size_t n, std::chrono::milliseconds timeout, const StopEvent* stop);
  // The same for at least n bytes, taking what else the device already holds
  // up to `max` in the same call: a reader of a fast stream gets many frames
  // a system call. `got` is how many bytes are in `buffer`, also when the
  // read did not complete.
  ReadResult ReadAtLeast(std::uint8_t* buffer, std::size_t n, std::size_t max, std::size_t& got,
                         std::chrono::milliseconds timeout, const StopEvent* stop);

  // Writes all n bytes, waiting for room at most `timeout`. TimedOut when the
  // line takes no more (what was written stays written); Stopped as soon as
  // `stop` (may be null) is set while it waits; Lost when the device went
  // away.
  enum class WriteResult { Done, TimedOut, Stopped, Lost };
  WriteResult Write(const std::uint8_t* data, std::size_t n,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(1000),
                    const StopEvent* stop = nullptr);
  // Waits until the bytes written have left the port.
  bool Flush();

  // Whether the device went away (unplugged, hung up, the far end of a pty
  // closed), asked without reading or waiting: an idle port's loss shows
  // before the next read. False while it is there and once it is closed.
  bool Lost() const;

  void Close();

 private:
#ifdef _WIN32
  using Handle = void*;  // HANDLE opened for overlapped I/O; INVALID_HANDLE_VALUE once closed
#else
  using Handle = int;  // file descriptor; -1 once closed
#endif
  SerialDevice(Handle handle, std::string path);
#ifndef _WIN32
  // Before a read waits: the driver is to call the port ready once `need`
  // bytes are there, where that saves wake-ups (VMIN).
  void WaitForAtLeast(std::size_t need);
#endif
  struct Native;  // the settings at open (termios or DCB) and the system's own objects
  Handle handle_;
  std::string path_;
  std::unique_ptr<Native> native_;
};

}  // namespace scooter
