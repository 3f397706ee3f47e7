// What the files of the headless mode share among themselves: the clock and
// the JSON type of its events, and the reason a --log FILE is refused. The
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

// Why --log FILE cannot be created (`error` from the create-new open): a
// link in its place, even one that leads nowhere, is refused as a link.
std::string LogRefusal(const std::string& path, int error);

}  // namespace scooter::headless::detail
