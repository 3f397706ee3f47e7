// Whatever a protocol file holds, reading it never fails but with reasons,
// and a protocol it gives is one the frame code can use safely: consistent,
// every row decoded and written inside its frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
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
  // The windows' default texts, from controls at odd values: each as many
  // tokens as its compose text has.
  const int v = static_cast<int>(size) - 100;
  const auto request = scooter::ComposeRequestText(d, {.gearCode = static_cast<std::uint8_t>(size),
                                                       .zeroStart = v,
                                                       .cruise = v,
                                                       .softStart = v,
                                                       .ebsLevel = v,
                                                       .maxSpeed = v,
                                                       .maxPower = v,
                                                       .throttle = v * 1000});
  const auto response =
      scooter::ComposeResponseText(d, {.brake = v, .errE06 = v, .errE11 = v, .speedPosition = v * 10, .power = v});
  const auto tokens = [](const std::string& text) { return (text.size() + 1) / 3; };
  if (!d.composeRequest.text.empty() && (!request || tokens(*request) != d.composeRequest.text.size())) std::abort();
  if (!d.composeResponse.text.empty() && (!response || tokens(*response) != d.composeResponse.text.size()))
    std::abort();
  return 0;
}
