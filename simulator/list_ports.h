// `--list-ports`, the same in both programs: one JSON line per serial device
// in COM order, with no window and no display, for scripts and for finding
// which adapter is which:
//
//   {"com":1,"path":"/dev/ttyUSB0","by_id":"/dev/serial/by-id/usb-FTDI_...","identity":"FTDI ..."}
//
// "com" is null for a device past the last COM number, "by_id" when the
// device has no stable name. Built-in ports the kernel has no UART for are
// not listed. With no device, standard error says so.
#pragma once

#include <cstdio>
#include <string>

#include "serial/port_identity.h"

namespace scooter {

// True when argv asks for the list.
bool ListPortsRequested(int argc, char** argv);

// The line for one device, without its newline.
std::string PortListLine(const ListedPort& port);

// Prints the list on `out`; with no device at all, `out` stays empty and
// `err` says so. Returns the exit status: 0 done (none found too), 1 when
// `out` cannot be written, 2 when other arguments came with --list-ports.
int RunListPorts(const char* program, int argc, char** argv, std::FILE* out = stdout, const DeviceRoots& roots = {},
                 std::FILE* err = stderr);

}  // namespace scooter
