// A lost device noticed while the port is idle. A read finds a device gone
// at once, but with no read running nothing would touch the port until the
// next command, and an unplugged adapter would still show as connected.
#pragma once

#include <chrono>
#include <functional>

class QWidget;

namespace scooter {

inline constexpr std::chrono::milliseconds kPortWatchInterval{500};

// Every kPortWatchInterval while `window` lives, on its thread, asks `gone`
// (which must not block) whether the open port's device went away, and
// when it did, calls `lost` to close the link and show it.
void WatchPort(QWidget* window, std::function<bool()> gone, std::function<void()> lost);

}  // namespace scooter
