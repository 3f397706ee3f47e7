// The window's side of both programs' command line: --port PATH (any device,
// a pty too, instead of the COM mapping), --start PROTOCOL (connect and
// start the continuous read with the simulate box ticked, as a user would)
// and --screenshot FILE (save a picture of the window and quit; with
// --start, once every hex line shows a frame). --headless is only listed
// for --help: main runs the headless mode before any QApplication exists.
#pragma once

#include <QDialog>
#include <QString>
#include <vector>

class QApplication;

namespace scooter {

struct WindowOptions {
  QString port;        // empty: the COM number decides
  QString screenshot;  // empty: run the window as usual
  int start = -1;      // protocol index to start reading under, -1 for none
};

// Exits with status 2 after a message when --start names no protocol that
// reads continuously.
WindowOptions ParseWindowOptions(QApplication& app, const QString& description);

// What --start presses beyond the controls both windows share (protocol
// box, Connect, continuous read), and the hex lines that a picture of the
// read waits for.
struct StartControls {
  int simulateBox;
  std::vector<int> hexLines;
};

// Runs `dialog` modally, started as the options say; with a screenshot file,
// saves the picture and ends. Returns the process's exit code.
int RunMainDialog(QDialog& dialog, const WindowOptions& options, const StartControls& start);

}  // namespace scooter
