// Byte helpers the window logic of both programs uses on frame fields.
#pragma once

#include <cstdint>

namespace scooter {

// A control's int value as the one byte its frame field holds.
constexpr std::uint8_t LowByte(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

constexpr void SetBit(std::uint8_t& byte, std::uint8_t bit, bool on) {
  byte = on ? static_cast<std::uint8_t>(byte | bit) : static_cast<std::uint8_t>(byte & ~bit);
}

}  // namespace scooter
