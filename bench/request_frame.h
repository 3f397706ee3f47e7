// The frame the benchmarks play: a Halten RS display request, its counter
// byte numbering it, with its checksum.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace bench {

inline constexpr std::size_t kFrameLength = 15;

inline std::array<std::uint8_t, kFrameLength> Request(std::uint64_t n) {
  std::array<std::uint8_t, kFrameLength> f = {0x01, 0x03, 0x00, 0x00, 0x00, 0x05, 0x08, 0x5A,
                                              0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0x00};
  f[2] = static_cast<std::uint8_t>(n);
  std::uint8_t x = 0;
  for (std::size_t i = 0; i + 1 < kFrameLength; ++i) x ^= f[i];
  f.back() = x;
  return f;
}

}  // namespace bench
