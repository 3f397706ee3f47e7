// The look both main windows share: their window flags and their edit
// boxes, so the two programs read as one family.
#pragma once

#include <Qt>
#include <cstddef>
#include <vector>

#include "protocol/frame.h"

class QComboBox;
class QLineEdit;

namespace scooter {

// A main window that is a dialog with a title, a system menu, minimise and
// close, and no maximise (its controls sit at fixed places).
Qt::WindowFlags MainWindowFlags();

// A box the program writes and the user only reads. It is shown on the
// window's colour, as read-only edits are on Windows, so the boxes the user
// types into stand out.
void MakeReadOnlyBox(QLineEdit* box);

// A box of hex frame bytes, in the hex font. A new frame shows from its
// first byte (DataExchange puts the cursor at the start); the whole text
// also shows in its tooltip (a template typed longer than the box).
void MakeHexBox(QLineEdit* box);

// The hex boxes of a window, placed, each with the longest frame it shows.
struct HexBox {
  QLineEdit* box;
  std::size_t bytes;
};
// Gives all of `boxes` one hex font: the hex face at the largest size up to
// the dialog font's 9 points (Courier New's 12 pixels at 96 DPI) at which
// every box shows its longest frame whole, "XX " for each byte, inside its
// text margins, measured at the box's DPI. The template places the boxes in
// dialog units, and the dialog's face is wider than the hex face for the
// same height, so 12 pixels would run a 20-byte frame past the box. Never
// below kSmallestHexPoints: a frame longer than that still scrolls.
inline constexpr double kSmallestHexPoints = 7.0;
void FitHexBoxes(const std::vector<HexBox>& boxes);
// The longest frame `role` reads / sends under the protocols its combo box
// lists.
std::size_t LongestFrameRead(LinkRole role);
std::size_t LongestFrameSent(LinkRole role);

// The protocol combo box's items: the item texts the protocol descriptions
// give the program's role, in registry order (ComboProtocols), so the box's
// index maps through that list.
void AddProtocolItems(QComboBox* box, LinkRole role);

}  // namespace scooter
