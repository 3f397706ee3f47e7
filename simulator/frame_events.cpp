#include "simulator/frame_events.h"

#include "protocol/protocol_description.h"

namespace scooter {

namespace {

// The frame event with `where` (when, or where in a file, the frame was) in
// its place after "event".
nlohmann::ordered_json FrameEventAt(const FrameLogEntry& entry, const nlohmann::ordered_json& where) {
  nlohmann::ordered_json event;
  event["event"] = "frame";
  for (const auto& [key, value] : where.items()) event[key] = value;
  event["dir"] = entry.direction == FrameDirection::Rx ? "rx" : "tx";
  event["protocol"] = ProtocolName(entry.protocol);
  event["hex"] = FrameHex(entry);
  switch (entry.checksum) {
    case ChecksumVerdict::None: event["checksum_ok"] = nullptr; break;
    case ChecksumVerdict::Ok: event["checksum_ok"] = true; break;
    case ChecksumVerdict::Bad: event["checksum_ok"] = false; break;
  }
  event["fields"] = FieldsJson(DecodeFrameFields(entry));
  if (std::string unmasked = UnmaskedHex(entry); !unmasked.empty()) event["unmasked"] = unmasked;
  return event;
}

}  // namespace

nlohmann::ordered_json FieldsJson(const std::vector<FieldValue>& fields) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const FieldValue& f : fields) object[std::string(FieldName(f.field))] = f.value;
  return object;
}

nlohmann::ordered_json ReceivedFieldsJson(LinkRole role, ProtocolKind protocol, const Frame& frame) {
  const ProtocolDescription* description = FindProtocol(protocol);
  if (description == nullptr) return nlohmann::ordered_json::object();
  return FieldsJson(DecodeFields(*description, ProtocolDescription::ReceivedDirection(role), frame));
}

nlohmann::ordered_json FrameEvent(const FrameLogEntry& entry, std::int64_t runStartMs) {
  nlohmann::ordered_json when;
  when["time"] = IsoTime(entry.timeMs);
  when["t"] = static_cast<double>(entry.timeMs - runStartMs) / 1000.0;
  return FrameEventAt(entry, when);
}

std::string FrameEventLine(const FrameLogEntry& entry, std::int64_t runStartMs) {
  return FrameEvent(entry, runStartMs).dump() + "\n";
}

nlohmann::ordered_json FileFrameEvent(const FrameLogEntry& entry, std::size_t line, long long index) {
  nlohmann::ordered_json where;
  where["line"] = line;
  where["index"] = index;
  return FrameEventAt(entry, where);
}

}  // namespace scooter
