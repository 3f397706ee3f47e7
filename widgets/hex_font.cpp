/*
 * Falls back to Liberation Mono without checking that it is installed; the typewriter style hint
 * then steers Qt's own substitution towards a similar face.
 */
#include "widgets/hex_font.h"

#include <QFontDatabase>
#include <QStringList>

namespace scooter {

QFont MakeHexFont() {
  const QStringList installed = QFontDatabase::families();
  QString family = QStringLiteral("Courier New");
  if (!installed.contains(family, Qt::CaseInsensitive)) family = QStringLiteral("Liberation Mono");
  QFont font(family);
  font.setPixelSize(12);
  font.setWeight(QFont::Normal);
  font.setStyleHint(QFont::TypeWriter, QFont::PreferAntialias);
  font.setFixedPitch(true);
  return font;
}

}  // namespace scooter
