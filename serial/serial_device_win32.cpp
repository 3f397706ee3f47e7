// The serial device on Win32: overlapped reads and writes waited for beside
// the stop event, so a stop or a time-out ends them at once.
#include "serial/serial_device.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "serial/serial_device_internal.h"
#include "serial/stop_event.h"

namespace scooter {
namespace {

using Clock = std::chrono::steady_clock;

std::string SystemText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string utf8;
  if (length > 0) {
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(bytes));
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8.data(), bytes, nullptr, nullptr);
  }
  if (text) ::LocalFree(text);
  while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' ' || utf8.back() == '.'))
    utf8.pop_back();
  return utf8.empty() ? "error " + std::to_string(error) : utf8;
}

// Why a device cannot be opened, in words a user can act on, with the
// system's own message in parentheses.
std::string OpenFailure(DWORD error) {
  const std::string system = " (" + SystemText(error) + ")";
  switch (error) {
    // A COM port is opened without sharing: a second open is refused with
    // "access denied", which is nearly always another program holding it.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return "порт занят другой программой" + system;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST: return "устройство не найдено" + system;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED: return "это не последовательный порт" + system;
    default: return "порт не открывается" + system;
  }
}

// "COM7" (any case) opens as \\.\COM7: without the prefix CreateFile
// reaches only COM1 to COM9.
std::string DeviceName(const std::string& path) {
  if (path.size() > 3 && std::toupper(static_cast<unsigned char>(path[0])) == 'C' &&
      std::toupper(static_cast<unsigned char>(path[1])) == 'O' &&
      std::toupper(static_cast<unsigned char>(path[2])) == 'M') {
    bool digits = true;
    for (std::size_t i = 3; i < path.size(); ++i) digits = digits && std::isdigit(static_cast<unsigned char>(path[i]));
    if (digits) return "\\\\.\\" + path;
  }
  return path;
}

DWORD RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left);
}

enum class Waited { Done, TimedOut, Stopped, Failed };

// Waits for an overlapped operation on `handle` until `deadline` or the stop
// event. One that did not finish is cancelled and waited for, so nothing
// stays pending on the buffer; the bytes it moved before are counted.
Waited Finish(HANDLE handle, OVERLAPPED& ov, Clock::time_point deadline, const StopEvent* stop, DWORD& moved) {
  HANDLE waits[2] = {ov.hEvent, stop ? stop->WaitHandle() : nullptr};
  const DWORD count = waits[1] ? 2 : 1;
  const DWORD r = ::WaitForMultipleObjects(count, waits, FALSE, RemainingMs(deadline));
  Waited outcome = Waited::Done;
  if (r == WAIT_OBJECT_0 + 1) {
    outcome = Waited::Stopped;
  } else if (r == WAIT_TIMEOUT) {
    outcome = Waited::TimedOut;
  } else if (r != WAIT_OBJECT_0) {
    outcome = Waited::Failed;
  }
  // Read time-outs in COMMTIMEOUTS do not bound overlapped reads everywhere
  // (Wine ignores them), and PurgeComm's abort does not end one there either:
  // CancelIoEx does, keeping what was read.
  if (outcome != Waited::Done) ::CancelIoEx(handle, &ov);
  moved = 0;
  if (!::GetOverlappedResult(handle, &ov, &moved, TRUE)) {
    if (::GetLastError() != ERROR_OPERATION_ABORTED) return Waited::Failed;
    if (outcome == Waited::Done) return Waited::Failed;  // cancelled by someone else: the port closes
  }
  return outcome;
}

}  // namespace

struct SerialDevice::Native {
  DCB settings{};  // at open
  // One event per direction: a reader and a writer thread run at once.
  HANDLE readEvent = nullptr;
  HANDLE writeEvent = nullptr;
  ~Native() {
    if (readEvent) ::CloseHandle(readEvent);
    if (writeEvent) ::CloseHandle(writeEvent);
  }
};

SerialDevice::SerialDevice(Handle handle, std::string path)
    : handle_(handle), path_(std::move(path)), native_(std::make_unique<Native>()) {}

SerialDevice::~SerialDevice() { Close(); }

std::unique_ptr<SerialDevice> SerialDevice::Open(const std::string& path, std::string& reason, Access access) {
  // The serial driver's settings requests take any access, so a listener's
  // handle may be read-only.
  const DWORD rights = access == Access::ReadOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  const HANDLE handle =
      ::CreateFileA(DeviceName(path).c_str(), rights, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    reason = OpenFailure(::GetLastError());
    return nullptr;
  }
  std::unique_ptr<SerialDevice> device(new SerialDevice(handle, path));
  Native& native = *device->native_;
  native.settings.DCBlength = sizeof(DCB);
  if (!::GetCommState(handle, &native.settings)) {
    reason = OpenFailure(::GetLastError());
    return nullptr;  // the destructor closes
  }
  native.readEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  native.writeEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // No time-outs in the driver: a read completes when all its bytes came,
  // every wait is our own.
  COMMTIMEOUTS timeouts{};
  if (!native.readEvent || !native.writeEvent || !::SetCommTimeouts(handle, &timeouts)) {
    reason = OpenFailure(::GetLastError());
    return nullptr;
  }
  return device;
}

bool SerialDevice::Apply(const LineSettings& settings, std::string& error) {
  if (handle_ == INVALID_HANDLE_VALUE) {
    error = SystemText(ERROR_INVALID_HANDLE);
    return false;
  }
  if (settings.baud == 0) {
    error = "baud rate 0 would hang the line up";
    return false;
  }
  if (!LineSettingsInRange(settings, error)) return false;
  DCB before{};
  before.DCBlength = sizeof(DCB);
  if (!::GetCommState(handle_, &before)) {
    error = SystemText(::GetLastError());
    return false;
  }
  DCB dcb = before;
  dcb.BaudRate = settings.baud;
  dcb.ByteSize = static_cast<BYTE>(settings.dataBits);
  dcb.Parity = settings.parity == 'E' ? EVENPARITY : settings.parity == 'O' ? ODDPARITY : NOPARITY;
  dcb.StopBits = settings.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = settings.parity != 'N';
  // Raw bytes, no flow control; DTR and RTS up, as a terminal program leaves them.
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  if (!::SetCommState(handle_, &dcb)) {
    error = SystemText(::GetLastError());
    ::SetCommState(handle_, &before);  // a refused setting leaves the line as it was
    return false;
  }
  DCB now{};
  now.DCBlength = sizeof(DCB);
  if (!::GetCommState(handle_, &now)) {
    error = SystemText(::GetLastError());
    return false;
  }
  if (!RateConfirmed(now.BaudRate, settings.baud)) {
    // Shown to the user after the rate asked for, in the window's language.
    error = "драйвер выставил " + std::to_string(now.BaudRate);
    ::SetCommState(handle_, &before);
    return false;
  }
  if (now.ByteSize != dcb.ByteSize || now.Parity != dcb.Parity || now.StopBits != dcb.StopBits) {
    error = "the device cannot run at baud=" + std::to_string(settings.baud) +
            " parity=" + std::string(1, settings.parity) + " data=" + std::to_string(settings.dataBits) +
            " stop=" + std::to_string(settings.stopBits);
    ::SetCommState(handle_, &before);
    return false;
  }
  return true;
}

bool SerialDevice::RestoreSettings() {
  return handle_ != INVALID_HANDLE_VALUE && ::SetCommState(handle_, &native_->settings);
}

unsigned SerialDevice::CurrentRate() const {
  if (handle_ == INVALID_HANDLE_VALUE) return 0;
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  return ::GetCommState(handle_, &dcb) ? dcb.BaudRate : 0;
}

bool SerialDevice::Purge() {
  return handle_ != INVALID_HANDLE_VALUE && ::PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR);
}

ReadResult SerialDevice::ReadExact(std::uint8_t* buffer, std::size_t n, std::chrono::milliseconds timeout,
                                   const StopEvent* stop) {
  std::size_t got = 0;
  return ReadAtLeast(buffer, n, n, got, timeout, stop);
}

ReadResult SerialDevice::ReadAtLeast(std::uint8_t* buffer, std::size_t n, std::size_t max, std::size_t& got,
                                     std::chrono::milliseconds timeout, const StopEvent* stop) {
  got = 0;
  if (handle_ == INVALID_HANDLE_VALUE) return ReadResult::Lost;
  const auto deadline = Clock::now() + timeout;
  max = std::max(n, max);
  while (got < n) {
    if (stop && stop->IsSet()) return ReadResult::Stopped;
    OVERLAPPED ov{};
    ov.hEvent = native_->readEvent;
    ::ResetEvent(ov.hEvent);
    // Without driver time-outs a read waits for all it asks for: it asks
    // for what is still missing, or for what the driver holds already when
    // that is more (up to `max`).
    std::size_t want = n - got;
    DWORD errors = 0;
    COMSTAT status{};
    if (max > n && ::ClearCommError(handle_, &errors, &status))
      want = std::clamp<std::size_t>(status.cbInQue, n - got, max - got);
    if (!::ReadFile(handle_, buffer + got, static_cast<DWORD>(want), nullptr, &ov)) {
      if (::GetLastError() != ERROR_IO_PENDING) return ReadResult::Lost;  // unplugged, closed
    }
    DWORD moved = 0;
    const Waited outcome = Finish(handle_, ov, deadline, stop, moved);
    got += moved;
    switch (outcome) {
      case Waited::Stopped: return ReadResult::Stopped;
      case Waited::TimedOut: return got >= n ? ReadResult::Complete : ReadResult::TimedOut;
      case Waited::Failed: return ReadResult::Lost;
      case Waited::Done:
        // Without driver time-outs a read ends early only when the device
        // went away (a hang-up reads as end of file).
        if (moved == 0) return ReadResult::Lost;
        break;
    }
  }
  return ReadResult::Complete;
}

SerialDevice::WriteResult SerialDevice::Write(const std::uint8_t* data, std::size_t n,
                                              std::chrono::milliseconds timeout, const StopEvent* stop) {
  if (handle_ == INVALID_HANDLE_VALUE) return WriteResult::Lost;
  const auto deadline = Clock::now() + timeout;
  std::size_t done = 0;
  while (done < n) {
    if (stop && stop->IsSet()) return WriteResult::Stopped;
    OVERLAPPED ov{};
    ov.hEvent = native_->writeEvent;
    ::ResetEvent(ov.hEvent);
    if (!::WriteFile(handle_, data + done, static_cast<DWORD>(n - done), nullptr, &ov)) {
      if (::GetLastError() != ERROR_IO_PENDING) return WriteResult::Lost;
    }
    DWORD moved = 0;
    const Waited outcome = Finish(handle_, ov, deadline, stop, moved);
    done += moved;
    switch (outcome) {
      case Waited::Stopped: return WriteResult::Stopped;
      case Waited::TimedOut: return done == n ? WriteResult::Done : WriteResult::TimedOut;
      case Waited::Failed: return WriteResult::Lost;
      case Waited::Done:
        if (moved == 0) return WriteResult::Lost;
        break;
    }
  }
  return WriteResult::Done;
}

bool SerialDevice::Flush() { return handle_ != INVALID_HANDLE_VALUE && ::FlushFileBuffers(handle_); }

bool SerialDevice::Lost() const {
  if (handle_ == INVALID_HANDLE_VALUE) return false;
  // Every request on the handle of a removed adapter fails. ClearCommError
  // asks the driver only for its queue counts and never waits; the error
  // flags it clears stop nothing here (fAbortOnError is off).
  DWORD errors = 0;
  COMSTAT status{};
  return !::ClearCommError(handle_, &errors, &status);
}

void SerialDevice::Close() {
  if (handle_ == INVALID_HANDLE_VALUE) return;
  ::CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
}

}  // namespace scooter
