#include "protocol/frames.h"

#include <algorithm>

#include "protocol/halten.h"
#include "protocol/qs_s4.h"

namespace scooter {

namespace {

// Where the Halten RS frame counter sits: the response starts with one
// start byte, the request with two.
std::size_t HaltenCounterIndex(LinkRole role) { return role == LinkRole::Controller ? 1 : 2; }

void CopyToWire(const Frame& tx, Frame& wire, std::size_t count) { std::copy_n(tx.begin(), count, wire.begin()); }

}  // namespace

std::size_t FinalizeFrame(LinkRole role, ProtocolKind protocol, Frame& tx, Frame& wire, std::uint8_t gearCode) {
  switch (protocol) {
    case ProtocolKind::Halten:
      if (role == LinkRole::Controller) {
        FinalizeHaltenResponse(tx, wire);  // writes the masked copy itself
      } else {
        FinalizeHaltenRequest(tx, gearCode);
        CopyToWire(tx, wire, kHaltenFrameLength);
      }
      return kHaltenFrameLength;
    case ProtocolKind::QsS4:
      if (role == LinkRole::Controller) {
        FinalizeQsS4Response(tx);
        CopyToWire(tx, wire, kQsS4ResponseLength);
        return kQsS4ResponseLength;
      }
      FinalizeQsS4Request(tx, gearCode);
      CopyToWire(tx, wire, kQsS4RequestLength);
      return kQsS4RequestLength;
    case ProtocolKind::Test:
    case ProtocolKind::None: return 0;
  }
  return 0;
}

std::size_t PrepareNextFrame(LinkRole role, ProtocolKind protocol, Frame& tx, Frame& wire, std::uint8_t gearCode) {
  if (protocol == ProtocolKind::Halten) {
    std::uint8_t& counter = tx[HaltenCounterIndex(role)];
    counter = static_cast<std::uint8_t>(counter + 1);
  }
  return FinalizeFrame(role, protocol, tx, wire, gearCode);
}

}  // namespace scooter
