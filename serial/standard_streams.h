// Descriptors 0, 1 and 2 open before anything else is. A program started
// with any of them closed (a daemon's careless parent, `prog >&-`) would
// otherwise get its serial device or its log as descriptor 1 or 2, and then
// print its output, or a library its warnings, onto the line or into the
// log. Called first thing in main, before any file or device is opened.
#pragma once

namespace scooter {

// Opens /dev/null on each of 0, 1 and 2 that is closed (0 for reading, the
// others for writing). Where even that fails the process ends with status 1
// at once: it could not run without writing where it must not. Nothing to
// do on Windows, whose C runtime gives a program without standard handles
// descriptors that lead nowhere.
void OpenStandardStreams();

}  // namespace scooter
