// Reading back the frame lines the programs write (AppendFrameLine), without
// the JSON library: a frame log of a million lines is read at the speed of
// the disk, not of a general parser.
//
// The reader takes a line only in the shape the writer gives it: the keys
// in the writer's order, each at most once, no blank between the tokens,
// and each value of the kind the writer puts there:
//
//   "event"                      "frame", always first
//   "line", "index"              a count (0 or digits not beginning with 0)
//   "tap"                        a count from 1
//   "time", "dir", "protocol",   text of printable ASCII with no '"' or '\'
//   "hex", "unmasked"
//   "t"                          a decimal number, no exponent, at most
//                                3 digits after the point
//   "checksum_ok"                true, false or null
//   "fields"                     an object of names (a-z, 0-9, _) to integers
//   "reply_to"                   a count or null
//   "gap_ms"                     an integer or null
//
// in this order: event, line, time, t, index, tap, dir, protocol, hex,
// checksum_ok, fields, unmasked, reply_to, gap_ms, time (a line as it came
// has its time after "event", a line read back from a file after the rest),
// any of them left out but "event". Blanks (space, tab, CR) may follow the
// closing brace. Numbers have a bounded count of digits, so each is exact as
// the JSON library would read it.
//
// Any other line, valid JSON or not, is declined: the caller reads it with
// the JSON library, which then decides. Within the shape the two agree on
// every value, so what a line decodes to does not depend on which read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace scooter {

// A frame line's values as they stand in it, JSON text (a text with its
// quotes); empty when the line has no such key. Views into the line.
struct FrameLineView {
  std::string_view line, time, t, index, tap, dir, protocol, hex, checksumOk, fields, unmasked, replyTo, gapMs;
};

// The line's values, or nullopt when it is not in the writer's shape.
std::optional<FrameLineView> ReadFrameLine(std::string_view text);

// A text value without its quotes (the shape has no escapes).
inline std::string_view Unquoted(std::string_view value) { return value.substr(1, value.size() - 2); }
// A count's value.
std::uint64_t CountOf(std::string_view value);
// A number's value, as the JSON library reads it.
double NumberOf(std::string_view value);

}  // namespace scooter
