// Dozor's window program: its command line (--port PATH up to twice, --start
// to listen once the window shows, --screenshot FILE to save a picture once
// both directions' frames show and quit), the application and the window.
#pragma once

namespace scooter::monitor {

// Returns the process's exit status: 0 after --help, --version or a closed
// window, 1 without a display or when the picture was not taken, 2 for an
// option it does not know.
int RunDozorWindow(int argc, char** argv, const char* description);

}  // namespace scooter::monitor
