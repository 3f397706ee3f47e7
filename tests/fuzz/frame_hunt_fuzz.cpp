// Any byte stream through each reader's frame hunting and through the
// aligned back-to-back reader, over a real pty, for fixed frames and frames
// that tell their length: no fault, and every frame taken starts with its
// start bytes and is whole, as long as it tells (the aligned reader's also
// passes its checksum).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "protocol/frame.h"
#include "link/frame_log.h"
#include "link/link_workers.h"
#include "serial/serial_device.h"
#include "serial/stop_event.h"

using namespace scooter;
using namespace std::chrono_literals;

namespace {

// Both ends of one pseudo-terminal: the harness writes to the master descriptor, and the device is
// opened on the slave's path.
struct Cable {
  int master = -1;
  std::unique_ptr<SerialDevice> device;
};

Cable& TheCable() {
  // A function-local static is built on the first call only, so all inputs share one pty; a failed
  // setup aborts, as no reader could run without it.
  static Cable cable = [] {
    Cable c;
    c.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (c.master < 0 || grantpt(c.master) != 0 || unlockpt(c.master) != 0) std::abort();
    std::string reason, error;
    c.device = SerialDevice::Open(ptsname(c.master), reason);
    if (!c.device) std::abort();
    c.device->Apply(*ParseDeviceControl("baud=115200 parity=N data=8 stop=1", error), error);
    return c;
  }();
  return cable;
}

// Frames that tell their length, after three start bytes (requests) and
// four (responses), besides the built-in protocols' fixed ones.
constexpr ProtocolDescription kToldLength{
    .kind = ProtocolKind::None,
    .commandLineName = "told-length",
    .logName = "told-length",
    .controllerItemText = nullptr,
    .displayItemText = nullptr,
    .openBaud = 115200,
    .commandBaud = 115200,
    .framesSent = true,
    .request = {.start = {0xAA, 0x55, 0xC3},
                .startCount = 3,
                .length = 6,
                .checksum = {ChecksumKind::Crc16Modbus, 0},
                .lengthByte = LengthByte{3, 6}},
    .response = {.start = {0x7E, 0x7E, 0xA5, 0x5A},
                 .startCount = 4,
                 .length = 6,
                 .checksum = {ChecksumKind::Sum8, 0},
                 .lengthByte = LengthByte{4, 0}},
    .fields = {},
};

const ProtocolDescription& ProtocolOf(std::uint8_t selector) {
  const auto builtIn = BuiltInProtocols();
  const std::size_t i = (selector >> 1) % (builtIn.size() + 1);
  return i < builtIn.size() ? *builtIn[i] : kToldLength;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 2048) return 0;
  Cable& cable = TheCable();
  static const StopEvent never;
  const auto role = (data[0] & 1) ? LinkRole::Display : LinkRole::Controller;
  const ProtocolDescription& protocol = ProtocolOf(data[0]);
  const FrameShape& shape = protocol.Received(role);
  cable.device->Purge();
  if (write(cable.master, data + 1, size - 1) != static_cast<ssize_t>(size - 1)) return 0;
  const auto startsRight = [&shape](const Frame& frame) {
    for (std::size_t i = 0; i < shape.startCount; ++i)
      if (frame[i] != shape.start[i]) return false;
    return true;
  };
  if (data[0] & 0x80) {
    AlignedFrameReader reader(protocol, role);
    for (HuntResult r = reader.Hunt(*cable.device, never, HuntWaits{2ms, 2ms, 2ms}, 2ms); r == HuntResult::Found;
         r = reader.Next(*cable.device, never, 2ms)) {
      if (!startsRight(reader.Current())) std::abort();
      if (reader.CurrentLength() != FrameLengthOf(shape, reader.Current())) std::abort();
      if (CheckFrame(protocol, ProtocolDescription::ReceivedDirection(role), reader.Current().data(),
                     reader.CurrentLength()) ==
          ChecksumVerdict::Bad)
        std::abort();
    }
    return 0;
  }
  Frame buffer{};
  for (;;) {
    const HuntResult r = HuntFrame(*cable.device, never, shape, buffer.data(), HuntWaits{2ms, 2ms, 2ms});
    if (r != HuntResult::Found) break;
    if (!startsRight(buffer)) std::abort();
    const std::size_t length = FrameLengthOf(shape, buffer);
    if (length < shape.length || length > LongestFrame(shape)) std::abort();
  }
  return 0;
}
