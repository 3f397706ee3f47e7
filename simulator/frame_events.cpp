#include "simulator/frame_events.h"

#include <charconv>
#include <climits>
#include <iterator>

#include "protocol/protocol_description.h"
#include "serial/port_names.h"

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
  AddFrameBody(event, entry);
  return event;
}

}  // namespace

void AddFrameBody(nlohmann::ordered_json& event, const FrameLogEntry& entry) {
  event["hex"] = FrameHex(entry);
  switch (entry.checksum) {
    case ChecksumVerdict::None: event["checksum_ok"] = nullptr; break;
    case ChecksumVerdict::Ok: event["checksum_ok"] = true; break;
    case ChecksumVerdict::Bad: event["checksum_ok"] = false; break;
  }
  event["fields"] = FieldsJson(DecodeFrameFields(entry));
  if (std::string unmasked = UnmaskedHex(entry); !unmasked.empty()) event["unmasked"] = unmasked;
}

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
  std::string line;
  AppendFrameEventLine(line, entry, runStartMs);
  return line;
}

namespace {

void AppendInteger(std::string& out, long long value) {
  char digits[24];
  const auto [end, error] = std::to_chars(std::begin(digits), std::end(digits), value);
  out.append(digits, end);
}

// Seconds from milliseconds as the JSON library writes the double ms/1000:
// the shortest decimal, at least one digit after the point ("2.0", "0.05",
// "12.345"). Exact for every time below 10^12 s.
void AppendSeconds(std::string& out, std::int64_t ms) {
  if (ms < 0) {
    out += '-';
    ms = -ms;
  }
  AppendInteger(out, ms / 1000);
  out += '.';
  int frac = static_cast<int>(ms % 1000);
  if (frac == 0) {
    out += '0';
    return;
  }
  char three[3] = {static_cast<char>('0' + frac / 100), static_cast<char>('0' + frac / 10 % 10),
                   static_cast<char>('0' + frac % 10)};
  std::size_t n = 3;
  while (three[n - 1] == '0') --n;
  out.append(three, n);
}

void AppendHex(std::string& out, const std::uint8_t* bytes, std::size_t length) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  if (length == 0) return;
  const std::size_t at = out.size();
  out.resize(at + length * 3 - 1);
  char* p = out.data() + at;
  for (std::size_t i = 0; i < length; ++i) {
    if (i > 0) *p++ = ' ';
    *p++ = kDigits[bytes[i] >> 4];
    *p++ = kDigits[bytes[i] & 0x0F];
  }
}

// IsoTime, with the text of the current second kept: only the milliseconds
// change between the frames of one second.
void AppendIsoTime(std::string& out, std::int64_t timeMs) {
  thread_local std::int64_t cachedSecond = INT64_MIN;
  thread_local std::string cached;  // IsoTime of the second's start
  const std::int64_t second = timeMs >= 0 ? timeMs / 1000 : -((-timeMs + 999) / 1000);
  if (second != cachedSecond) {
    cached = IsoTime(second * 1000);
    cachedSecond = second;
  }
  const int millis = static_cast<int>(timeMs - second * 1000);
  const std::size_t point = cached.find('.');  // "...T01:30:00.000+00:00"
  out.append(cached, 0, point + 1);
  out += static_cast<char>('0' + millis / 100);
  out += static_cast<char>('0' + millis / 10 % 10);
  out += static_cast<char>('0' + millis % 10);
  out.append(cached, point + 4);
}

}  // namespace

void AddNoiseKeys(nlohmann::ordered_json& event, std::uint64_t bytes, std::uint64_t badChecksums) {
  event["bytes"] = bytes;
  event["bad_checksums"] = badChecksums;
}

nlohmann::ordered_json NoiseEvent(const FrameLogEntry& entry, std::int64_t runStartMs) {
  nlohmann::ordered_json event;
  event["event"] = "noise";
  event["t"] = static_cast<double>(entry.timeMs - runStartMs) / 1000.0;
  AddNoiseKeys(event, entry.noiseBytes, entry.noiseBadChecksums);
  return event;
}

void AppendFrameEventLine(std::string& out, const FrameLogEntry& entry, std::int64_t runStartMs) {
  if (entry.kind == FrameLogKind::Noise) {
    // Seldom beside the frames: the JSON library may write it.
    out += NoiseEvent(entry, runStartMs).dump();
    out += '\n';
    return;
  }
  out += R"({"event":"frame","time":")";
  AppendIsoTime(out, entry.timeMs);
  out += R"(","t":)";
  AppendSeconds(out, entry.timeMs - runStartMs);
  out += entry.direction == FrameDirection::Rx ? R"(,"dir":"rx","protocol":")" : R"(,"dir":"tx","protocol":")";
  out += ProtocolName(entry.protocol);
  out += R"(","hex":")";
  AppendHex(out, entry.bytes.data(), entry.length);
  switch (entry.checksum) {
    case ChecksumVerdict::None: out += R"(","checksum_ok":null,"fields":{)"; break;
    case ChecksumVerdict::Ok: out += R"(","checksum_ok":true,"fields":{)"; break;
    case ChecksumVerdict::Bad: out += R"(","checksum_ok":false,"fields":{)"; break;
  }
  // The fields straight from the description's table, as DecodeFrameFields
  // gives them, without collecting them first: this runs for every frame.
  const ProtocolDescription& description = DescriptionOf(entry);
  const Direction direction = IsRequest(entry) ? Direction::Request : Direction::Response;
  const FrameShape& shape = description.Shape(direction);
  Frame plain = entry.bytes;
  if (shape.unmask != nullptr) shape.unmask(plain);
  bool first = true;
  for (const FieldRow& row : description.fields) {
    if (row.direction != direction) continue;
    if (!first) out += ',';
    first = false;
    out += '"';
    out += FieldName(row.field);
    out += R"(":)";
    AppendInteger(out, ReadField(row, shape, plain));
  }
  out += '}';
  if (shape.unmask != nullptr && entry.length > 0) {
    // The unmasked copy the display kept, else the wire bytes unmasked here.
    out += R"(,"unmasked":")";
    AppendHex(out, entry.hasUnmasked ? entry.unmasked.data() : plain.data(), entry.length);
    out += '"';
  }
  out += "}\n";
}

nlohmann::ordered_json FileFrameEvent(const FrameLogEntry& entry, std::size_t line, long long index) {
  nlohmann::ordered_json where;
  where["line"] = line;
  where["index"] = index;
  return FrameEventAt(entry, where);
}

void AddLinkGapKeys(nlohmann::ordered_json& line, LinkGap gap, const SimulatorCore& logic,
                    std::chrono::milliseconds gapLength) {
  line["port"] = logic.PortName();
  if (gap == LinkGap::Lost) {
    line["status"] = logic.m_portStatusText;
    line["reason"] = logic.m_portReason;
    line["waiting_for"] = logic.ReopenName();
  } else {
    line["device"] = ResolvedDevice(logic.Port().Path());
    line["gap_ms"] = gapLength.count();
    line["status"] = logic.m_portStatusText;
  }
}

std::string LinkGapLine(LinkGap gap, const SimulatorCore& logic, std::chrono::milliseconds gapLength,
                        std::int64_t nowMs, std::int64_t runStartMs) {
  nlohmann::ordered_json line;
  line["event"] = gap == LinkGap::Lost ? "device_lost" : "reconnected";
  line["t"] = static_cast<double>(nowMs - runStartMs) / 1000.0;
  AddLinkGapKeys(line, gap, logic, gapLength);
  return line.dump() + "\n";
}

}  // namespace scooter
