// The window's side of both programs' command line: --port PATH (any device,
// a pty too, instead of the COM mapping) and --screenshot FILE (save a
// picture of the window and quit). --headless is only listed for --help:
// main runs the headless mode before any QApplication exists.
#pragma once

#include <QDialog>
#include <QString>

class QApplication;

namespace scooter {

struct WindowOptions {
  QString port;        // empty: the COM number decides
  QString screenshot;  // empty: run the window as usual
};

WindowOptions ParseWindowOptions(QApplication& app, const QString& description);

// Runs `dialog` modally; with a screenshot file, saves the picture once the
// window is shown and ends. SIGINT, SIGTERM, SIGHUP and SIGQUIT close the
// window (and any dialog over it) as its close button would. Returns the
// process's exit code.
int RunMainDialog(QDialog& dialog, const QString& screenshot);

}  // namespace scooter
