#include "display_sim/ostrel_app.h"

#include "display_sim/ostrel_dialog.h"
#include "serial/version.h"

namespace scooter {

COstrelApp::COstrelApp(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Ostrel"));
  setApplicationVersion(QString::fromUtf8(kVersion));
}

int COstrelApp::Run(const WindowOptions& options) {
  COstrelDlg dialog;
  if (!options.port.isEmpty()) {
    dialog.Logic().SetPortOverride(options.port.toStdString());
    dialog.LoadData();
  }
  return RunMainDialog(dialog, options.screenshot);
}

}  // namespace scooter
