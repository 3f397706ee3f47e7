#include "protocol/qs_s4.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "protocol/hex_text.h"

namespace scooter {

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

}  // namespace scooter
