// Any bytes heard by a tap, through Recognise: no fault, and counts that
// hold together (good frames cover no more bytes than were heard, a run is
// made of good frames, a recognised line had a run long enough).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "link/line_detect.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace scooter;
  const LineRecognition r = Recognise(std::span<const std::uint8_t>(data, size));
  if (r.bytes != size || r.covered > r.bytes) std::abort();
  if (r.goodChecksums + r.badChecksums != r.frames) std::abort();
  if (r.protocol == nullptr && (r.frames != 0 || r.recognised)) std::abort();
  if (r.run > r.goodChecksums) std::abort();
  if (r.recognised && r.run < kMinGoodFrames) std::abort();
  return 0;
}
