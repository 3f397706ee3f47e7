// The command line of a build without a window (the Windows build made
// without Qt). main has already run --list-ports, --decode and --headless;
// what is left gets the answers the window's command line would give where
// it needs no window: --help (-h) and --version (-v) print and end with 0,
// the help naming what this build has instead of a window. Anything else is
// told there is no window and ends with 1.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace scooter {

struct NoWindowProgram {
  std::string_view command;      // "zentor2"
  std::string_view name;         // "Zentor2", as --version names it
  std::string_view description;  // one line for --help
};

std::string NoWindowHelp(const NoWindowProgram& program);

// Returns the exit status.
int RunWithoutWindow(const NoWindowProgram& program, int argc, char** argv, std::FILE* out = stdout,
                     std::FILE* err = stderr);

}  // namespace scooter
