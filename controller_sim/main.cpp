#ifdef BENCH_TOOLS_NO_WINDOW
#include "simulator/no_window.h"
#else
#include "controller_sim/zentor2_app.h"
#endif

#include "controller_sim/zentor2_headless.h"
#include "link/whole_file.h"
#include "protocol/protocol_folders.h"
#include "serial/standard_streams.h"
#include "simulator/decode_file.h"
#include "simulator/list_ports.h"
#include "simulator/utf8_arguments.h"

namespace {
constexpr const char* kDescription = "Zentor2: controller simulator for a scooter display";
}  // namespace

int main(int argc, char** argv) {
  scooter::OpenStandardStreams();  // before anything is opened: no device or log as 0, 1 or 2
  // The arguments in UTF-8 from here on, also on Windows; it outlives the
  // QApplication below, which keeps argv.
  const scooter::Utf8Arguments utf8(argc, argv);
  scooter::IgnoreFileSizeSignal();
  // Protocol files before anything looks a protocol up: every mode and the
  // window see the same registry.
  if (const auto status = scooter::SetUpProtocols(argc, argv)) return *status;
  // The list of ports, the decoding of a capture file and the headless mode
  // need no QApplication: they run before one is made.
  if (scooter::ListPortsRequested(argc, argv)) return scooter::RunListPorts("zentor2", argc, argv);
  if (scooter::DecodeRequested(argc, argv)) return scooter::RunDecode("zentor2", argc, argv);
  if (scooter::headless::Requested(argc, argv)) return scooter::RunZentor2Headless(argc, argv);
#ifdef BENCH_TOOLS_NO_WINDOW
  // Built without Qt (the Windows cross build): no window, but --help and
  // --version answer as the window's command line does.
  return scooter::RunWithoutWindow({"zentor2", "Zentor2", kDescription}, argc, argv);
#else
  scooter::WindowOptions options;
  const scooter::WindowProgram program{"zentor2", "Zentor2", kDescription};
  if (const auto status = scooter::ParseWindowCommandLine(argc, argv, program, options)) return *status;
  scooter::CZentor2App app(argc, argv);
  return app.Run(options);
#endif
}
