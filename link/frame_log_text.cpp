#include "link/frame_log_text.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <span>

#include "protocol/halten.h"
#include "protocol/hex_text.h"
#include "protocol/qs_s4.h"

namespace scooter {

namespace {

// The frame a Halten RS response decodes from: the unmasked copy the
// display kept, or the controller's own masked wire bytes unmasked here.
Frame PlainResponse(const FrameLogEntry& entry) {
  if (entry.hasUnmasked) return entry.unmasked;
  Frame plain = entry.bytes;
  UnmaskResponse(plain);
  return plain;
}

bool IsHaltenResponse(const FrameLogEntry& entry) {
  return entry.protocol == ProtocolKind::Halten && !IsRequest(entry);
}

std::string Hex(const Frame& bytes, std::size_t length) {
  std::string text = FormatHex(std::span<const std::uint8_t>(bytes.data(), length));
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

FrameFields DecodeFrameFields(const FrameLogEntry& entry) {
  switch (entry.protocol) {
    case ProtocolKind::Halten:
      if (IsRequest(entry)) {
        const HaltenRequestFields f = DecodeHaltenRequest(entry.bytes);
        return {{"gear_code", f.gearCode},   {"zero_start", f.zeroStart}, {"cruise", f.cruise},
                {"soft_start", f.softStart}, {"ebs_level", f.ebsLevel},   {"limit_p8", f.limitP8}};
      } else {
        const HaltenResponseFields f = DecodeHaltenResponse(PlainResponse(entry));
        return {{"speed_time", f.speedTime}, {"power", f.power}};
      }
    case ProtocolKind::QsS4:
      if (IsRequest(entry)) {
        const QsS4RequestFields f = DecodeQsS4Request(entry.bytes);
        return {{"throttle", f.throttle},      {"gear_code", f.gearCode},     {"zero_start", f.zeroStart},
                {"cruise", f.cruise},          {"soft_start", f.softStart},   {"ebs_level", f.ebsLevel},
                {"power_limit", f.powerLimit}, {"speed_limit", f.speedLimit}, {"motor_poles", f.motorPoles}};
      } else {
        const QsS4ResponseFields f = DecodeQsS4Response(entry.bytes);
        return {{"speed_period", f.speedPeriod}, {"power", f.power}};
      }
    default: return {};
  }
}

std::string FrameHex(const FrameLogEntry& entry) { return Hex(entry.bytes, entry.length); }

std::string UnmaskedHex(const FrameLogEntry& entry) {
  return IsHaltenResponse(entry) ? Hex(PlainResponse(entry), entry.length) : std::string();
}

std::string_view ProtocolName(ProtocolKind protocol) {
  switch (protocol) {
    case ProtocolKind::Halten: return "halten";
    case ProtocolKind::QsS4: return "qs-s4";
    default: return "test";
  }
}

std::string IsoTime(std::int64_t timeMs) {
  // Floor division: a time before 1970 still gets 0..999 milliseconds.
  std::int64_t seconds = timeMs / 1000;
  std::int64_t millis = timeMs % 1000;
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
  utc.tm_isdst = local.tm_isdst;
  const long offset = static_cast<long>(std::difftime(when, std::mktime(&utc)));
#else
  localtime_r(&when, &local);
  const long offset = local.tm_gmtoff;
#endif
  char text[48];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  const long magnitude = offset < 0 ? -offset : offset;
  std::snprintf(text + n, sizeof text - n, ".%03d%c%02ld:%02ld", static_cast<int>(millis), offset < 0 ? '-' : '+',
                magnitude / 3600, (magnitude / 60) % 60);
  return text;
}

}  // namespace scooter
