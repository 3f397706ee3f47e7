// Frame storage and the small vocabulary shared by every layer: which protocol
// is spoken and which end of the link this program plays.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace scooter {

// Room for the longest frame (a QS-S4 request).
inline constexpr std::size_t kMaxFrameLength = 20;
using Frame = std::array<std::uint8_t, kMaxFrameLength>;

// The protocol combo box's selected index; None when it has no selection.
enum class ProtocolKind : int { None = -1, Test = 0, Halten = 1, QsS4 = 2 };

// Maps a combo box index onto a ProtocolKind (anything unknown is None).
constexpr ProtocolKind ProtocolFromIndex(int index) {
  return index >= 0 && index <= 2 ? static_cast<ProtocolKind>(index) : ProtocolKind::None;
}

// Which end of the link the program plays: Zentor2 is the controller (it
// answers a display), Ostrel is the display (it drives a controller).
enum class LinkRole { Controller, Display };

}  // namespace scooter
