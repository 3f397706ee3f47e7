// Expected frames written the way they are read off a line analyser: hex
// bytes separated by blanks. Parsed independently of the code under test.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/frame.h"

namespace scooter::testing {

inline std::vector<std::uint8_t> Bytes(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::uint8_t> bytes;
  unsigned value = 0;
  while (in >> std::hex >> value) bytes.push_back(static_cast<std::uint8_t>(value));
  return bytes;
}

// The first `count` bytes of a frame, for comparison with Bytes().
inline std::vector<std::uint8_t> Head(const Frame& frame, std::size_t count) {
  return {frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(count)};
}

// A frame whose bytes all hold `fill`, then `text` from byte 0 up.
inline Frame FrameOf(const std::string& text, std::uint8_t fill = 0) {
  Frame frame;
  frame.fill(fill);
  const auto bytes = Bytes(text);
  for (std::size_t i = 0; i < bytes.size() && i < frame.size(); ++i) frame[i] = bytes[i];
  return frame;
}

}  // namespace scooter::testing
