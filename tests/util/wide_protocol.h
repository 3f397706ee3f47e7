// A protocol from a file whose fields reach past what an int holds and come
// in fractions, for the tests of what shows and writes such values: a 4-byte
// odometer and a voltage in tenths (little-endian) in the request, a signed
// current in hundredths in the response. Its request A5 EE 6B 28 00 7D 00
// 00 75 carries odometer 4000000000 and voltage 12.5; it goes out every
// 20 ms, so that a short run sends it more than once.
#pragma once

namespace scooter::testing {

inline constexpr const char* kWideProtocol = R"(id = "wide-9600"
baud = 9600

[request]
start = "A5"
length = 9
checksum = "xor"
period_ms = 20

[[request.field]]
name = "odometer"
byte = 1
width = 4

[[request.field]]
name = "voltage"
byte = 5
width = 2
order = "le"
scale = 0.1

[response]
start = "C3"
length = 4
checksum = "xor"

[[response.field]]
name = "current"
byte = 1
width = 2
signed = true
scale = 0.01
)";

}  // namespace scooter::testing
