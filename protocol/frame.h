// Frame storage and the small vocabulary shared by every layer: which protocol
// is spoken and which end of the link this program plays.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace scooter {

// Room for the longest frame any protocol may have: a length that travels in
// its frame is one byte.
inline constexpr std::size_t kMaxFrameLength = 255;
using Frame = std::array<std::uint8_t, kMaxFrameLength>;

// Which protocol is spoken: the key of its description in the registry
// (protocol_description.h); None for no protocol. The set is open: the
// built-in descriptions have kinds of their own there, and a protocol read
// from a file gets one when it is registered, so a kind names a protocol only
// for as long as the program runs. Nothing stored carries one (frame lines
// and captures name their protocol), and the windows' combo boxes map their
// items onto descriptions (ComboProtocols), not onto these values.
enum class ProtocolKind : int { None = -1 };

// Which end of the link the program plays: Zentor2 is the controller (it
// answers a display), Ostrel is the display (it drives a controller).
enum class LinkRole { Controller, Display };

}  // namespace scooter
