/*
 * Sets up the Qt application, then creates the main dialog and hands it to RunMainDialog together
 * with the numbers of the controls that the command-line options work on.
 */
#include "display_sim/ostrel_app.h"

#include "display_sim/ostrel_controls.h"
#include "display_sim/ostrel_dialog.h"
#include "version.h"
#include "widgets/qt_translation.h"

namespace scooter {

COstrelApp::COstrelApp(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Ostrel"));
  setApplicationVersion(QString::fromUtf8(kVersion));
  InstallQtTranslation(*this);
}

int COstrelApp::Run(const WindowOptions& options) {
  COstrelDlg dialog;
  // Done before RunMainDialog gets the options, so a start asked for there finds the port already
  // chosen.
  if (!options.port.isEmpty()) dialog.UsePort(options.port);
  // The simulate box; the raw and decoded response lines and the request line.
  using enum OstrelControl;
  return RunMainDialog(dialog, options,
                       {LinkRole::Display,
                        ControlNumber(Simulate),
                        {ControlNumber(RawResponse), ControlNumber(DecodedResponse), ControlNumber(Request)}});
}

}  // namespace scooter
