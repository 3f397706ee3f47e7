/*
 * Turns a logged frame into readable text without parsing its bytes again. The field functions
 * pair the integers stored in the entry with the rows of its protocol's table through one shared
 * walk, so numeric and text results agree in order and count. Hex text comes straight from the
 * stored byte arrays, and the time is formatted separately from a millisecond count.
 */
#include "link/frame_log_text.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <span>

#include "protocol/hex_text.h"
#include "protocol/protocol_description.h"

namespace scooter {

namespace {

// The span is not bounds-checked, so length must not exceed the size of the Frame.
std::string Hex(const Frame& bytes, std::size_t length) {
  std::string text;
  AppendHex(text, std::span<const std::uint8_t>(bytes.data(), length), HexBlanks::Between);
  return text;
}

}  // namespace

const ProtocolDescription& DescriptionOf(const FrameLogEntry& entry) { return ProtocolOrRaw(entry.protocol); }

namespace {

// Each value the record holds with the table row it came from, in the rows'
// order for the frame's direction.
template <typename Visit>
void ForEachRecordedField(const FrameLogEntry& entry, Visit visit) {
  const Direction direction = DirectionOf(entry);
  std::size_t taken = 0;
  for (const FieldRow& row : DescriptionOf(entry).fields) {
    // Stored values carry no row identity, only position: taken advances on matching rows alone,
    // and rows left once fieldCount values are used are skipped.
    if (row.direction != direction || taken == entry.fieldCount) continue;
    visit(row, RawOfRecord(row, entry.fields[taken++]));
  }
}

}  // namespace

std::vector<FieldValue> DecodeFrameFields(const FrameLogEntry& entry) {
  std::vector<FieldValue> fields;
  fields.reserve(entry.fieldCount);
  ForEachRecordedField(entry, [&](const FieldRow& row, std::int64_t raw) {
    fields.push_back({row.field, IntValueOfRaw(row, raw)});
  });
  return fields;
}

std::vector<FieldValueText> FrameFieldTexts(const FrameLogEntry& entry) {
  std::vector<FieldValueText> fields;
  fields.reserve(entry.fieldCount);
  ForEachRecordedField(entry, [&](const FieldRow& row, std::int64_t raw) {
    FieldValueText& field = fields.emplace_back(FieldValueText{row.field, {}, ValueOfRaw(row, raw)});
    AppendFieldValue(field.text, row, raw);
  });
  return fields;
}

std::string FrameHex(const FrameLogEntry& entry) { return Hex(entry.bytes, entry.length); }

std::string UnmaskedHex(const FrameLogEntry& entry) {
  return entry.hasUnmasked ? Hex(entry.unmasked, entry.length) : std::string();
}

std::string_view ProtocolName(ProtocolKind protocol) { return ProtocolOrRaw(protocol).logName; }

std::string IsoTime(std::int64_t timeMs) {
  // Floor division: a time before 1970 still gets 0..999 milliseconds.
  std::int64_t seconds = timeMs / 1000;
  std::int64_t millis = timeMs % 1000;
  // For example, -1 ms divides to 0 s and -1 ms, which becomes -1 s and 999 ms.
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  const std::time_t when = static_cast<std::time_t>(seconds);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &when);
  // No tm_gmtoff there: the offset is local time read as UTC minus the moment.
  std::tm utc{};
  gmtime_s(&utc, &when);
  // mktime reads utc as local time; without the same daylight flag the offset could be an hour
  // out.
  utc.tm_isdst = local.tm_isdst;
  const long offset = static_cast<long>(std::difftime(when, std::mktime(&utc)));
#else
  localtime_r(&when, &local);
  const long offset = local.tm_gmtoff;
#endif
  char text[48];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  const long magnitude = offset < 0 ? -offset : offset;
  // Writes over strftime's terminator. The sign is printed apart from the magnitude, so -12600 s
  // gives -03:30.
  std::snprintf(text + n, sizeof text - n, ".%03d%c%02ld:%02ld", static_cast<int>(millis), offset < 0 ? '-' : '+',
                magnitude / 3600, (magnitude / 60) % 60);
  return text;
}

}  // namespace scooter
