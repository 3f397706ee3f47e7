// No key ends a run. Both main windows are dialogs, and a dialog's own keys
// end it: Escape rejects it, and Enter presses its default button or the
// push button with the focus ("Завершить" has the focus when the window
// opens). Ended so, the program would stop a read or a capture in progress.
#pragma once

#include <functional>

class QDialog;
class QWidget;

namespace scooter {

// Takes Enter and Escape from `window` (call it once its controls exist).
// Enter in a box the user types into (a line edit that is not read-only, or
// an editable combo box) calls `apply` with that box; anywhere else it does
// nothing, on a push button too (Space presses the button with the focus).
// Escape does nothing. "Завершить" and the window's close button still end
// the window.
void InstallWindowKeys(QDialog* window, std::function<void(QWidget* box)> apply);

}  // namespace scooter
