// Frames and files for tests that hand the programs what to play back:
// well-formed frames of both protocols with one byte varied, their hex text
// as the files hold it, and a file written whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace scooter::testing {

using SampleBytes = std::vector<std::uint8_t>;

// The last byte made the XOR of all before it, as both protocols check.
inline SampleBytes WithChecksum(SampleBytes frame) {
  std::uint8_t x = 0;
  for (std::size_t i = 0; i + 1 < frame.size(); ++i) x ^= frame[i];
  frame.back() = x;
  return frame;
}

// Halten RS requests (display to controller), the gear byte varied; and
// responses (start 0x36), the counter varied.
inline SampleBytes HaltenRequest(std::uint8_t gear) {
  return WithChecksum({0x01, 0x03, 0x01, 0x00, 0x00, gear, 0x08, 0x5A, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0x00});
}
inline SampleBytes HaltenResponse(std::uint8_t counter) {
  return WithChecksum({0x36, counter, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x75, 0x31, 0x10, 0x00});
}
// QS-S4: a 20-byte request (throttle varied) and a 14-byte response.
inline SampleBytes QsS4Request(std::uint8_t throttle) {
  return WithChecksum({0x01, 0x14, 0x00, 0x00, 0x0B, 0x40, 0x04, 0x00, 0x00, 0x02, 0x01, 0x00, 0x5A, 0x50, 0x00,
                       0x00, 0x01, throttle, 0x4C, 0x00});
}
inline SampleBytes QsS4Response(std::uint8_t power) {
  return WithChecksum({0x02, 0x0E, 0x01, 0x00, 0x00, 0x00, 0x00, power, 0x17, 0x70, 0x00, 0x00, 0x0C, 0x00});
}

// "01 03 ..." as frame lines and capture files write a frame.
inline std::string Hex(const SampleBytes& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  for (const std::uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// The numbers from..from+count-1: the lines a test expects told.
inline std::vector<std::size_t> Range(std::size_t from, std::size_t count) {
  std::vector<std::size_t> lines;
  for (std::size_t i = 0; i < count; ++i) lines.push_back(from + i);
  return lines;
}

inline std::filesystem::path Write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

}  // namespace scooter::testing
