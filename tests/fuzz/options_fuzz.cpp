// Any command line to the headless option parsers of Zentor2 and Ostrel
// (with their controls, and --template through its check) and to Dozor's:
// parsed without fault, and what is accepted holds together. The input's
// first byte picks the parser; the rest, cut at each NUL, is argv.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "controller_sim/zentor2_headless.h"
#include "display_sim/ostrel_headless.h"
#include "fuzz_input.h"
#include "monitor/dozor_options.h"
#include "protocol/hex_text.h"

using namespace scooter;

namespace {

void CheckHeadless(const headless::Program& program, fuzz::Arguments& args) {
  std::string error;
  const auto options = headless::Parse(program, args.argc(), args.argv(), error);
  if (!options) {
    if (error.empty()) std::abort();
    return;
  }
  if (options->help || options->version) return;
  if (options->port.empty()) std::abort();
  if (options->seconds && !(*options->seconds > 0)) std::abort();
  for (const auto& [control, value] : options->controls) {
    if (control == nullptr) std::abort();
    // A switch is set with 1; a number within its control's bounds.
    if (control->valueName.empty() ? value != 1 : value < control->min || value > control->max) std::abort();
  }
  if (options->templateText) {
    // What the check let through the window's box reads the same way.
    Frame frame{};
    ParseTemplate(*options->templateText, frame.size(), frame);
  }
}

void CheckDozor(fuzz::Arguments& args) {
  std::string error;
  const auto options = monitor::ParseOptions(args.argc(), args.argv(), error);
  if (!options) {
    if (error.empty()) std::abort();
    return;
  }
  if (options->help || options->version) return;
  if (options->ports.empty() || options->ports.size() > monitor::kMaxTaps) std::abort();
  if (options->seconds && !(*options->seconds > 0)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fuzz::Arguments args("program", data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: CheckHeadless(kZentor2Headless, args); break;
    case 1: CheckHeadless(kOstrelHeadless, args); break;
    default: CheckDozor(args); break;
  }
  return 0;
}
