// The ladder of rates that the baud-rate dialog steps along.
#pragma once

#include <array>
#include <cstdint>

namespace scooter {

inline constexpr std::array<std::int32_t, 8> kBaudLadder = {600, 1200, 2400, 4800, 9600, 19200, 38400, 115200};

// One rung up (up arrow) or down (down arrow) from `value`; a value between
// two rungs snaps to the rung above (up) or below (down).
std::int32_t BaudStepUp(std::int32_t value);
std::int32_t BaudStepDown(std::int32_t value);

}  // namespace scooter
