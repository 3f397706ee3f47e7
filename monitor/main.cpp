// Dozor: listens to the line between a display and a controller. Without
// --headless it opens its window (monitor/dozor_window.h); --decode reads a
// file back, --headless listens without a window. A build without Qt has
// the modes without a window only.
#ifdef BENCH_TOOLS_NO_WINDOW
#include "simulator/no_window.h"
#else
#include "monitor/dozor_app.h"
#endif

#include "link/whole_file.h"
#include "protocol/protocol_folders.h"
#include "serial/standard_streams.h"
#include "monitor/dozor_decode.h"
#include "monitor/dozor_run.h"
#include "simulator/decode_file.h"
#include "simulator/headless.h"
#include "simulator/list_ports.h"
#include "simulator/utf8_arguments.h"

namespace {
constexpr const char* kDescription = "Dozor: listens to the line between a scooter display and its controller";
}  // namespace

int main(int argc, char** argv) {
  scooter::OpenStandardStreams();  // before anything is opened: no device or log as 0, 1 or 2
  const scooter::Utf8Arguments utf8(argc, argv);  // UTF-8 arguments, also on Windows
  scooter::IgnoreFileSizeSignal();
  // Protocol files before anything looks a protocol up: every mode and the
  // window see the same registry.
  if (const auto status = scooter::SetUpProtocols(argc, argv)) return *status;
  if (scooter::ListPortsRequested(argc, argv)) return scooter::RunListPorts("dozor", argc, argv);
  if (scooter::DecodeRequested(argc, argv))
    return scooter::RunDecode("dozor", argc, argv, stdout, scooter::monitor::DecodeDozorFile);
  if (scooter::headless::Requested(argc, argv)) return scooter::monitor::RunHeadless(argc, argv);
#ifdef BENCH_TOOLS_NO_WINDOW
  return scooter::RunWithoutWindow({"dozor", "Dozor", kDescription}, argc, argv);
#else
  return scooter::monitor::RunDozorWindow(argc, argv, kDescription);
#endif
}
