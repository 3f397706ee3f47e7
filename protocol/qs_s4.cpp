#include "protocol/qs_s4.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "protocol/hex_text.h"

namespace scooter {

std::uint16_t QsS4SpeedPeriod(int sliderPosition) {
  // The controller reports speed as a period, so standstill is a large
  // number rather than zero. Positions outside the slider's range are held
  // to it, so no caller can produce a wrapped period.
  const int v = std::clamp(sliderPosition, 0, 1024);
  if (v == 0) return 6000;
  return static_cast<std::uint16_t>(2049 - 2 * v);
}

void FinalizeQsS4Request(Frame& tx, std::uint8_t gearCode) {
  // The gear control does not touch the frame; the gear travels from
  // GearCode at every frame, whatever the template put in byte 4.
  tx[4] = gearCode;
  tx[kQsS4RequestLength - 1] = XorChecksum(std::span<const std::uint8_t>(tx.data(), kQsS4RequestLength - 1));
}

void FinalizeQsS4Response(Frame& tx) {
  tx[kQsS4ResponseLength - 1] = XorChecksum(std::span<const std::uint8_t>(tx.data(), kQsS4ResponseLength - 1));
}

QsS4RequestFields DecodeQsS4Request(const Frame& rx) {
  QsS4RequestFields f;
  f.throttle = rx[16] * 256 + rx[17];
  f.gearCode = rx[4];
  f.zeroStart = (rx[5] & qs_s4::kZeroStart) ? 1 : 0;
  f.cruise = (rx[18] & qs_s4::kCruise) ? 1 : 0;
  f.softStart = rx[10];
  f.ebsLevel = rx[9];
  f.powerLimit = rx[13];
  f.speedLimit = rx[12];
  f.motorPoles = rx[6];
  return f;
}

QsS4ResponseFields DecodeQsS4Response(const Frame& rx) {
  QsS4ResponseFields f;
  f.speedPeriod = rx[8] * 256 + rx[9];
  f.power = rx[7];
  return f;
}

std::string ComposeQsS4RequestText(std::uint8_t gearCode, std::uint8_t startFlags, std::uint8_t ebsLevel,
                                   std::uint8_t softStart, std::uint8_t speedLimit, std::uint8_t powerLimit,
                                   std::uint16_t throttle, std::uint8_t cruiseFlags) {
  char text[80];
  std::snprintf(text, sizeof text, "01 14 01 01 %.2X %.2X 1E 00 6B %.2X %.2X 00 %.2X %.2X 02 1C %.2X %.2X %.2X",
                unsigned{gearCode}, unsigned{startFlags}, unsigned{ebsLevel}, unsigned{softStart}, unsigned{speedLimit},
                unsigned{powerLimit}, unsigned{throttle} >> 8, unsigned{throttle} & 0xFFu, unsigned{cruiseFlags});
  return text;
}

std::string ComposeQsS4ResponseText(std::uint8_t errorFlags, std::uint8_t brakeFlags, std::uint8_t power,
                                    std::uint16_t speedPeriod) {
  char text[64];
  std::snprintf(text, sizeof text, "02 0E 01 %.2X %.2X 00 00 %.2X %.2X %.2X 00 00 0C", unsigned{errorFlags},
                unsigned{brakeFlags}, unsigned{power}, unsigned{speedPeriod} >> 8, unsigned{speedPeriod} & 0xFFu);
  return text;
}

}  // namespace scooter
