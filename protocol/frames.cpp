#include "protocol/frames.h"

#include <algorithm>
#include <span>

#include "protocol/halten.h"
#include "protocol/hex_text.h"
#include "protocol/protocol_description.h"
#include "protocol/qs_s4.h"

namespace scooter {

namespace {

void CopyToWire(const Frame& tx, Frame& wire, std::size_t count) { std::copy_n(tx.begin(), count, wire.begin()); }

// The description of a protocol that sends frames (nullptr: none is sent).
const ProtocolDescription* Sending(ProtocolKind protocol) {
  const ProtocolDescription* description = FindProtocol(protocol);
  return description != nullptr && description->framesSent ? description : nullptr;
}

}  // namespace

std::size_t FinalizeFrame(LinkRole role, ProtocolKind protocol, Frame& tx, Frame& wire, std::uint8_t gearCode) {
  const ProtocolDescription* description = Sending(protocol);
  if (description == nullptr) return 0;
  const Direction direction = ProtocolDescription::SentDirection(role);
  const FrameShape& shape = description->Shape(direction);
  if (shape.gearCodeEachFrame) SetField(tx, *description, direction, Field::GearCode, gearCode);
  // A length that travels in the frame: the sender sends its shortest frame,
  // which holds every field, and says so before the checksum covers it.
  WriteFrameLength(shape, tx, shape.length);
  const auto checksumSize = ChecksumSize(shape.checksum.kind);
  if (shape.maskByte) {
    // The checksum covers the bytes as they travel, masked. The unmasked
    // frame gets it too, so the line of the frame being sent shows what
    // went out.
    const std::uint8_t mask = (*shape.maskTable)[tx[*shape.counter] & 0x7F];
    tx[*shape.maskByte] = mask;
    CopyToWire(tx, wire, shape.length - checksumSize);
    for (std::uint8_t at : shape.maskedBytes) wire[at] = static_cast<std::uint8_t>(tx[at] + mask);
    WriteChecksum(shape.checksum, std::span<std::uint8_t>(wire.data(), shape.length));
    std::copy_n(wire.begin() + static_cast<std::ptrdiff_t>(shape.length - checksumSize), checksumSize,
                tx.begin() + static_cast<std::ptrdiff_t>(shape.length - checksumSize));
  } else {
    WriteChecksum(shape.checksum, std::span<std::uint8_t>(tx.data(), shape.length));
    CopyToWire(tx, wire, shape.length);
  }
  return shape.length;
}

std::size_t PrepareNextFrame(LinkRole role, ProtocolKind protocol, Frame& tx, Frame& wire, std::uint8_t gearCode) {
  const ProtocolDescription* description = Sending(protocol);
  if (description == nullptr) return 0;
  // Must precede finalizing, since the Halten RS mask is picked by the counter and the checksum
  // covers it. FF wraps to 00.
  if (const std::optional<std::size_t> counter = description->Sent(role).counter) {
    tx[*counter] = static_cast<std::uint8_t>(tx[*counter] + 1);
  }
  return FinalizeFrame(role, protocol, tx, wire, gearCode);
}

}  // namespace scooter
