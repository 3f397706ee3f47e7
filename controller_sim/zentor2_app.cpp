/*
 * Creates the Qt application for the controller simulator, with its name, version, translation and
 * icon, and runs the one dialog through the shared window runner.
 */
#include "controller_sim/zentor2_app.h"

#include "controller_sim/zentor2_controls.h"
#include "controller_sim/zentor2_dialog.h"
#include "version.h"
#include "widgets/qt_translation.h"
#include "widgets/program_icon.h"

namespace scooter {

CZentor2App::CZentor2App(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Zentor2"));
  setApplicationVersion(QString::fromUtf8(kVersion));
  InstallQtTranslation(*this);
  setWindowIcon(ProgramIcon(QStringLiteral("zentor2")));
}

int CZentor2App::Run(const WindowOptions& options) {
  // The port goes in at construction; an empty one leaves the device to the COM number.
  CZentor2Dlg dialog(options.port);
  // The simulate box; the request lines and the response line.
  using enum ZentorControl;
  return RunMainDialog(dialog, options,
                       {LinkRole::Controller,
                        ControlNumber(Simulate),
                        {ControlNumber(Request), ControlNumber(PreviousRequest), ControlNumber(Response)}});
}

}  // namespace scooter
