// Dozor: listens to the line between a display and a controller. This build
// has the headless mode only: it runs with --headless; --version and --help
// answer without it, as the windowed programs' do.
#include <cstdio>
#include <string_view>

#include "link/whole_file.h"
#include "monitor/dozor_options.h"
#include "monitor/dozor_run.h"
#include "simulator/headless.h"
#include "simulator/utf8_arguments.h"

int main(int argc, char** argv) {
  const scooter::Utf8Arguments utf8(argc, argv);  // UTF-8 arguments, also on Windows
  scooter::IgnoreFileSizeSignal();
  bool answers = false;  // --version or --help, which need no window
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    answers = answers || arg == "--version" || arg == "--help" || arg == "-h";
  }
  if (!answers && !scooter::headless::Requested(argc, argv)) {
    std::fputs("dozor: this build has no window yet; run it with --headless (dozor --headless --help)\n", stderr);
    return scooter::monitor::kExitUsage;
  }
  return scooter::monitor::RunHeadless(argc, argv);
}
