// CAboutDlg: the About box both programs show (icon, title with version, a
// line of notice, the build's version, "ОК", the licence); each program
// gives its own texts and places.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QRect>
#include <QString>

namespace scooter {

// Every program of the project is under this licence.
inline constexpr const char* kLicenceText = "Лицензия: GNU GPL версии 3 или новее";

struct AboutBox {
  QString caption;  // "О проекте ..."
  QString title;    // name and version
  QString notice;
  QRect titleRect;   // dialog units
  QRect noticeRect;  // dialog units
  QIcon icon;
};

class CAboutDlg : public QDialog {
 public:
  CAboutDlg(const AboutBox& box, QWidget* parent = nullptr);
};

}  // namespace scooter
