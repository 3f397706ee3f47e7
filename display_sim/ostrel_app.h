// COstrelApp: the display simulator's application object. It shows the main
// window modally and ends when the window closes.
//
// Command line (the Windows program had none; on Linux "COM n" does not
// always name the device wanted):
//   --port PATH        open PATH (any serial device, also a pseudo-terminal)
//                      instead of the device that the COM number stands for
//   --start PROTOCOL   connect and start the continuous read with the
//                      simulate box ticked (halten or qs-s4)
//   --screenshot FILE  show the window, save a picture of it to FILE, quit
//                      (with --start, once every hex line shows a frame)
#pragma once

#include <QApplication>

#include "serial/ui/window_main.h"

namespace scooter {

class COstrelApp : public QApplication {
 public:
  COstrelApp(int& argc, char** argv);
  // Runs the main window; the process's exit code.
  int Run(const WindowOptions& options);
};

}  // namespace scooter
