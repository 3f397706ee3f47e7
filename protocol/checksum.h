// The checksums a frame may close with, as data: a kind and the first byte
// covered. The sum runs over every byte from `from` up to the checksum, which
// takes the frame's last one or two bytes. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace scooter {

enum class ChecksumKind : std::uint8_t {
  None,
  Xor,          // XOR of the bytes: the whole covered run XORs to 0
  Sum8,         // sum of the bytes modulo 256
  Sum16Le,      // sum modulo 65536, low byte first
  Sum16Be,      // the same, high byte first
  Sum16LeInv,   // ones' complement of the 16-bit sum, low byte first
  Crc8Maxim,    // CRC-8/MAXIM (Dallas 1-Wire): reflected polynomial 0x31, init 0
  Crc16Modbus,  // CRC-16/MODBUS: reflected polynomial 0x8005, init 0xFFFF, low byte first
};

struct Checksum {
  ChecksumKind kind = ChecksumKind::None;
  std::uint8_t from = 0;  // the first byte covered

  static const Checksum None;
  static const Checksum Xor;
  friend constexpr bool operator==(const Checksum&, const Checksum&) = default;
};
inline constexpr Checksum Checksum::None{};
inline constexpr Checksum Checksum::Xor{ChecksumKind::Xor, 0};

// How many bytes the checksum takes at the end of the frame: 0, 1 or 2.
constexpr std::size_t ChecksumSize(ChecksumKind kind) {
  switch (kind) {
    case ChecksumKind::None: return 0;
    case ChecksumKind::Xor:
    case ChecksumKind::Sum8:
    case ChecksumKind::Crc8Maxim: return 1;
    case ChecksumKind::Sum16Le:
    case ChecksumKind::Sum16Be:
    case ChecksumKind::Sum16LeInv:
    case ChecksumKind::Crc16Modbus: return 2;
  }
  return 0;
}

// The value of the checksum over `bytes` (0 for None).
std::uint16_t ChecksumValue(ChecksumKind kind, std::span<const std::uint8_t> bytes);

// The checksum's bytes as they travel, in order (the second unused for a
// one-byte kind).
struct ChecksumBytes {
  std::uint8_t first = 0;
  std::uint8_t second = 0;
};
ChecksumBytes ChecksumWireBytes(ChecksumKind kind, std::uint16_t value);

// Writes the checksum of the first `length` bytes' covered run into their
// end. Nothing for None, or a frame too short to hold it.
void WriteChecksum(const Checksum& checksum, std::span<std::uint8_t> frame);
// Whether the checksum at the end of `frame` matches the bytes it covers
// (true for None).
bool ChecksumMatches(const Checksum& checksum, std::span<const std::uint8_t> frame);

// "xor", "sum16le-inv", ...: the names protocol files use.
std::string_view ChecksumKindName(ChecksumKind kind);
std::optional<ChecksumKind> ChecksumKindByName(std::string_view name);

}  // namespace scooter
