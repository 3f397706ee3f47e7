// Frame log entries as the user reads them: decoded fields, hex text, the
// protocol's name and the time (no Qt, no JSON: the log window and the
// headless output both use these).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "link/frame_log.h"
#include "protocol/protocol_description.h"

namespace scooter {

// The description of the entry's protocol (the test mode's for any other).
const ProtocolDescription& DescriptionOf(const FrameLogEntry& entry);

// The frame's fields, every row of its protocol's table for its direction,
// in table order (none under the test protocol), as the record holds them
// (decoded when it was made); FieldName gives the name each is shown under.
std::vector<FieldValue> DecodeFrameFields(const FrameLogEntry& entry);

// The same fields with their values, exact, and as the frame lines write
// them: an integer where the row's values are whole, else the shortest
// decimal that reads back as the value (12.5, not 12 or 13).
struct FieldValueText {
  Field field;
  std::string text;
  double value = 0;
};
std::vector<FieldValueText> FrameFieldTexts(const FrameLogEntry& entry);

// The wire bytes as "01 03 0A": upper case, one blank between, none after.
std::string FrameHex(const FrameLogEntry& entry);
// The unmasked bytes of a frame whose shape is masked on the line (a Halten
// RS response); "" for any other frame.
std::string UnmaskedHex(const FrameLogEntry& entry);

// The protocol's name in the frame lines: "test", "halten", "qs-s4" (its
// description's logName; "test" for a protocol nothing describes).
std::string_view ProtocolName(ProtocolKind protocol);

// The local time of `timeMs` with milliseconds and the UTC offset:
// "2026-12-16T01:30:00.123+00:00".
std::string IsoTime(std::int64_t timeMs);

}  // namespace scooter
