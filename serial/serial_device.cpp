/*
 * Turns device-control text into LineSettings and builds such text for a given rate. The parser
 * walks the text once, cuts it into blank-separated name=value fields and checks a field's value
 * before storing it. The first bad field ends the parse with nullopt and a reason in the caller's
 * error string, so no half-read settings come back. No device is touched here.
 */
#include "serial/serial_device.h"

#include <cctype>
#include <charconv>
#include <cstdio>

namespace scooter {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A whole unsigned decimal number, no sign, no blanks, no trailing text.
std::optional<unsigned> ParseUnsigned(std::string_view text) {
  unsigned value = 0;
  // from_chars stops at the first non-digit and reports overflow through ec. For "8x" it reads 8
  // but leaves end before the x, so the number is refused.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<LineSettings> ParseDeviceControl(std::string_view text, std::string& error) {
  // Fields left out keep their defaults: "baud=9600" alone gives 9600 with parity N, 8 data bits
  // and 1 stop bit.
  LineSettings settings;
  bool seen[4] = {};
  // A key's position here is also its index in seen and its case in the switch, so the three must
  // change together.
  static constexpr std::string_view kKeys[4] = {"baud", "parity", "data", "stop"};

  std::size_t pos = 0;
  bool any = false;
  while (pos < text.size()) {
    if (IsBlank(text[pos])) {
      ++pos;
      continue;
    }
    std::size_t end = pos;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    const std::string_view field = text.substr(pos, end - pos);
    pos = end;
    any = true;

    const std::size_t eq = field.find('=');
    if (eq == std::string_view::npos) {
      error = "field \"" + std::string(field) + "\" has no value (expected name=value)";
      return std::nullopt;
    }
    const std::string_view key = field.substr(0, eq);
    const std::string_view value = field.substr(eq + 1);
    int index = -1;
    for (int i = 0; i < 4; ++i)
      if (EqualsIgnoringCase(key, kKeys[i])) index = i;
    if (index < 0) {
      error = "unknown field \"" + std::string(key) + "\"";
      return std::nullopt;
    }
    if (seen[index]) {
      error = "field \"" + std::string(kKeys[index]) + "\" given twice";
      return std::nullopt;
    }
    seen[index] = true;

    switch (index) {
      case 0: {
        // Which rates the line runs at is the driver's to say, when they
        // are applied; 0 would hang the line up.
        const auto baud = ParseUnsigned(value);
        if (!baud || *baud == 0) {
          error = "baud rate \"" + std::string(value) + "\" is not a positive whole number";
          return std::nullopt;
        }
        settings.baud = *baud;
        break;
      }
      case 1: {
        // Lower case is accepted and stored as upper case. A value that is not exactly one
        // character becomes '\0', which fails the check below.
        const char p = value.size() == 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(value[0]))) : '\0';
        if (p != 'N' && p != 'E' && p != 'O') {
          error = "parity \"" + std::string(value) + "\" is not N, E or O";
          return std::nullopt;
        }
        settings.parity = p;
        break;
      }
      case 2: {
        const auto bits = ParseUnsigned(value);
        if (!bits || *bits < 5 || *bits > 8) {
          error = "data bits \"" + std::string(value) + "\" are not 5 to 8";
          return std::nullopt;
        }
        settings.dataBits = static_cast<int>(*bits);
        break;
      }
      case 3: {
        const auto bits = ParseUnsigned(value);
        if (!bits || (*bits != 1 && *bits != 2)) {
          error = "stop bits \"" + std::string(value) + "\" are not 1 or 2";
          return std::nullopt;
        }
        settings.stopBits = static_cast<int>(*bits);
        break;
      }
    }
  }
  // Text made of blanks alone ends here too.
  if (!any) {
    error = "empty device-control string";
    return std::nullopt;
  }
  return settings;
}

std::string DeviceControlString(unsigned baud) {
  // With a 32-bit unsigned the longest text is 5 + 10 + 23 = 38 characters, which fits with its
  // NUL.
  char text[64];
  std::snprintf(text, sizeof text, "baud=%u parity=N data=8 stop=1", baud);
  return text;
}

}  // namespace scooter
