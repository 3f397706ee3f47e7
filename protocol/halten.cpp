#include "protocol/halten.h"

#include "protocol/frame_work.h"

#include <cstdio>
#include <span>

#include "protocol/hex_text.h"

namespace scooter {

// clang-format off
const std::array<std::uint8_t, 128> HaltenRequestMask = {
    0x7B, 0x00, 0x01, 0x26, 0x2F, 0x24, 0x25, 0x2A, 0x23, 0x28, 0x29, 0x4E, 0x77, 0x4C, 0x4D, 0x52,
    0x4B, 0x50, 0x51, 0x76, 0x7F, 0x74, 0x75, 0x7A, 0x73, 0x78, 0x79, 0x5E, 0x07, 0x5C, 0x5D, 0x62,
    0x5B, 0x60, 0x61, 0x06, 0x0F, 0x04, 0x05, 0x0A, 0x03, 0x08, 0x09, 0x2E, 0x57, 0x2C, 0x2D, 0x32,
    0x2B, 0x30, 0x31, 0x56, 0x5F, 0x54, 0x55, 0x5A, 0x53, 0x58, 0x59, 0x3E, 0x67, 0x3C, 0x3D, 0x42,
    0x3B, 0x40, 0x41, 0x66, 0x6F, 0x64, 0x65, 0x6A, 0x63, 0x68, 0x69, 0x0E, 0x37, 0x0C, 0x0D, 0x12,
    0x0B, 0x10, 0x11, 0x36, 0x3F, 0x34, 0x35, 0x3A, 0x33, 0x38, 0x39, 0x1E, 0x47, 0x1C, 0x1D, 0x22,
    0x1B, 0x20, 0x21, 0x46, 0x4F, 0x44, 0x45, 0x4A, 0x43, 0x48, 0x49, 0x6E, 0x17, 0x6C, 0x6D, 0x72,
    0x6B, 0x70, 0x71, 0x16, 0x1F, 0x14, 0x15, 0x1A, 0x13, 0x18, 0x19, 0x7E, 0x27, 0x7C, 0x7D, 0x02,
};

const std::array<std::uint8_t, 128> HaltenResponseMask = {
    0x5E, 0x23, 0x5C, 0x21, 0x2A, 0x2F, 0x28, 0x2D, 0x26, 0x2B, 0x24, 0x29, 0x52, 0x57, 0x50, 0x55,
    0x4E, 0x53, 0x4C, 0x51, 0x5A, 0x5F, 0x58, 0x5D, 0x56, 0x5B, 0x54, 0x59, 0x02, 0x07, 0x00, 0x05,
    0x3E, 0x03, 0x3C, 0x01, 0x0A, 0x0F, 0x08, 0x0D, 0x06, 0x0B, 0x04, 0x09, 0x32, 0x37, 0x30, 0x35,
    0x2E, 0x33, 0x2C, 0x31, 0x3A, 0x3F, 0x38, 0x3D, 0x36, 0x3B, 0x34, 0x39, 0x62, 0x67, 0x60, 0x65,
    0x1E, 0x63, 0x1C, 0x61, 0x6A, 0x6F, 0x68, 0x6D, 0x66, 0x6B, 0x64, 0x69, 0x12, 0x17, 0x10, 0x15,
    0x0E, 0x13, 0x0C, 0x11, 0x1A, 0x1F, 0x18, 0x1D, 0x16, 0x1B, 0x14, 0x19, 0x42, 0x47, 0x40, 0x45,
    0x7E, 0x43, 0x7C, 0x41, 0x4A, 0x4F, 0x48, 0x4D, 0x46, 0x4B, 0x44, 0x49, 0x72, 0x77, 0x70, 0x75,
    0x6E, 0x73, 0x6C, 0x71, 0x7A, 0x7F, 0x78, 0x7D, 0x76, 0x7B, 0x74, 0x79, 0x22, 0x27, 0x20, 0x25,
};
// clang-format on

namespace {

// Response bytes that travel as (value + mask). Byte 6 is the odd one out:
// it sits among masked bytes but goes on the wire as it is.
constexpr std::size_t kMaskedResponseBytes[] = {3, 4, 5, 7, 8, 9, 10, 11, 12};

constexpr std::size_t kChecksumIndex = kHaltenFrameLength - 1;

std::uint8_t ChecksumOfFirst(const Frame& frame, std::size_t count) {
  return XorChecksum(std::span<const std::uint8_t>(frame.data(), count));
}

}  // namespace

void FinalizeHaltenRequest(Frame& tx, std::uint8_t gearCode) {
  tx[5] = static_cast<std::uint8_t>(HaltenRequestMask[tx[2] & 0x7F] + gearCode);
  tx[kChecksumIndex] = ChecksumOfFirst(tx, kChecksumIndex);
}

void FinalizeHaltenResponse(Frame& tx, Frame& wire) {
  const std::uint8_t mask = HaltenResponseMask[tx[1] & 0x7F];
  tx[13] = mask;
  // Bytes 0..2, 6 and 13 go out as they are; the masked ones are overwritten.
  for (std::size_t i = 0; i < 14; ++i) wire[i] = tx[i];
  for (std::size_t i : kMaskedResponseBytes) wire[i] = static_cast<std::uint8_t>(tx[i] + mask);
  // The checksum covers the bytes as they travel. The unmasked frame gets
  // it too, so the line of the frame being sent shows what went out.
  const std::uint8_t sum = ChecksumOfFirst(wire, kChecksumIndex);
  wire[kChecksumIndex] = sum;
  tx[kChecksumIndex] = sum;
}

void UnmaskResponse(Frame& rx) {
  CountFrameWork(FrameWork::Unmask);
  const std::uint8_t mask = rx[13];
  for (std::size_t i : kMaskedResponseBytes) rx[i] = static_cast<std::uint8_t>(rx[i] - mask);
}

HaltenRequestFields DecodeHaltenRequest(const Frame& rx) {
  HaltenRequestFields f;
  f.zeroStart = (rx[6] & 0x02) ? 1 : 0;
  f.cruise = (rx[6] & 0x04) ? 1 : 0;
  f.softStart = (rx[6] & 0x08) ? 1 : 0;
  f.ebsLevel = rx[10];
  f.limitP8 = rx[7];
  // Deliberately not taken modulo 256: a frame whose gear byte is below its
  // mask shows up as a negative code instead of a plausible-looking gear.
  f.gearCode = static_cast<int>(rx[5]) - static_cast<int>(HaltenRequestMask[rx[2] & 0x7F]);
  return f;
}

HaltenResponseFields DecodeHaltenResponse(const Frame& rx) {
  HaltenResponseFields f;
  f.speedTime = rx[7] * 256 + rx[8];
  f.power = rx[10];
  return f;
}

std::string ComposeHaltenRequestText(std::uint8_t gearCode, std::uint8_t modeFlags, std::uint8_t limitP8,
                                     std::uint8_t ebsLevel) {
  // The template carries counter 00, so its gear byte is pre-masked with the
  // table's entry 0; finalisation re-masks it for the real counter anyway.
  const unsigned gearMasked = static_cast<std::uint8_t>(gearCode + HaltenRequestMask[0]);
  char text[64];
  std::snprintf(text, sizeof text, "01 03 00 00 00 %.2X %.2X %.2X 00 80 %.2X 00 00 00", gearMasked, unsigned{modeFlags},
                unsigned{limitP8}, unsigned{ebsLevel});
  return text;
}

std::string ComposeHaltenResponseText(std::uint8_t errorFlags, std::uint8_t brakeFlags, std::uint16_t speedTime,
                                      std::uint8_t power) {
  char text[64];
  std::snprintf(text, sizeof text, "36 00 00 %.2X %.2X 00 00 %.2X %.2X 00 %.2X 75 31 5E", unsigned{errorFlags},
                unsigned{brakeFlags}, unsigned{speedTime} >> 8, unsigned{speedTime} & 0xFFu, unsigned{power});
  return text;
}

std::string MaskDumpText() {
  std::string text;
  char entry[16];
  for (std::size_t i = 0; i < HaltenRequestMask.size(); ++i) {
    // Signed arithmetic on purpose: entries below 5 come out as 32-bit
    // two's complement (FFFFFFFB for 0x00), which is what the file holds.
    const int value = static_cast<int>(HaltenRequestMask[i]) - 5;
    std::snprintf(entry, sizeof entry, "%.2X", static_cast<unsigned>(value));
    text += entry;
    text += (i % 16 == 15) ? '\n' : ' ';
  }
  return text;
}

}  // namespace scooter
