// Frame log entries as the user reads them: decoded fields, hex text, and the
// "frame" event line that the headless --frames/--log output and the log
// window's recording share:
//
//   {"event":"frame","time":"2026-12-16T01:30:00.123+00:00","t":0.512,
//    "dir":"rx","protocol":"halten","hex":"36 01 ...","checksum_ok":true,
//    "fields":{"speed_time":...,"power":...},"unmasked":"36 01 ..."}
//
// "unmasked" only for a Halten RS response; "checksum_ok" is null under the
// test protocol, which has no checksum.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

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

// The frame event; `t` counts from `runStartMs` (the log's start).
nlohmann::ordered_json FrameEvent(const FrameLogEntry& entry, std::int64_t runStartMs);
// The same as one JSON line with its "\n".
std::string FrameEventLine(const FrameLogEntry& entry, std::int64_t runStartMs);

}  // namespace scooter
