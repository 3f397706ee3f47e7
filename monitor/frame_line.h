// Dozor's lines of a tap's loss and return. Its frame lines are the other
// programs' (AppendFrameLine), with the tap, the frame's direction and, for a
// response, the request it answers:
//   {"event":"frame","time":"2026-12-16T01:30:00.123+00:00","t":0.512,"index":7,
//    "tap":2,"dir":"response","protocol":"halten","hex":"36 01 ...","checksum_ok":true,
//    "fields":{...},"unmasked":"36 01 ...","reply_to":6,"gap_ms":21}
// "reply_to" and "gap_ms" are in every response line (null when it answers
// no request heard) and in no request line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/frame.h"
#include "protocol/protocol_description.h"
#include "monitor/tap.h"

namespace scooter::monitor {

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
