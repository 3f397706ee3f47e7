// Frame log entries as the user reads them: decoded fields, hex text, and the
// "frame" event line that the headless --frames/--log output and the log
// window's recording share:
//
//   {"event":"frame","time":"2026-12-16T01:30:00.123+00:00","t":0.512,
//    "dir":"rx","protocol":"halten","hex":"36 01 ...","checksum_ok":true,
//    "fields":{"speed_time":...,"power":...,"brake":...,...},"unmasked":"36 01 ..."}
//
// "fields" holds every field of the frame's table, under the names FieldName
// gives, in table order; the rx lines carry the same object (AppendReceivedFields).
// "unmasked" only for a frame the line masks (a Halten RS response);
// "checksum_ok" is null under the test protocol, which has no checksum. A frame read back from a capture
// file says where it stands in the file instead of when it came:
//
//   {"event":"frame","line":2,"index":0,"dir":"rx","protocol":"halten",...}
//
// Received bytes that formed no frame are a "noise" line where they stood
// among the frames, as Dozor tells them (with its "tap" after "t"):
//
//   {"event":"noise","t":0.512,"bytes":25,"bad_checksums":0}
//
// "bad_checksums" counts the candidates among those bytes that began with
// the start bytes and failed their checksum.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/frame_log_text.h"
#include "simulator/simulator_core.h"

namespace scooter {

// The fields a frame's record holds as one JSON object, in table order:
// {"gear_code":-118,"zero_start":0,...}, each value as AppendFieldValue
// writes it. The one place a field value becomes JSON.
void AppendFieldsObject(std::string& out, const FrameLogEntry& entry);

// The headless rx lines' fields: the same object as the frame line of the
// same record carries ({} for a protocol nothing describes).
void AppendReceivedFields(std::string& out, const FrameLogEntry& record);

// Text as a JSON string, quotes included, byte for byte as the JSON library
// writes it (no ASCII escapes; bytes that are not UTF-8 become U+FFFD as
// its replacing error handler makes them).
void AppendJsonString(std::string& out, std::string_view text);

// Seconds from milliseconds as the JSON library writes the double ms/1000
// ("2.0", "0.05", "12.345"): the events' "t".
void AppendSecondsValue(std::string& out, std::int64_t ms);

// Where a frame line says its frame stood.
struct FrameLinePlace {
  // A frame as it came: "time" and "t", `t` counting from `runStartMs`.
  std::int64_t runStartMs = 0;
  // A frame read back from a file: its 1-based "line" in the file and the
  // "index" that gives it, instead of the time (0: a frame as it came).
  std::size_t fileLine = 0;
  long long fileIndex = 0;
  // Keys the file's line carried that its frame line passes on, already
  // JSON (`,"tap":2`; `,"reply_to":6,"gap_ms":21`): after "index", and last.
  std::string_view afterIndex;
  std::string_view atEnd;
  // Heard by a listener (Dozor): "dir" is "request" or "response"; a frame
  // as it came also says its "index" and "tap", and a response the
  // "reply_to" and "gap_ms" of the request it answers (null: none heard).
  bool heard = false;

  static FrameLinePlace AsCame(std::int64_t runStartMs, bool heard) {
    FrameLinePlace place;
    place.runStartMs = runStartMs;
    place.heard = heard;
    return place;
  }
  static FrameLinePlace InFile(std::size_t line, long long index, bool heard) {
    FrameLinePlace place;
    place.fileLine = line;
    place.fileIndex = index;
    place.heard = heard;
    return place;
  }
};

// The one writer of a frame line: appends it and its "\n" straight into
// `out` without the JSON library (the frame lines of --frames and --log
// come at up to thousands a second, and every value in them is a number or
// text of our own that needs no escaping; what a file's line passes on
// comes in as JSON already). Called from one thread at a time per thread
// (it keeps a per-thread cache of the time text of the current second).
void AppendFrameLine(std::string& out, const FrameLogEntry& entry, const FrameLinePlace& place);

// The frame line of a frame as it came (`t` from `runStartMs`, the log's
// start), a listener's when the entry names its tap; a noise entry gets its
// noise line (NoiseEvent) instead.
void AppendFrameEventLine(std::string& out, const FrameLogEntry& entry, std::int64_t runStartMs);
// The same as one line with its "\n", and as the JSON library's value.
std::string FrameEventLine(const FrameLogEntry& entry, std::int64_t runStartMs);
nlohmann::ordered_json FrameEvent(const FrameLogEntry& entry, std::int64_t runStartMs);

// The noise line's own keys, after "event", "t" (and Dozor's "tap").
void AddNoiseKeys(nlohmann::ordered_json& event, std::uint64_t bytes, std::uint64_t badChecksums);
// The noise line of a noise entry; `t` counts from `runStartMs`.
nlohmann::ordered_json NoiseEvent(const FrameLogEntry& entry, std::int64_t runStartMs);

// The lines that mark a gap in the link where it stands among the frame
// lines, after the "event" and "t" their writer puts first:
//
//   {"event":"device_lost","t":4.2,"port":"/dev/ttyUSB0","status":"Связь с ... потеряна",
//    "reason":"...","waiting_for":"/dev/serial/by-id/..."}
//   {"event":"reconnected","t":5.9,"port":"/dev/ttyUSB0","device":"/dev/ttyUSB1","gap_ms":1712,
//    "status":"Связь восстановлена"}
//
// The keys of either, from `logic` as the gap's end left it.
void AddLinkGapKeys(nlohmann::ordered_json& line, LinkGap gap, const SimulatorCore& logic,
                    std::chrono::milliseconds gapLength);
// The whole line for the log window's recording, with its "\n": "t" counts
// from `runStartMs` to `nowMs`, as the frame lines' does.
std::string LinkGapLine(LinkGap gap, const SimulatorCore& logic, std::chrono::milliseconds gapLength,
                        std::int64_t nowMs, std::int64_t runStartMs);

}  // namespace scooter
