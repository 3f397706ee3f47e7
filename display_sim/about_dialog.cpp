/*
 * Draws the program's icon in code and builds a fixed-size About box around it. The box and its
 * labels are measured in dialog units of one font, so the font is chosen first and handed to each
 * conversion. The icon is painted separately at three pixel sizes, and the box shows it at 32
 * pixels.
 */
#include "display_sim/about_dialog.h"

#include <QFontDatabase>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

#include "serial/ui/control_id.h"
#include "serial/ui/dialog_units.h"

namespace scooter {
namespace {

// "MS Shell Dlg" at 8 pt, or the dialogs' substitute face where it is missing.
QFont AboutFont() {
  QFont font = DialogFont();
  if (QFontDatabase::families().contains(QStringLiteral("MS Shell Dlg"), Qt::CaseInsensitive)) {
    font.setFamily(QStringLiteral("MS Shell Dlg"));
  }
  font.setPointSize(8);
  return font;
}

}  // namespace

QIcon OstrelIcon() {
  QIcon icon;
  for (const int size : {16, 32, 48}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // One u is a sixteenth of the side, so the shapes keep their proportions: at 48 pixels u is 3
    // and the body is 42 by 30 pixels.
    const qreal u = size / 16.0;
    painter.setPen(QPen(QColor(0x20, 0x20, 0x20), u));
    painter.setBrush(QColor(0x30, 0x40, 0x50));
    painter.drawRoundedRect(QRectF(1 * u, 3 * u, 14 * u, 10 * u), 2 * u, 2 * u);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x70, 0xE0, 0x90));
    painter.drawRect(QRectF(3 * u, 5 * u, 10 * u, 4 * u));
    painter.setBrush(QColor(0xF0, 0xC0, 0x40));
    painter.drawEllipse(QRectF(7 * u, 10 * u, 2 * u, 2 * u));
    // Painting ends here so that nothing is still drawing on the pixmap when the icon takes it.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  const QFont font = AboutFont();
  setFont(font);
  setObjectName(QStringLiteral("100"));
  setWindowTitle(QStringLiteral("О проекте Ostrel"));
  setFixedSize(DialogUnitsRect(font, 0, 0, 170, 62).size());

  auto* iconLabel = new QLabel(this);
  // Only the corner is taken from dialog units; the label itself stays 32 by 32 pixels to match
  // the picture, whatever the font.
  const QRect iconRect = DialogUnitsRect(font, 14, 14, 0, 0);
  iconLabel->setPixmap(OstrelIcon().pixmap(32, 32));
  iconLabel->setGeometry(iconRect.x(), iconRect.y(), 32, 32);

  auto* title = new QLabel(QStringLiteral("Ostrel, v.2.0 2020г"), this);
  title->setObjectName(QStringLiteral("title"));
  title->setWordWrap(true);
  title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  title->setGeometry(DialogUnitsRect(font, 42, 10, 114, 17));

  auto* notice = new QLabel(QStringLiteral("Стенд БК - КМ"), this);
  notice->setObjectName(QStringLiteral("notice"));
  notice->setGeometry(DialogUnitsRect(font, 43, 31, 66, 8));

  auto* ok = new QPushButton(QStringLiteral("ОК"), this);
  SetControlId(ok, 1);
  ok->setDefault(true);
  ok->setGeometry(DialogUnitsRect(font, 113, 41, 50, 14));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace scooter
