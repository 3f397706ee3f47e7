#include "simulator/frame_line_reader.h"

#include <charconv>
#include <cstddef>
#include <iterator>

namespace scooter {
namespace {

enum class Kind : std::uint8_t { Count, CountFrom1, Text, Number, Verdict, Fields, CountOrNull, IntegerOrNull };

struct KeyPlace {
  std::string_view name;
  std::string_view FrameLineView::*value;
  Kind kind;
};

// The writer's order. "time" comes first in a line as it came, last in one
// read back from a file; never twice.
constexpr KeyPlace kOrder[] = {
    {"line", &FrameLineView::line, Kind::Count},
    {"time", &FrameLineView::time, Kind::Text},
    {"t", &FrameLineView::t, Kind::Number},
    {"index", &FrameLineView::index, Kind::Count},
    {"tap", &FrameLineView::tap, Kind::CountFrom1},
    {"dir", &FrameLineView::dir, Kind::Text},
    {"protocol", &FrameLineView::protocol, Kind::Text},
    {"hex", &FrameLineView::hex, Kind::Text},
    {"checksum_ok", &FrameLineView::checksumOk, Kind::Verdict},
    {"fields", &FrameLineView::fields, Kind::Fields},
    {"unmasked", &FrameLineView::unmasked, Kind::Text},
    {"reply_to", &FrameLineView::replyTo, Kind::CountOrNull},
    {"gap_ms", &FrameLineView::gapMs, Kind::IntegerOrNull},
    {"time", &FrameLineView::time, Kind::Text},
};

constexpr std::string_view kStart = R"({"event":"frame")";

// Digits that keep every count within 64 bits and every integer within a
// signed 64 bits; a number's whole and fraction digits as the writer's
// seconds have them, 15 significant digits at most, which every strtod and
// from_chars turn into the same nearest double.
constexpr std::size_t kCountDigits = 19;
constexpr std::size_t kIntegerDigits = 18;
constexpr std::size_t kWholeDigits = 12;
constexpr std::size_t kFractionDigits = 3;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Each reader below takes the token at `p` and returns the end of it, or
// nullptr when there is none of its kind. A token that runs on past its
// bound leaves a byte the caller does not take, so the line is declined.

// 1 to `most` digits, the first not 0 unless it is alone; `from1` refuses 0.
const char* Digits(const char* p, const char* end, std::size_t most, bool from1 = false) {
  if (p == end || !IsDigit(*p)) return nullptr;
  if (*p == '0') return from1 ? nullptr : p + 1;
  const char* start = p;
  while (p != end && IsDigit(*p) && static_cast<std::size_t>(p - start) < most) ++p;
  return p;
}

const char* Literal(const char* p, const char* end, std::string_view word) {
  if (static_cast<std::size_t>(end - p) < word.size() || std::string_view(p, word.size()) != word) return nullptr;
  return p + word.size();
}

const char* Integer(const char* p, const char* end) {
  if (p != end && *p == '-') return Digits(p + 1, end, kIntegerDigits, true);
  return Digits(p, end, kCountDigits);
}

const char* Number(const char* p, const char* end) {
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  p = Digits(p, end, kWholeDigits);
  if (p == nullptr) return nullptr;
  if (p == end || *p != '.') {
    // "-0" is an integer to the JSON library, 0 and not -0.
    return negative && p[-1] == '0' && p[-2] == '-' ? nullptr : p;
  }
  ++p;
  const char* start = p;
  while (p != end && IsDigit(*p) && static_cast<std::size_t>(p - start) < kFractionDigits) ++p;
  return p == start ? nullptr : p;
}

const char* Text(const char* p, const char* end) {
  if (p == end || *p != '"') return nullptr;
  for (++p; p != end; ++p) {
    const char c = *p;
    if (c == '"') return p + 1;
    if (c < 0x20 || c > 0x7E || c == '\\') return nullptr;
  }
  return nullptr;
}

bool IsNameByte(char c) { return (c >= 'a' && c <= 'z') || IsDigit(c) || c == '_'; }

const char* Fields(const char* p, const char* end) {
  if (p == end || *p != '{') return nullptr;
  ++p;
  if (p != end && *p == '}') return p + 1;
  for (;;) {
    if (p == end || *p != '"') return nullptr;
    const char* name = ++p;
    while (p != end && IsNameByte(*p)) ++p;
    if (p == name || p == end || *p != '"') return nullptr;
    ++p;
    if (p == end || *p != ':') return nullptr;
    p = Integer(p + 1, end);
    if (p == nullptr || p == end) return nullptr;
    if (*p == '}') return p + 1;
    if (*p != ',') return nullptr;
    ++p;
  }
}

const char* Value(Kind kind, const char* p, const char* end) {
  switch (kind) {
    case Kind::Count: return Digits(p, end, kCountDigits);
    case Kind::CountFrom1: return Digits(p, end, kCountDigits, true);
    case Kind::Text: return Text(p, end);
    case Kind::Number: return Number(p, end);
    case Kind::Verdict:
      if (const char* q = Literal(p, end, "true")) return q;
      if (const char* q = Literal(p, end, "false")) return q;
      return Literal(p, end, "null");
    case Kind::Fields: return Fields(p, end);
    case Kind::CountOrNull:
      if (const char* q = Literal(p, end, "null")) return q;
      return Digits(p, end, kCountDigits);
    case Kind::IntegerOrNull:
      if (const char* q = Literal(p, end, "null")) return q;
      return Integer(p, end);
  }
  return nullptr;
}

}  // namespace

std::optional<FrameLineView> ReadFrameLine(std::string_view text) {
  if (!text.starts_with(kStart)) return std::nullopt;
  const char* p = text.data() + kStart.size();
  const char* const end = text.data() + text.size();
  FrameLineView view;
  std::size_t next = 0;  // the first place in kOrder the next key may take
  while (p != end && *p == ',') {
    ++p;
    if (p == end || *p != '"') return std::nullopt;
    const char* name = ++p;
    while (p != end && *p != '"') ++p;
    if (p == end) return std::nullopt;
    const std::string_view key(name, static_cast<std::size_t>(p - name));
    ++p;
    if (p == end || *p != ':') return std::nullopt;
    ++p;
    std::size_t place = next;
    while (place < std::size(kOrder) && kOrder[place].name != key) ++place;
    if (place == std::size(kOrder)) return std::nullopt;
    std::string_view& value = view.*kOrder[place].value;
    if (!value.empty()) return std::nullopt;  // "time" a second time
    next = place + 1;
    const char* valueEnd = Value(kOrder[place].kind, p, end);
    if (valueEnd == nullptr) return std::nullopt;
    value = std::string_view(p, static_cast<std::size_t>(valueEnd - p));
    p = valueEnd;
  }
  if (p == end || *p != '}') return std::nullopt;
  for (++p; p != end; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\r') return std::nullopt;
  }
  return view;
}

std::uint64_t CountOf(std::string_view value) {
  std::uint64_t count = 0;
  std::from_chars(value.data(), value.data() + value.size(), count);
  return count;
}

double NumberOf(std::string_view value) {
  double number = 0;
  std::from_chars(value.data(), value.data() + value.size(), number);
  return number;
}

}  // namespace scooter
