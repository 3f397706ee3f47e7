// The per-frame step of each program's sender, over every protocol: what the
// step does comes from the protocol's description (the sent shape's counter
// and its finalize step).
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/frame.h"

namespace scooter {

// Completes the frame in `tx` for the wire (see FinalizeHaltenRequest and
// friends) and leaves the bytes to send in `wire`: the masked copy for a
// Halten RS response, otherwise `tx` itself (the rest of `wire` is left
// alone). No counter step. Returns how many bytes of `wire` to write; does
// nothing and returns 0 for the test protocol or no protocol.
std::size_t FinalizeFrame(LinkRole role, ProtocolKind protocol, Frame& tx, Frame& wire, std::uint8_t gearCode);

// One sender step: advances the sent shape's frame counter, where it has one
// (modulo 256; Halten RS), runs FinalizeFrame and leaves the bytes to send in
// `wire`. Returns how many bytes of `wire` to write: 15 for Halten RS, 14 or
// 20 for QS-S4 by role, 0 for the test protocol (nothing is sent).
std::size_t PrepareNextFrame(LinkRole role, ProtocolKind protocol, Frame& tx, Frame& wire, std::uint8_t gearCode);

}  // namespace scooter
