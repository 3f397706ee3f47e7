// The look both main windows share: their window flags and their edit
// boxes, so the two programs read as one family.
#pragma once

#include <Qt>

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
// first byte (DataExchange puts the cursor at the start); a frame wider than
// the box (a QS-S4 request's 20 bytes) shows whole in its tooltip.
void MakeHexBox(QLineEdit* box);

// The protocol combo box's items: the item texts the protocol descriptions
// give the program's role, in registry order (ComboProtocols), so the box's
// index maps through that list.
void AddProtocolItems(QComboBox* box, LinkRole role);

}  // namespace scooter
