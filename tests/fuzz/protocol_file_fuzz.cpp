// Whatever a protocol file holds, reading it never fails but with reasons,
// and a protocol it gives is one the frame code can use safely: consistent,
// every row decoded and written inside its frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/protocol_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const scooter::ProtocolFileResult r = scooter::ParseProtocolText(text, "fuzz.toml");
  if (r.protocol == nullptr) {
    if (r.errors.empty()) std::abort();  // refused without a reason
    return 0;
  }
  if (!r.errors.empty()) std::abort();
  const scooter::ProtocolDescription& d = r.protocol->Description();
  if (!scooter::IsConsistent(d)) std::abort();
  (void)scooter::DescribeProtocol(d);
  for (const scooter::Direction direction : {scooter::Direction::Request, scooter::Direction::Response}) {
    scooter::Frame frame{};
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(size + i * 37);
    (void)scooter::DecodeFields(d, direction, frame);
    (void)scooter::ChecksumHolds(d, direction, frame);
    (void)scooter::DefaultFrame(d, direction);
    for (const scooter::FieldRow& row : d.fields) {
      if (row.direction == direction) scooter::SetField(frame, d, direction, row.field, static_cast<int>(size) - 100);
    }
  }
  return 0;
}
