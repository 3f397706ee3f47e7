// Dozor's frame line: one frame a tap heard, as the other programs' frame
// lines show a frame (time, hex, checksum verdict, every decoded field under
// its one name, the unmasked bytes of a masked response), with the tap, the
// frame's direction and, for a response, the request it answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/frame.h"
#include "protocol/protocol_description.h"
#include "monitor/tap.h"

namespace scooter::monitor {

struct FrameLine {
  std::uint64_t index = 0;  // the frame's number in the run, from 0
  std::size_t tap = 0;      // 1-based
  std::int64_t timeMs = 0;  // wall clock, ms since 1970
  double t = 0;             // seconds since the start
  const ProtocolDescription& protocol;
  Direction direction = Direction::Request;
  Frame bytes{};  // as on the wire
  std::size_t length = 0;
  std::optional<std::uint64_t> replyTo;  // a response: the request it answers
  std::optional<std::int64_t> gapMs;     // with replyTo
};

// Appends the line and its "\n":
//   {"event":"frame","time":"2026-12-16T01:30:00.123+00:00","t":0.512,"index":7,
//    "tap":2,"dir":"response","protocol":"halten","hex":"36 01 ...","checksum_ok":true,
//    "fields":{...},"unmasked":"36 01 ...","reply_to":6,"gap_ms":21}
// "reply_to" and "gap_ms" are in every response line (null when it answers
// no request heard) and in no request line.
void AppendFrameLine(std::string& out, const FrameLine& line);

// How a tap's loss is told (the error line, the device_lost line, the
// window): "Связь с PORT потеряна", and why, with the name the port is
// waited for under when it is ("" when not).
std::string LostStatus(const std::string& port);
std::string LostReason(const std::string& waitingFor);

// The line, with its "\n", that marks a tap's gap (a Lost report with
// `waitingFor`, or a Back report) where it stands among the frame lines;
// `port` is the tap's port as given, `t` seconds since the start:
//   {"event":"device_lost","t":4.2,"tap":1,"port":"/dev/ttyUSB0",
//    "status":"Связь с /dev/ttyUSB0 потеряна","reason":"...","waiting_for":"/dev/serial/by-id/..."}
//   {"event":"reconnected","t":5.9,"tap":1,"port":"/dev/ttyUSB0","device":"/dev/ttyUSB1",
//    "gap_ms":1712,"status":"Связь восстановлена"}
std::string TapGapLine(const TapReport& report, const std::string& port, double t);

}  // namespace scooter::monitor
