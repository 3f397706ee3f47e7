// Window layouts are given in dialog units, which scale with the dialog's
// font: one horizontal unit is a quarter of the font's average character
// width, one vertical unit an eighth of its height. Converting with the
// font actually in use keeps the windows in proportion at any DPI and with
// a substitute face.
#pragma once

#include <QFont>
#include <QRect>

namespace scooter {

// The dialogs' font: 9 pt "Microsoft Sans Serif", or a metric-compatible
// sans face where it is missing (Liberation Sans, then DejaVu Sans).
QFont DialogFont();

// Average character width and height of `font`, the base of dialog units.
// The width is that of the 52 Latin letters divided by 52, rounded.
QSize DialogBaseUnits(const QFont& font);

// A rectangle given in dialog units, in pixels for `dialogFont`.
QRect DialogUnitsRect(const QFont& dialogFont, int x, int y, int w, int h);

}  // namespace scooter
