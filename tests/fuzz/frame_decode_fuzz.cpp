// Any bytes off the wire decode, unmask and format without fault, and the
// senders' finalisation keeps every frame's XOR at zero.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/frames.h"
#include "protocol/halten.h"
#include "protocol/hex_text.h"
#include "protocol/protocol_description.h"
#include "protocol/qs_s4.h"

using namespace scooter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Frame frame{};
  // Shorter input leaves the rest of the frame zero; longer input is cut to the frame's size, and
  // the byte after it becomes the gear.
  std::copy_n(data, std::min(size, frame.size()), frame.begin());
  const std::uint8_t gear = size > frame.size() ? data[frame.size()] : 0;

  (void)DecodeHaltenRequest(frame);
  (void)DecodeQsS4Request(frame);
  (void)DecodeQsS4Response(frame);
  // Unmasking changes its argument in place, so it works on a copy and the loop below still starts
  // from the raw input.
  Frame rx = frame;
  UnmaskResponse(rx);
  (void)DecodeHaltenResponse(rx);
  if (FormatHex(frame).size() != 3 * frame.size()) std::abort();

  for (LinkRole role : {LinkRole::Controller, LinkRole::Display}) {
    for (ProtocolKind p : {kHaltenRsKind, kQsS4Kind}) {
      Frame tx = frame;
      Frame wire{};
      const std::size_t n = PrepareNextFrame(role, p, tx, wire, gear);
      // Checked before the span is built, since a larger n would make it read past wire.
      if (n == 0 || n > wire.size()) std::abort();
      // A last byte equal to the XOR of those before it brings the whole to zero, as in 01 ^ 02 ^
      // 03.
      if (XorChecksum(std::span(wire.data(), n)) != 0) std::abort();
    }
  }
  return 0;
}
