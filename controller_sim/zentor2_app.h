// CZentor2App: the controller simulator's application object. It shows the
// main window until the user ends it.
//
// Command line:
//   --port PATH        open PATH (any serial device or pseudo-terminal)
//                      instead of the device the COM number stands for
//   --start PROTOCOL   connect and start the continuous read with the
//                      simulate box ticked (halten or qs-s4)
//   --screenshot FILE  show the window, save a picture of it to FILE, quit
//                      (with --start, once every hex line shows a frame)
#pragma once

#include <QApplication>

#include "serial/ui/window_main.h"

namespace scooter {

class CZentor2App : public QApplication {
 public:
  CZentor2App(int& argc, char** argv);
  // Runs the main window; the process's exit code.
  int Run(const WindowOptions& options);
};

}  // namespace scooter
