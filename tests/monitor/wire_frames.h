// Frames as the programs send them, for the tests and the feeder that play
// the wires of a line: each carries a number the test reads back.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/frame.h"

namespace scooter::testing {

using WireBytes = std::vector<std::uint8_t>;

enum class Kind { HaltenRequest, HaltenResponse, QsS4Request, QsS4Response };

// One wire's frames, from the worked example frame of its kind on.
class Wire {
 public:
  explicit Wire(Kind kind);
  // The next frame on the wire (counter, mask and checksum by the sender's
  // own step), carrying `id`: Halten RS in P8 or the power byte (0..255),
  // QS-S4 in the throttle or the speed period (0..65535).
  WireBytes Next(unsigned id);

 private:
  Kind kind_;
  Frame tx_{};
};

}  // namespace scooter::testing
