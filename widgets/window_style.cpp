#include "widgets/window_style.h"

#include <QLineEdit>
#include <QPalette>

#include "widgets/hex_font.h"

namespace scooter {

Qt::WindowFlags MainWindowFlags() {
  return Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
         Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
}

void MakeReadOnlyBox(QLineEdit* box) {
  box->setReadOnly(true);
  QPalette palette = box->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  box->setPalette(palette);
}

void MakeHexBox(QLineEdit* box) { box->setFont(MakeHexFont()); }

}  // namespace scooter
