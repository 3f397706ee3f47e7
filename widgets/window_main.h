// The window's side of both programs' command line: --port PATH (any device,
// a pty too, instead of the COM mapping), --start PROTOCOL (connect and
// start the continuous read with the simulate box ticked, as a user would)
// and --screenshot FILE (save a picture of the window and quit; with
// --start, once every hex line shows a frame), --log-window (open the frame
// log window too; a picture is then of it), --field-panel (the same for
// "Поля кадра"), --plot FIELDS (the log window on
// its plot of those fields; a picture waits for a minute of frames).
// --headless and --list-ports
// are only listed for --help: main runs them before any QApplication exists.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QCommandLineParser;

#include "protocol/frame.h"
#include "protocol/protocol_registry.h"

namespace scooter {

struct WindowOptions {
  QString port;                             // empty: the COM number decides
  QString screenshot;                       // empty: run the window as usual
  ProtocolKind start = ProtocolKind::None;  // the protocol to start reading under
  bool logWindow = false;                   // open "Журнал обмена" with the window
  bool fieldPanel = false;                  // open "Поля кадра" with the window (--field-panel)
  std::vector<Field> plot;                  // plot these in it (implies logWindow)
  std::optional<QPoint> position;           // the window's top left corner; none: centred
};

struct WindowProgram {
  const char* command;      // "zentor2"
  const char* name;         // "Zentor2"
  const char* description;  // one line for --help
};

// Reads the window's command line before anything needs a display. Returns
// the exit status when the run ends here: 0 after --help or --version, 2 for
// an option it does not know or a --start that names no protocol read
// continuously, 1 when there is no display to show a window on; otherwise
// fills `options` and returns nullopt.
// Lists --protocols and --check-protocol in a window's --help.
void AddProtocolOptionsHelp(QCommandLineParser& parser);

std::optional<int> ParseWindowCommandLine(int argc, char** argv, const WindowProgram& program, WindowOptions& options);

// What --start presses beyond the controls both windows share (protocol
// box, Connect, continuous read), and the hex lines that a picture of the
// read waits for; the role picks the protocol box's items.
struct StartControls {
  LinkRole role = LinkRole::Controller;
  int simulateBox = 0;
  std::vector<int> hexLines;
};

// Runs `dialog` modally, started as the options say; with a screenshot file,
// saves the picture and ends. SIGINT, SIGTERM, SIGHUP and SIGQUIT close the
// window (and any dialog over it) as its close button would. Returns the
// process's exit code. `ready`, for a window started otherwise than by
// --start, says when it is ready for its picture (empty: at once, or as
// --start's hex lines say).
int RunMainDialog(QDialog& dialog, const WindowOptions& options, const StartControls& start = {},
                  const std::function<bool()>& ready = {});

}  // namespace scooter
