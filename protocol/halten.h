// Halten RS (1200 baud): 15-byte request from the display, 15-byte response
// from the controller, both with a frame counter and masked payload.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/frame.h"

namespace scooter {

inline constexpr std::size_t kHaltenFrameLength = 15;

// Byte offsets of the fields that the windows' controls write.
namespace halten_request {
inline constexpr std::size_t kModeFlags = 6;
inline constexpr std::size_t kLimitP8 = 7;
inline constexpr std::size_t kEbsLevel = 10;
}  // namespace halten_request
namespace halten_response {
inline constexpr std::size_t kErrorFlags = 3;
inline constexpr std::size_t kBrakeFlags = 4;
inline constexpr std::size_t kSpeedTimeHigh = 7;
inline constexpr std::size_t kSpeedTimeLow = 8;
inline constexpr std::size_t kPower = 10;
}  // namespace halten_response

// Both tables are indexed by the frame counter AND 0x7F.
extern const std::array<std::uint8_t, 128> HaltenRequestMask;
extern const std::array<std::uint8_t, 128> HaltenResponseMask;

// Response bits as written when the user toggles a box while frames are sent
// (byte 3 unless noted). The default text puts E06..E08 at other bits
// (the Halten RS file's [response.compose]).
namespace halten_toggle {
inline constexpr std::uint8_t kErrE06 = 0x20;
inline constexpr std::uint8_t kErrE07 = 0x40;
inline constexpr std::uint8_t kErrE08 = 0x04;
inline constexpr std::uint8_t kErrE09 = 0x10;
inline constexpr std::uint8_t kCruiseConfirm = 0x04;
inline constexpr std::uint8_t kErrE11 = 0x02;  // byte 4
inline constexpr std::uint8_t kBrake = 0x20;   // byte 4
}  // namespace halten_toggle

// Request byte 6 (mode_flags).
namespace halten_mode {
inline constexpr std::uint8_t kZeroStart = 0x02;
inline constexpr std::uint8_t kCruise = 0x04;
inline constexpr std::uint8_t kSoftStart = 0x08;
}  // namespace halten_mode

// Display side, after the counter step: masks the gear into tx[5] and puts
// the checksum into tx[14].
void FinalizeHaltenRequest(Frame& tx, std::uint8_t gearCode);

// Controller side, after the counter step: tx[13] = mask, wire = masked copy
// of tx, tx[14] = wire[14] = checksum of the masked bytes.
void FinalizeHaltenResponse(Frame& tx, Frame& wire);

// Removes the mask (byte 13) from bytes 3..5 and 7..12 of a received response.
void UnmaskResponse(Frame& rx);

struct HaltenRequestFields {
  int zeroStart = 0;  // 0 or 1
  int cruise = 0;
  int softStart = 0;
  int ebsLevel = 0;
  int limitP8 = 0;
  int gearCode = 0;  // signed: byte 5 minus its mask, may be negative
};
HaltenRequestFields DecodeHaltenRequest(const Frame& rx);

struct HaltenResponseFields {
  int speedTime = 0;
  int power = 0;
};
// On a frame already unmasked.
HaltenResponseFields DecodeHaltenResponse(const Frame& rx);

// The text of the request mask table dump (8 lines of 16, each entry minus 5).
std::string MaskDumpText();
inline constexpr const char* kMaskDumpFileName = "b5hex-5.txt";

}  // namespace scooter
