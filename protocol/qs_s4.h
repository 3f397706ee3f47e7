// QS-S4 (9600 baud): 20-byte request from the display, 14-byte response from
// the controller; nothing masked, no counter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/frame.h"

namespace scooter {

inline constexpr std::size_t kQsS4RequestLength = 20;
inline constexpr std::size_t kQsS4ResponseLength = 14;

// Byte offsets of the fields that the windows' controls write.
namespace qs_s4_request {
inline constexpr std::size_t kStartFlags = 5;
inline constexpr std::size_t kEbsLevel = 9;
inline constexpr std::size_t kSoftStart = 10;
inline constexpr std::size_t kSpeedLimit = 12;
inline constexpr std::size_t kPowerLimit = 13;
inline constexpr std::size_t kThrottleHigh = 16;
inline constexpr std::size_t kThrottleLow = 17;
inline constexpr std::size_t kCruiseFlags = 18;
}  // namespace qs_s4_request
namespace qs_s4_response {
inline constexpr std::size_t kErrorFlags = 3;
inline constexpr std::size_t kBrakeFlags = 4;
inline constexpr std::size_t kPower = 7;
inline constexpr std::size_t kSpeedPeriodHigh = 8;
inline constexpr std::size_t kSpeedPeriodLow = 9;
}  // namespace qs_s4_response

namespace qs_s4 {
// Response byte 3.
inline constexpr std::uint8_t kCruiseConfirm = 0x04;
inline constexpr std::uint8_t kErrE06 = 0x08;
inline constexpr std::uint8_t kErrE09 = 0x10;
inline constexpr std::uint8_t kErrE08 = 0x20;
inline constexpr std::uint8_t kErrE07 = 0x40;
// Response byte 4.
inline constexpr std::uint8_t kErrE11 = 0x10;
inline constexpr std::uint8_t kBrake = 0x20;
// Request byte 5 and byte 18.
inline constexpr std::uint8_t kZeroStart = 0x40;
inline constexpr std::uint8_t kCruise = 0x40;
}  // namespace qs_s4

// Display side: tx[4] = gear code, tx[19] = checksum of bytes 0..18.
void FinalizeQsS4Request(Frame& tx, std::uint8_t gearCode);
// Controller side: tx[13] = checksum of bytes 0..12.
void FinalizeQsS4Response(Frame& tx);

struct QsS4RequestFields {
  int throttle = 0;
  int gearCode = 0;
  int zeroStart = 0;  // 0 or 1
  int cruise = 0;     // 0 or 1
  int softStart = 0;
  int ebsLevel = 0;
  int powerLimit = 0;
  int speedLimit = 0;
  int motorPoles = 0;
};
QsS4RequestFields DecodeQsS4Request(const Frame& rx);

struct QsS4ResponseFields {
  int speedPeriod = 0;
  int power = 0;
};
QsS4ResponseFields DecodeQsS4Response(const Frame& rx);

}  // namespace scooter
