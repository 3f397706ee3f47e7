// CAboutDlg: the About box of Ostrel (icon, title and version, the maker's
// notice, "ОК").
#pragma once

#include <QDialog>

namespace scooter {

class CAboutDlg : public QDialog {
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

// The program's icon, drawn once (a small display face), for the window and
// the About box.
QIcon OstrelIcon();

}  // namespace scooter
