#ifndef BENCH_TOOLS_NO_WINDOW
#include "controller_sim/zentor2_app.h"
#endif
#include <cstdio>

#include "controller_sim/zentor2_headless.h"
#include "link/whole_file.h"
#include "simulator/decode_file.h"
#include "simulator/list_ports.h"

int main(int argc, char** argv) {
  scooter::IgnoreFileSizeSignal();
  // The list of ports, the decoding of a capture file and the headless mode
  // need no QApplication: they run before one is made.
  if (scooter::ListPortsRequested(argc, argv)) return scooter::RunListPorts("zentor2", argc, argv);
  if (scooter::DecodeRequested(argc, argv)) return scooter::RunDecode("zentor2", argc, argv);
  if (scooter::headless::Requested(argc, argv)) return scooter::RunZentor2Headless(argc, argv);
#ifdef BENCH_TOOLS_NO_WINDOW
  // Built without Qt (the Windows cross build): the window is not there.
  std::fprintf(stderr, "zentor2: this build has no window; use --headless, --decode or --list-ports\n");
  return 1;
#else
  scooter::WindowOptions options;
  const scooter::WindowProgram program{"zentor2", "Zentor2", "Zentor2: controller simulator for a scooter display"};
  if (const auto status = scooter::ParseWindowCommandLine(argc, argv, program, options)) return *status;
  scooter::CZentor2App app(argc, argv);
  return app.Run(options);
#endif
}
