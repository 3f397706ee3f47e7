// Frame log entries as the user reads them: decoded fields, hex text, the
// protocol's name and the time (no Qt, no JSON: the log window and the
// headless output both use these).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/frame_log.h"

namespace scooter {

// A frame's decoded fields in the frame's order (none under the test
// protocol). A Halten RS response is decoded unmasked.
using FrameFields = std::vector<std::pair<std::string_view, int>>;
FrameFields DecodeFrameFields(const FrameLogEntry& entry);

// The wire bytes as "01 03 0A": upper case, one blank between, none after.
std::string FrameHex(const FrameLogEntry& entry);
// The unmasked bytes of a Halten RS response ("" for any other frame).
std::string UnmaskedHex(const FrameLogEntry& entry);

// "test", "halten", "qs-s4".
std::string_view ProtocolName(ProtocolKind protocol);

// The local time of `timeMs` with milliseconds and the UTC offset:
// "2026-12-16T01:30:00.123+00:00".
std::string IsoTime(std::int64_t timeMs);

}  // namespace scooter
