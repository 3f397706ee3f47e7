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

namespace protocol_tables {

void FinalizeHaltenRequestStep(Frame& tx, Frame& wire, std::uint8_t gearCode) {
  FinalizeHaltenRequest(tx, gearCode);
  CopyToWire(tx, wire, kHaltenFrameLength);
}

void FinalizeHaltenResponseStep(Frame& tx, Frame& wire, std::uint8_t /*gearCode*/) {
  FinalizeHaltenResponse(tx, wire);  // writes the masked copy itself
}

void FinalizeQsS4RequestStep(Frame& tx, Frame& wire, std::uint8_t gearCode) {
  FinalizeQsS4Request(tx, gearCode);
  CopyToWire(tx, wire, kQsS4RequestLength);
}

void FinalizeQsS4ResponseStep(Frame& tx, Frame& wire, std::uint8_t /*gearCode*/) {
  FinalizeQsS4Response(tx);
  CopyToWire(tx, wire, kQsS4ResponseLength);
}

}  // namespace protocol_tables

std::size_t FinalizeFrame(LinkRole role, ProtocolKind protocol, Frame& tx, Frame& wire, std::uint8_t gearCode) {
  const ProtocolDescription* description = Sending(protocol);
  if (description == nullptr) return 0;
  const FrameShape& shape = description->Sent(role);
  if (shape.finalize != nullptr) {
    shape.finalize(tx, wire, gearCode);
  } else {
    WriteChecksum(shape.checksum, std::span<std::uint8_t>(tx.data(), shape.length));
    CopyToWire(tx, wire, shape.length);
  }
  return shape.length;
}

std::size_t PrepareNextFrame(LinkRole role, ProtocolKind protocol, Frame& tx, Frame& wire, std::uint8_t gearCode) {
  const ProtocolDescription* description = Sending(protocol);
  if (description == nullptr) return 0;
  if (const std::optional<std::size_t> counter = description->Sent(role).counter) {
    tx[*counter] = static_cast<std::uint8_t>(tx[*counter] + 1);
  }
  return FinalizeFrame(role, protocol, tx, wire, gearCode);
}

}  // namespace scooter
