#include "simulator/no_window.h"

#include <algorithm>
#include <iterator>

#include "protocol/protocol_folders.h"
#include "simulator/headless.h"
#include "version.h"

namespace scooter {
namespace {

// The spellings the window's command line takes (Qt's, "-?" on Windows too).
#ifdef _WIN32
constexpr std::string_view kHelpNames[] = {"--help", "-h", "-?"};
constexpr std::string_view kHelpLeft = "-?, -h, --help";
#else
constexpr std::string_view kHelpNames[] = {"--help", "-h"};
constexpr std::string_view kHelpLeft = "-h, --help";
#endif
constexpr std::string_view kVersionNames[] = {"--version", "-v"};

template <std::size_t N>
bool Given(const std::string_view (&names)[N], int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // The whole argument has to match, so joined short options such as "-hv" are not recognised.
    if (std::find(std::begin(names), std::end(names), std::string_view(argv[i])) != std::end(names)) return true;
  }
  return false;
}

}  // namespace

std::string NoWindowHelp(const NoWindowProgram& program) {
  const std::string command(program.command);
  std::string text = "Usage: " + command + " --headless --port PATH [OPTION]...\n       " + command +
                     " --decode FILE\n       " + command + " --list-ports\n" + std::string(program.description) +
                     "\nThis build has no window.\n\nOptions:\n";
  auto line = [&text](std::string_view left, const std::string& help) {
    std::string row = "  " + std::string(left);
    row.resize(std::max<std::size_t>(row.size() + 1, 20), ' ');
    text += row + help + "\n";
  };
  line("--headless", "Run without a window (" + command + " --headless --help lists its options).");
  line("--decode FILE",
       "Print the frames of a capture file (bk... or km..., of either program) as JSON lines, and quit.");
  line("--list-ports", "Print the serial devices in COM order, one JSON line each, and quit.");
  line("--protocols DIR", std::string(kProtocolsOptionHelp));
  line("--check-protocol FILE", std::string(kCheckProtocolOptionHelp));
  line(kHelpLeft, "Displays help on commandline options.");
  line("-v, --version", "Displays version information.");
  return text;
}

int RunWithoutWindow(const NoWindowProgram& program, int argc, char** argv, std::FILE* out, std::FILE* err) {
  const std::string command(program.command);
  std::string answer;
  // Help is looked for first, so "-v -h" prints the help. Other arguments beside either option are
  // ignored.
  if (Given(kHelpNames, argc, argv)) {
    answer = NoWindowHelp(program);
  } else if (Given(kVersionNames, argc, argv)) {
    answer = VersionLine(program.name) + "\n";
  } else {
    std::fprintf(err, "%s: this build has no window; use --headless, --decode or --list-ports\n", command.c_str());
    return 1;
  }
  const bool written = std::fputs(answer.c_str(), out) != EOF;
  return written && std::fflush(out) == 0 ? headless::kExitOk : headless::kExitOutputLost;
}

}  // namespace scooter
