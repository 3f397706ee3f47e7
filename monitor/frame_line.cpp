/*
 * Writes Dozor's events as JSON, one object to a line: frames through AppendFrameLine, and a tap's
 * loss or return through TapGapLine. Both use ordered_json, which keeps the keys in the order they
 * are set, so moving an assignment changes the output. LostStatus and LostReason hold the wording
 * for a loss, so that other places can tell it in the same words.
 */
#include "monitor/frame_line.h"

#include <nlohmann/json.hpp>

#include "link/frame_log.h"
#include "link/frame_log_text.h"
#include "simulator/frame_events.h"
#include "simulator/simulator_core.h"

namespace scooter::monitor {

void AppendFrameLine(std::string& out, const FrameLine& line) {
  // The frame log's entry for the frame as the side that receives it reads
  // it: its text helpers then give the hex, the checksum verdict, the fields
  // and the unmasked bytes exactly as in the other programs' frame lines.
  const LinkRole receiver = line.direction == Direction::Request ? LinkRole::Controller : LinkRole::Display;
  const FrameLogEntry entry =
      MakeFrameLogEntry(line.timeMs, FrameDirection::Rx, receiver, line.protocol.kind, line.bytes.data(), line.length);
  nlohmann::ordered_json event;
  event["event"] = "frame";
  event["time"] = IsoTime(line.timeMs);
  event["t"] = line.t;
  event["index"] = line.index;
  event["tap"] = line.tap;
  event["dir"] = line.direction == Direction::Request ? "request" : "response";
  event["protocol"] = std::string(line.protocol.logName);
  event["hex"] = FrameHex(entry);
  // Null stands for a frame without a checksum verdict, which keeps it apart from a failed one.
  switch (entry.checksum) {
    case ChecksumVerdict::None: event["checksum_ok"] = nullptr; break;
    case ChecksumVerdict::Ok: event["checksum_ok"] = true; break;
    case ChecksumVerdict::Bad: event["checksum_ok"] = false; break;
  }
  event["fields"] = FieldsJson(DecodeFields(line.protocol, line.direction, line.bytes));
  // The key is left out altogether when there are no unmasked bytes, rather than written as null.
  if (std::string unmasked = UnmaskedHex(entry); !unmasked.empty()) event["unmasked"] = unmasked;
  if (line.direction == Direction::Response) {
    event["reply_to"] = line.replyTo ? nlohmann::ordered_json(*line.replyTo) : nlohmann::ordered_json(nullptr);
    event["gap_ms"] = line.gapMs ? nlohmann::ordered_json(*line.gapMs) : nlohmann::ordered_json(nullptr);
  }
  out += event.dump();
  out += '\n';
}

std::string LostStatus(const std::string& port) { return "Связь с " + port + " потеряна"; }

std::string LostReason(const std::string& waitingFor) {
  std::string reason = "устройство не отвечает (ошибка чтения): отключено или закрыто";
  if (!waitingFor.empty()) reason += "; ждём его снова: " + waitingFor;
  return reason;
}

// Only a Lost report is told as a loss; any other kind is written as a return, so callers should
// pass just Lost or Back.
std::string TapGapLine(const TapReport& report, const std::string& port, double t) {
  const bool lost = report.kind == TapReport::Kind::Lost;
  nlohmann::ordered_json line;
  line["event"] = lost ? "device_lost" : "reconnected";
  line["t"] = t;
  // Reports count taps from 0, the lines from 1. AppendFrameLine does not add one, as
  // FrameLine.tap is already 1-based.
  line["tap"] = report.tap + 1;
  line["port"] = port;
  if (lost) {
    line["status"] = LostStatus(port);
    line["reason"] = LostReason(report.waitingFor);
    line["waiting_for"] = report.waitingFor;
  } else {
    line["device"] = report.device;
    line["gap_ms"] = report.gap.count();
    line["status"] = kReconnectedText;
  }
  return line.dump() + "\n";
}

}  // namespace scooter::monitor
