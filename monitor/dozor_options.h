// Dozor's command line: the options, checked, and the usage text made from
// the same table.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace scooter::monitor {

// At most two taps: one on each wire of the line.
inline constexpr std::size_t kMaxTaps = 2;

struct Options {
  std::vector<std::string> ports;  // one tap per --port, in the order given
  std::optional<double> seconds;
  std::optional<std::string> logPath;
  bool detect = false;
  bool reconnect = false;  // a tap whose port goes away waits for it (TapPlan::reconnect)
  bool help = false;
  bool version = false;
};

// Parses argv (argv[0] is the program). On a bad argument returns nullopt
// with `error` set.
std::optional<Options> ParseOptions(int argc, char** argv, std::string& error);

std::string Usage();

}  // namespace scooter::monitor
