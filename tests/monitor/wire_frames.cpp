/*
 * Turns a plain number into sendable bytes. The constructor loads a worked example of the chosen
 * kind into tx_; Next writes the number into it and runs the sender's own step, which fills the
 * buffer that is returned. tx_ lives on between calls, so what that step changes in it is where
 * the next frame starts.
 */
#include "wire_frames.h"

#include "protocol/frame_bytes.h"
#include "protocol/frames.h"
#include "protocol/halten.h"
#include "protocol/protocol_description.h"
#include "protocol/qs_s4.h"
#include "protocol/worked_frames.h"

namespace scooter::testing {

Wire::Wire(Kind kind) : kind_(kind) {
  switch (kind) {
    case Kind::HaltenRequest: tx_ = FrameOf(kHaltenRequest); break;
    case Kind::HaltenResponse: tx_ = FrameOf(kHaltenResponsePlain); break;
    case Kind::QsS4Request: tx_ = FrameOf(kQsS4Request); break;
    case Kind::QsS4Response: tx_ = FrameOf(kQsS4Response); break;
  }
}

WireBytes Wire::Next(unsigned id) {
  const bool request = kind_ == Kind::HaltenRequest || kind_ == Kind::QsS4Request;
  const bool halten = kind_ == Kind::HaltenRequest || kind_ == Kind::HaltenResponse;
  switch (kind_) {
    // The cast keeps the low eight bits, so 256 would go out as 0.
    case Kind::HaltenRequest: tx_[halten_request::kLimitP8] = static_cast<std::uint8_t>(id); break;
    case Kind::HaltenResponse: tx_[halten_response::kPower] = static_cast<std::uint8_t>(id); break;
    case Kind::QsS4Request:
      // High byte first: 300 is 0x012C and goes out as 01 2C.
      tx_[qs_s4_request::kThrottleHigh] = static_cast<std::uint8_t>(id >> 8);
      tx_[qs_s4_request::kThrottleHigh + 1] = static_cast<std::uint8_t>(id);
      break;
    case Kind::QsS4Response:
      tx_[qs_s4_response::kSpeedPeriodHigh] = static_cast<std::uint8_t>(id >> 8);
      tx_[qs_s4_response::kSpeedPeriodHigh + 1] = static_cast<std::uint8_t>(id);
      break;
  }
  Frame wire{};
  const std::size_t n = PrepareNextFrame(request ? LinkRole::Display : LinkRole::Controller,
                                         halten ? kHaltenRsKind : kQsS4Kind, tx_, wire, 0x05);
  // Frame is a fixed-size buffer; only the n bytes the step reports belong on the wire.
  return WireBytes(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace scooter::testing
