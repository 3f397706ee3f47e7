// Dozor: listens to the line between a display and a controller. This build
// has the headless mode only; it runs with --headless.
#include <cstdio>

#include "monitor/dozor_options.h"
#include "monitor/dozor_run.h"

int main(int argc, char** argv) {
  if (!scooter::monitor::HeadlessRequested(argc, argv)) {
    std::fputs("dozor: this build has no window yet; run it with --headless (dozor --headless --help)\n", stderr);
    return scooter::monitor::kExitUsage;
  }
  return scooter::monitor::RunHeadless(argc, argv);
}
