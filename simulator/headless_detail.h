// What the files of the headless mode share among themselves: the clock and
// the JSON type of its events, a run's deadline, and the reason a --log FILE is refused. The
// programs include simulator/headless.h; nothing here is for them (Dozor's
// runner, monitor/dozor_run.cpp, shares the JSON type and LogRefusal).
//
//   headless_options.cpp  the option tables, Parse, Usage, LogRefusal
//   stop_signals.h/.cpp   the stop signals and the stop flag
//   headless_output.h/.cpp  the output thread and the JSON Lines on it
//   headless.cpp          the runner: Run and one run's events
#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

namespace scooter::headless::detail {

// The run's clock: steady, so that "t" and --seconds never jump.
using Clock = std::chrono::steady_clock;
// Keys stay in the order they are set: "event", "t", then the event's own.
using Json = nlohmann::ordered_json;

// `seconds` after `start`, or the clock's last moment when that is beyond
// what it holds (some 292 years of nanoseconds). The second to spare covers
// the rounding of a double that large.
inline Clock::time_point Deadline(Clock::time_point start, double seconds) {
  const std::chrono::duration<double> most = Clock::time_point::max() - start;
  if (seconds >= most.count() - 1.0) return Clock::time_point::max();
  return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Why --log FILE cannot be created (`error` from the create-new open): a
// link in its place, even one that leads nowhere, is refused as a link.
std::string LogRefusal(const std::string& path, int error);

}  // namespace scooter::headless::detail
