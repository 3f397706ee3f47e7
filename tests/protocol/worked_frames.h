// The worked example frames of each kind, as on the wire (the same frames
// the link tests use).
#pragma once

namespace scooter::testing {

inline constexpr const char* kHaltenRequest = "01 03 01 00 00 05 08 5A 00 80 01 00 00 00 D5";
inline constexpr const char* kHaltenResponseWire = "36 01 00 23 43 23 00 23 23 23 28 98 54 23 90";
inline constexpr const char* kHaltenResponsePlain = "36 01 00 00 20 00 00 00 00 00 05 75 31 23 90";
inline constexpr const char* kQsS4Request = "01 14 01 01 05 00 1E 00 6B 01 01 00 5A 01 02 1C 00 00 0C 2C";
inline constexpr const char* kQsS4Response = "02 0E 01 00 00 00 00 32 17 70 00 00 0C 54";

}  // namespace scooter::testing
