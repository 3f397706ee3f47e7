// The read status texts both windows show, and the one-number formatting
// they are built with.
#pragma once

#include <cstdio>
#include <string>

namespace scooter {

inline constexpr const char* kTimeOutText = "Time Out";
inline constexpr const char* kTimeOutHint = "(TimeOut)";
inline constexpr const char* kFirstFrameText = "1й пакет";
inline constexpr const char* kSecondFrameText = "2й пакет";
inline constexpr const char* kCaptureDoneText = "300/600 пак. зап.";

// One number through a printf format ("%i", "%.2X", "%i ").
template <typename Number>
std::string Printf(const char* format, Number value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace scooter
