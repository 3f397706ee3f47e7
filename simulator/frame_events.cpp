#include "simulator/frame_events.h"

namespace scooter {

nlohmann::ordered_json FrameEvent(const FrameLogEntry& entry, std::int64_t runStartMs) {
  nlohmann::ordered_json event;
  event["event"] = "frame";
  event["time"] = IsoTime(entry.timeMs);
  event["t"] = static_cast<double>(entry.timeMs - runStartMs) / 1000.0;
  event["dir"] = entry.direction == FrameDirection::Rx ? "rx" : "tx";
  event["protocol"] = ProtocolName(entry.protocol);
  event["hex"] = FrameHex(entry);
  switch (entry.checksum) {
    case ChecksumVerdict::None: event["checksum_ok"] = nullptr; break;
    case ChecksumVerdict::Ok: event["checksum_ok"] = true; break;
    case ChecksumVerdict::Bad: event["checksum_ok"] = false; break;
  }
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  for (const auto& [name, value] : DecodeFrameFields(entry)) fields[std::string(name)] = value;
  event["fields"] = std::move(fields);
  if (std::string unmasked = UnmaskedHex(entry); !unmasked.empty()) event["unmasked"] = unmasked;
  return event;
}

std::string FrameEventLine(const FrameLogEntry& entry, std::int64_t runStartMs) {
  return FrameEvent(entry, runStartMs).dump() + "\n";
}

}  // namespace scooter
