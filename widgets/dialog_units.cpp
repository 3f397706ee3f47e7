/*
 * Turns dialog units into pixels: DialogUnitsRect measures the font through DialogBaseUnits, then
 * scales each coordinate with MulDivRounded, across by quarters and down by eighths.
 */
#include "widgets/dialog_units.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QStringList>

namespace scooter {
namespace {

// The first of `families` that the font database knows, else the first.
QString FirstInstalled(const QStringList& families) {
  const QStringList installed = QFontDatabase::families();
  for (const QString& family : families) {
    if (installed.contains(family, Qt::CaseInsensitive)) return family;
  }
  return families.front();
}

// Rounds halves away from zero, for a positive denominator: 5 * 6 / 4 gives 8 and -5 * 6 / 4 gives
// -8. The product is 64-bit so it cannot overflow before the division.
int MulDivRounded(int value, int numerator, int denominator) {
  const long long product = static_cast<long long>(value) * numerator;
  const long long half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

}  // namespace

QFont DialogFont() {
  QFont font(FirstInstalled({"Microsoft Sans Serif", "Liberation Sans", "DejaVu Sans"}));
  font.setPointSize(9);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

QSize DialogBaseUnits(const QFont& font) {
  static const QString kLetters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  const QFontMetrics metrics(font);
  const int total = metrics.horizontalAdvance(kLetters);
  // Dividing by 26 gives twice the average width, and adding 1 before halving rounds it: a total
  // of 320 gives 12, then 13 / 2 = 6.
  return QSize((total / 26 + 1) / 2, metrics.height());
}

QRect DialogUnitsRect(const QFont& dialogFont, int x, int y, int w, int h) {
  const QSize base = DialogBaseUnits(dialogFont);
  const int left = MulDivRounded(x, base.width(), 4);
  const int top = MulDivRounded(y, base.height(), 8);
  const int width = MulDivRounded(w, base.width(), 4);
  const int height = MulDivRounded(h, base.height(), 8);
  return QRect(left, top, width, height);
}

}  // namespace scooter
