#include "serial/baud_ladder.h"

#include <algorithm>

namespace scooter {

std::int32_t BaudStepUp(std::int32_t value) {
  // Values at or beyond the last rung but one go to the top: 38400 and above
  // step to 115200 (there is no 57600 on the ladder).
  if (value >= 38400) return 115200;
  const auto next = std::upper_bound(kBaudLadder.begin(), kBaudLadder.end(), value);
  return *next;
}

std::int32_t BaudStepDown(std::int32_t value) {
  if (value <= 1200) return 600;
  if (value > 38400) return 38400;
  // The highest rung strictly below `value`.
  const auto at = std::lower_bound(kBaudLadder.begin(), kBaudLadder.end(), value);
  return *(at - 1);
}

}  // namespace scooter
