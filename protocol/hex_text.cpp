#include "protocol/hex_text.h"

#include <algorithm>
#include <cstdint>

#include "protocol/protocol_description.h"

namespace scooter {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void AppendHex(std::string& out, std::span<const std::uint8_t> bytes, HexBlanks blanks) {
  if (bytes.empty()) return;
  const std::size_t at = out.size();
  out.resize(at + bytes.size() * 3 - (blanks == HexBlanks::Between ? 1 : 0));
  char* p = out.data() + at;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && blanks == HexBlanks::Between) *p++ = ' ';
    *p++ = kHexDigits[bytes[i] >> 4];
    *p++ = kHexDigits[bytes[i] & 0x0F];
    if (blanks == HexBlanks::AfterEach) *p++ = ' ';
  }
}

std::uint8_t XorChecksum(std::span<const std::uint8_t> bytes) {
  std::uint8_t sum = 0;
  for (std::uint8_t b : bytes) sum ^= b;
  return sum;
}

std::int32_t ReadHexNumber(std::string_view text, std::size_t pos) {
  const std::size_t end = text.size();
  std::size_t i = pos;
  while (i < end && IsSpace(text[i])) ++i;

  bool negative = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // "0x" only counts as a prefix when a digit follows; otherwise the 0 is
  // the number and the x ends it, which gives 0 either way.
  if (i + 2 < end && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') && HexValue(text[i + 2]) >= 0) {
    i += 2;
  }

  // The magnitude stops growing once it is past every limit, so no token,
  // however long, can overflow it.
  constexpr std::int64_t kCap = std::int64_t{1} << 32;
  std::int64_t magnitude = 0;
  for (; i < end; ++i) {
    const int digit = HexValue(text[i]);
    if (digit < 0) break;
    magnitude = std::min(magnitude * 16 + digit, kCap);
  }

  constexpr std::int64_t kMax = INT32_MAX;
  constexpr std::int64_t kMinMagnitude = -static_cast<std::int64_t>(INT32_MIN);
  if (negative) return static_cast<std::int32_t>(-std::min(magnitude, kMinMagnitude));
  return static_cast<std::int32_t>(std::min(magnitude, kMax));
}

std::size_t CharacterCount(std::string_view utf8) {
  // Every character has exactly one byte that is not a continuation byte
  // (10xxxxxx).
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::size_t ParseTemplate(std::string_view text, std::size_t maxCount, Frame& tx) {
  const std::size_t length = text.size();
  const std::size_t limit = std::min(maxCount, tx.size());
  if (CharacterCount(text) < 2 || limit == 0) return 0;

  // The cursor never passes the last character, and standing on it ends the
  // text. Each token is read from the blank in front of it, so a run of two
  // or more blanks at the end still yields one more byte, 00, while a single
  // trailing blank does not.
  const std::size_t last = length - 1;
  std::size_t i = 0;
  std::size_t n = 0;
  for (;;) {
    tx[n] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(ReadHexNumber(text, i)) & 0xFFu);
    ++n;

    if (text[i] == ' ') {
      while (i < last && text[i] == ' ') ++i;
    }
    while (i < last && text[i] != ' ') ++i;

    if (i == last || n >= limit) return n;
  }
}

std::size_t TemplateMaxCount(LinkRole role, ProtocolKind protocol) {
  const ProtocolDescription& d = ProtocolOrRaw(protocol);
  const std::size_t most = d.Timing(role).templateBytes;
  return most != 0 ? most : d.Sent(role).length;
}

}  // namespace scooter
