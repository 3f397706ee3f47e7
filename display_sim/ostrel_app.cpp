#include "display_sim/ostrel_app.h"

#include "display_sim/ostrel_dialog.h"
#include "serial/ui/window_main.h"

namespace scooter {

COstrelApp::COstrelApp(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Ostrel"));
  setApplicationVersion(QStringLiteral("2.0.0.1"));
}

int COstrelApp::Run() {
  const WindowOptions options =
      ParseWindowOptions(*this, QStringLiteral("Ostrel: display simulator for a scooter controller"));
  COstrelDlg dialog;
  if (!options.port.isEmpty()) {
    dialog.Logic().SetPortOverride(options.port.toStdString());
    dialog.LoadData();
  }
  // The simulate box; the raw and decoded response lines and the request line.
  return RunMainDialog(dialog, options, {1012, {1002, 1003, 1011}});
}

}  // namespace scooter
