#include "protocol/checksum.h"

#include <array>

namespace scooter {

namespace {

constexpr std::array<std::string_view, 8> kKindNames = {
    "none", "xor", "sum8", "sum16le", "sum16be", "sum16le-inv", "crc8-maxim", "crc16-modbus",
};

std::uint8_t Crc8Maxim(std::span<const std::uint8_t> bytes) {
  std::uint8_t crc = 0;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint8_t>((crc >> 1) ^ 0x8C) : crc >> 1;
  }
  return crc;
}

std::uint16_t Crc16Modbus(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

// The covered run of a frame whose last `size` bytes hold the checksum
// (empty when the frame cannot hold both).
std::span<const std::uint8_t> Covered(const Checksum& checksum, std::span<const std::uint8_t> frame, std::size_t size) {
  if (frame.size() < size || frame.size() - size < checksum.from) return {};
  return frame.subspan(checksum.from, frame.size() - size - checksum.from);
}

}  // namespace

std::uint16_t ChecksumValue(ChecksumKind kind, std::span<const std::uint8_t> bytes) {
  unsigned sum = 0;
  switch (kind) {
    case ChecksumKind::None: return 0;
    case ChecksumKind::Xor:
      for (std::uint8_t b : bytes) sum ^= b;
      return static_cast<std::uint16_t>(sum);
    case ChecksumKind::Sum8:
      for (std::uint8_t b : bytes) sum += b;
      return static_cast<std::uint16_t>(sum & 0xFF);
    case ChecksumKind::Sum16Le:
    case ChecksumKind::Sum16Be:
      for (std::uint8_t b : bytes) sum += b;
      return static_cast<std::uint16_t>(sum & 0xFFFF);
    case ChecksumKind::Sum16LeInv:
      for (std::uint8_t b : bytes) sum += b;
      return static_cast<std::uint16_t>(~sum & 0xFFFF);
    case ChecksumKind::Crc8Maxim: return Crc8Maxim(bytes);
    case ChecksumKind::Crc16Modbus: return Crc16Modbus(bytes);
  }
  return 0;
}

ChecksumBytes ChecksumWireBytes(ChecksumKind kind, std::uint16_t value) {
  const auto low = static_cast<std::uint8_t>(value & 0xFF);
  const auto high = static_cast<std::uint8_t>(value >> 8);
  switch (kind) {
    case ChecksumKind::Sum16Be: return {high, low};
    case ChecksumKind::Sum16Le:
    case ChecksumKind::Sum16LeInv:
    case ChecksumKind::Crc16Modbus: return {low, high};
    default: return {low, 0};
  }
}

void WriteChecksum(const Checksum& checksum, std::span<std::uint8_t> frame) {
  const std::size_t size = ChecksumSize(checksum.kind);
  if (size == 0 || frame.size() < size + checksum.from) return;
  const ChecksumBytes wire =
      ChecksumWireBytes(checksum.kind, ChecksumValue(checksum.kind, Covered(checksum, frame, size)));
  frame[frame.size() - size] = wire.first;
  if (size == 2) frame[frame.size() - 1] = wire.second;
}

bool ChecksumMatches(const Checksum& checksum, std::span<const std::uint8_t> frame) {
  const std::size_t size = ChecksumSize(checksum.kind);
  if (size == 0) return true;
  if (frame.size() < size + checksum.from) return false;
  const ChecksumBytes wire =
      ChecksumWireBytes(checksum.kind, ChecksumValue(checksum.kind, Covered(checksum, frame, size)));
  if (frame[frame.size() - size] != wire.first) return false;
  return size == 1 || frame[frame.size() - 1] == wire.second;
}

std::string_view ChecksumKindName(ChecksumKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::optional<ChecksumKind> ChecksumKindByName(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return static_cast<ChecksumKind>(i);
  }
  return std::nullopt;
}

}  // namespace scooter
