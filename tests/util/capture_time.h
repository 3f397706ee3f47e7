// The local time the capture-file tests record at: 15 December 2026, 22:07,
// which a capture file's name spells "12152207".
#pragma once

#include <ctime>

namespace scooter::testing {

inline std::tm CaptureTime() {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 15;
  t.tm_hour = 22;
  t.tm_min = 7;
  return t;
}

}  // namespace scooter::testing
