// Any command line to the windows' parser (before any QApplication): no
// fault, an exit status of 0, 1 or 2 or options that hold together. Its
// texts go to the standard streams, which the fuzzer closes (-close_fd_mask).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_input.h"
#include "widgets/window_main.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  scooter::fuzz::Arguments args("zentor2", data, size);
  const scooter::WindowProgram program{"zentor2", "Zentor2", "a program under the fuzzer"};
  scooter::WindowOptions options;
  const std::optional<int> status = scooter::ParseWindowCommandLine(args.argc(), args.argv(), program, options);
  if (status) {
    if (*status < 0 || *status > 2) std::abort();
    return 0;
  }
  if (options.plot.size() > 4) std::abort();
  return 0;
}
