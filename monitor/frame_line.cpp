/*
 * Words a tap's loss and turns a loss or return into one JSON line, whose status and reason come
 * from the same wording functions.
 */
#include "monitor/frame_line.h"

#include <nlohmann/json.hpp>

#include "link/frame_log.h"
#include "link/frame_log_text.h"
#include "simulator/frame_events.h"
#include "simulator/simulator_core.h"

namespace scooter::monitor {

std::string LostStatus(const std::string& port) { return "Связь с " + port + " потеряна"; }

std::string LostReason(const std::string& waitingFor) {
  std::string reason = "устройство не отвечает (ошибка чтения): отключено или закрыто";
  if (!waitingFor.empty()) reason += "; ждём его снова: " + waitingFor;
  return reason;
}

std::string TapGapLine(const TapReport& report, const std::string& port, double t) {
  // Every kind but Lost is written as a return, so callers pass only Lost or Back.
  const bool lost = report.kind == TapReport::Kind::Lost;
  // Keeps keys in insertion order; plain json would sort them.
  nlohmann::ordered_json line;
  line["event"] = lost ? "device_lost" : "reconnected";
  line["t"] = t;
  // Taps count from 0 inside, from 1 in the line.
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
