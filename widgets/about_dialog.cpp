#include "widgets/about_dialog.h"

#include <QLabel>
#include <QPushButton>

#include <algorithm>

#include "widgets/control_id.h"
#include "widgets/dialog_units.h"
#include "version.h"

namespace scooter {

CAboutDlg::CAboutDlg(const AboutBox& box, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
  // The About template's 8-point face.
  QFont font = DialogFont();
  font.setPointSize(8);
  setFont(font);
  setObjectName(QStringLiteral("100"));
  setWindowTitle(box.caption);
  // The template's 170 x 62, and a line below for the licence.
  setFixedSize(DialogUnitsRect(font, 0, 0, 170, 72).size());

  auto* ok = new QPushButton(QStringLiteral("ОК"), this);
  SetControlId(ok, 1);
  ok->setGeometry(DialogUnitsRect(font, 113, 41, 50, 14));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* icon = new QLabel(this);
  const QRect iconRect = DialogUnitsRect(font, 14, 14, 20, 20);
  icon->setGeometry(iconRect);
  icon->setPixmap(box.icon.pixmap(std::min(iconRect.width(), iconRect.height())));

  auto place = [&font](const QRect& r) { return DialogUnitsRect(font, r.x(), r.y(), r.width(), r.height()); };
  auto* title = new QLabel(box.title, this);
  title->setObjectName(QStringLiteral("title"));
  title->setWordWrap(true);
  title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  title->setGeometry(place(box.titleRect));
  auto* notice = new QLabel(box.notice, this);
  notice->setObjectName(QStringLiteral("notice"));
  notice->setGeometry(place(box.noticeRect));
  // The title is the program's own text; the build's version stands beside
  // it, on the OK button's line, from the one version the build has.
  auto* version = new QLabel(QStringLiteral("версия %1").arg(QString::fromUtf8(kVersion)), this);
  version->setObjectName(QStringLiteral("version"));
  version->setGeometry(place(QRect(box.titleRect.x(), 44, 66, 8)));
  auto* licence = new QLabel(QString::fromUtf8(kLicenceText), this);
  licence->setObjectName(QStringLiteral("licence"));
  licence->setGeometry(place(QRect(14, 60, 149, 8)));
}

}  // namespace scooter
