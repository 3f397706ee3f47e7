// The window's side of both programs' command line: --port PATH (any device,
// a pty too, instead of the COM mapping) and --screenshot FILE (save a
// picture of the window and quit). --headless and --list-ports are only
// listed for --help: main runs them before any QApplication exists.
#pragma once

#include <QDialog>
#include <QString>

#include <optional>

namespace scooter {

struct WindowOptions {
  QString port;        // empty: the COM number decides
  QString screenshot;  // empty: run the window as usual
};

struct WindowProgram {
  const char* command;      // "zentor2"
  const char* name;         // "Zentor2"
  const char* description;  // one line for --help
};

// Reads the window's command line before anything needs a display. Returns
// the exit status when the run ends here: 0 after --help or --version, 2 for
// an option it does not know, 1 when there is no display to show a window
// on; otherwise fills `options` and returns nullopt.
std::optional<int> ParseWindowCommandLine(int argc, char** argv, const WindowProgram& program,
                                          WindowOptions& options);

// Runs `dialog` modally; with a screenshot file, saves the picture once the
// window is shown and ends. SIGINT, SIGTERM, SIGHUP and SIGQUIT close the
// window (and any dialog over it) as its close button would. Returns the
// process's exit code.
int RunMainDialog(QDialog& dialog, const QString& screenshot);

}  // namespace scooter
