// Hex text of frames, byte templates typed by the user, and the XOR checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "protocol/frame.h"

namespace scooter {

// The one hex formatter: two upper-case digits a byte, and a blank after
// each byte (the windows' boxes: "01 0A FF ") or only between bytes (the
// frame lines: "01 0A FF").
enum class HexBlanks : std::uint8_t { AfterEach, Between };
void AppendHex(std::string& out, std::span<const std::uint8_t> bytes, HexBlanks blanks);

// "%.2X " per byte: n bytes give 3n characters, the last a blank.
inline std::string FormatHex(std::span<const std::uint8_t> bytes) {
  std::string text;
  AppendHex(text, bytes, HexBlanks::AfterEach);
  return text;
}
// The first `count` bytes of a frame.
inline std::string FormatHex(const Frame& frame, std::size_t count) {
  return FormatHex(std::span<const std::uint8_t>(frame.data(), count));
}

// XOR of all bytes (0 for none).
std::uint8_t XorChecksum(std::span<const std::uint8_t> bytes);

// The number reader of templates: skips leading white space, takes an
// optional sign and 0x/0X prefix, then hex digits of either case; saturates
// at the signed 32-bit limits; no digits give 0. Reads from `pos` onwards
// and never past the end of `text` (it need not be terminated); a `pos` at
// or past the end gives 0.
std::int32_t ReadHexNumber(std::string_view text, std::size_t pos);

// The number of characters (code points) in UTF-8 text. Template lengths
// are counted in characters, as the user sees them: a Cyrillic letter is
// two bytes but one character.
std::size_t CharacterCount(std::string_view utf8);

// Writes up to `maxCount` bytes parsed from `text` into `tx` from byte 0 up;
// bytes not written keep their values. `maxCount` is held to the frame's
// size; 0 stores nothing, and so does text shorter than two characters.
// Only the blank (0x20) separates tokens. Returns the number of bytes
// stored. The caller holds the lock of the frame being composed.
std::size_t ParseTemplate(std::string_view text, std::size_t maxCount, Frame& tx);

// The most bytes a template may store, by program and protocol: the
// protocol's templateBytes for the program (RoleTiming), else its sent
// frame's length; for no protocol, the raw test mode's.
std::size_t TemplateMaxCount(LinkRole role, ProtocolKind protocol);

}  // namespace scooter
