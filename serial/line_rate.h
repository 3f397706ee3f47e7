// Line rates by number. termios names a rate only through a speed code
// (B9600 ...), and there is none for 14400, 28800, 56000, 128000 or
// 256000, which many USB adapters run at. Linux takes any rate as a number
// through termios2 (BOTHER); the driver then refuses what it cannot run, or
// runs the nearest rate it can and says which when the rate is read back.
//
// These calls live in a file of their own: <asm/termbits.h>, which defines
// termios2, defines its own struct termios too and cannot share a
// translation unit with <termios.h>.
#pragma once

namespace scooter {

// Sets the input and output rate of the open tty `fd`, leaving every other
// setting alone. Returns 0, or the errno of the refusal.
int SetLineRate(int fd, unsigned baud);

// The output rate in force on the open tty `fd`, by number whichever way
// it was set; 0 when it cannot be read.
unsigned LineRate(int fd);

}  // namespace scooter
