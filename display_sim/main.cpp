#include "display_sim/ostrel_app.h"
#include "display_sim/ostrel_headless.h"
#include "link/whole_file.h"
#include "simulator/list_ports.h"

int main(int argc, char** argv) {
  scooter::IgnoreFileSizeSignal();
  // The list of ports and the headless mode need no QApplication: they run
  // before one is made.
  if (scooter::ListPortsRequested(argc, argv)) return scooter::RunListPorts("ostrel", argc, argv);
  if (scooter::headless::Requested(argc, argv)) return scooter::RunOstrelHeadless(argc, argv);
  scooter::WindowOptions options;
  const scooter::WindowProgram program{"ostrel", "Ostrel", "Ostrel: display simulator for a scooter controller"};
  if (const auto status = scooter::ParseWindowCommandLine(argc, argv, program, options)) return *status;
  scooter::COstrelApp app(argc, argv);
  return app.Run(options);
}
