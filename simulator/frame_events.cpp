/*
 * Turns frame log entries, noise and link gaps into JSON text, one object to a line.
 * AppendFrameEventLine sends a noise entry through the JSON library and a frame to
 * AppendFrameLine, which pieces its line together by hand: time or file position, direction, hex
 * text, checksum verdict, then the fields object. FrameEvent parses that same text back, so the
 * value and the line cannot differ. The Append functions add to what `out` already holds, so a
 * caller can gather several lines in one buffer. The only state kept between calls is the
 * per-thread time text in AppendIsoTime.
 */
#include "simulator/frame_events.h"

#include <charconv>
#include <climits>
#include <iterator>

#include "protocol/hex_text.h"
#include "protocol/protocol_description.h"
#include "serial/port_names.h"

namespace scooter {

namespace {

// The length of the well-formed UTF-8 sequence at `at` (Unicode's table of
// well-formed byte sequences: no overlong forms, no surrogates, nothing past
// U+10FFFF), 0 when there is none.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t at) {
  // The cast matters where char is signed: bytes from 0x80 up would otherwise compare as negative
  // numbers.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    // E0 80..9F would spell a value below U+0800, which fits two bytes; ED A0..BF would spell the
    // surrogates U+D800 to U+DFFF.
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    // F0 80..8F would stay below U+10000, and F4 90 would already be U+110000.
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    // ASCII, a lone continuation byte (80..BF), C0, C1 and F5 upwards start no multi-byte
    // sequence.
    return 0;
  }
  // Must come before the later bytes are read: a sequence cut off by the end of the text would be
  // read past it.
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  return length;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  // Where this string starts in `out`, so that the fallback can take back its own half-written
  // text and nothing the caller put before it.
  const std::size_t begin = out.size();
  out += '"';
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c >= 0x80) {
      const std::size_t length = Utf8SequenceAt(text, at);
      if (length == 0) {
        // Seldom (a device path's own bytes): the library's own replacing,
        // which its rules for a broken sequence decide, for the whole text.
        out.resize(begin);
        out += nlohmann::ordered_json(std::string(text))
                   .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        // dump has written both quotes, so the closing one at the end must not follow.
        return;
      }
      out.append(text, at, length);
      at += length;
      continue;
    }
    switch (c) {
      case '"': out += R"(\")"; break;
      case '\\': out += R"(\\)"; break;
      case '\b': out += R"(\b)"; break;
      case '\f': out += R"(\f)"; break;
      case '\n': out += R"(\n)"; break;
      case '\r': out += R"(\r)"; break;
      case '\t': out += R"(\t)"; break;
      default:
        if (c < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++at;
  }
  out += '"';
}

void AppendReceivedFields(std::string& out, const FrameLogEntry& record) {
  // Tested here because AppendFieldsObject goes straight to the protocol's description without
  // asking whether there is one.
  if (FindProtocol(record.protocol) == nullptr) {
    out += "{}";
    return;
  }
  AppendFieldsObject(out, record);
}

nlohmann::ordered_json FrameEvent(const FrameLogEntry& entry, std::int64_t runStartMs) {
  return nlohmann::ordered_json::parse(FrameEventLine(entry, runStartMs));
}

std::string FrameEventLine(const FrameLogEntry& entry, std::int64_t runStartMs) {
  std::string line;
  AppendFrameEventLine(line, entry, runStartMs);
  return line;
}

namespace {

void AppendInteger(std::string& out, long long value) {
  // A 64-bit value takes at most 20 characters with its sign, so to_chars always has room and
  // `error` needs no test.
  char digits[24];
  const auto [end, error] = std::to_chars(std::begin(digits), std::end(digits), value);
  out.append(digits, end);
}

// Seconds from milliseconds as the JSON library writes the double ms/1000:
// the shortest decimal, at least one digit after the point ("2.0", "0.05",
// "12.345"). Exact for every time below 10^12 s.
void AppendSeconds(std::string& out, std::int64_t ms) {
  // The sign is written apart because the whole seconds may be 0: -50 ms gives "-0.05", where -50
  // / 1000 alone would lose the minus.
  if (ms < 0) {
    out += '-';
    ms = -ms;
  }
  AppendInteger(out, ms / 1000);
  out += '.';
  int frac = static_cast<int>(ms % 1000);
  if (frac == 0) {
    out += '0';
    return;
  }
  char three[3] = {static_cast<char>('0' + frac / 100), static_cast<char>('0' + frac / 10 % 10),
                   static_cast<char>('0' + frac % 10)};
  // Drops trailing zeros: 50 ms gives "050", cut to "05". The loop needs no lower bound, since a
  // zero fraction has returned above and some digit is therefore not '0'.
  std::size_t n = 3;
  while (three[n - 1] == '0') --n;
  out.append(three, n);
}

// IsoTime, with the text of the current second kept: only the milliseconds
// change between the frames of one second.
void AppendIsoTime(std::string& out, std::int64_t timeMs) {
  thread_local std::int64_t cachedSecond = INT64_MIN;
  thread_local std::string cached;  // IsoTime of the second's start
  // Rounds down, also before the epoch, so that the milliseconds stay within 0..999: -1 ms belongs
  // to second -1 with 999 ms, and -1000 ms to second -1 with 0.
  const std::int64_t second = timeMs >= 0 ? timeMs / 1000 : -((-timeMs + 999) / 1000);
  if (second != cachedSecond) {
    cached = IsoTime(second * 1000);
    cachedSecond = second;
  }
  const int millis = static_cast<int>(timeMs - second * 1000);
  // Relies on IsoTime writing exactly three digits after the point: they are replaced by the
  // frame's own, and the copy resumes behind them at point + 4.
  const std::size_t point = cached.find('.');  // "...T01:30:00.000+00:00"
  out.append(cached, 0, point + 1);
  out += static_cast<char>('0' + millis / 100);
  out += static_cast<char>('0' + millis / 10 % 10);
  out += static_cast<char>('0' + millis % 10);
  out.append(cached, point + 4);
}

}  // namespace

void AppendSecondsValue(std::string& out, std::int64_t ms) { AppendSeconds(out, ms); }

void AddNoiseKeys(nlohmann::ordered_json& event, std::uint64_t bytes, std::uint64_t badChecksums) {
  event["bytes"] = bytes;
  event["bad_checksums"] = badChecksums;
}

nlohmann::ordered_json NoiseEvent(const FrameLogEntry& entry, std::int64_t runStartMs) {
  nlohmann::ordered_json event;
  event["event"] = "noise";
  event["t"] = static_cast<double>(entry.timeMs - runStartMs) / 1000.0;
  AddNoiseKeys(event, entry.noiseBytes, entry.noiseBadChecksums);
  return event;
}

void AppendFieldsObject(std::string& out, const FrameLogEntry& entry) {
  // The record's values beside the rows they came from, without collecting
  // them first: this runs for every frame.
  const ProtocolDescription& description = DescriptionOf(entry);
  const Direction direction = IsRequest(entry) ? Direction::Request : Direction::Response;
  out += '{';
  std::size_t n = 0;
  for (const FieldRow& row : description.fields) {
    // `n` moves on only with a row of the frame's direction, as the record holds values for those
    // rows alone, in table order. With rows request, response, response, a response's fields[0]
    // goes to the second row. Once the record's values are used up, the remaining rows are left
    // out.
    if (row.direction != direction || n == entry.fieldCount) continue;
    if (n != 0) out += ',';
    out += '"';
    out += FieldName(row.field);
    out += R"(":)";
    AppendFieldValue(out, row, RawOfRecord(row, entry.fields[n]));
    ++n;
  }
  out += '}';
}

void AppendFrameLine(std::string& out, const FrameLogEntry& entry, const FrameLinePlace& place) {
  out += R"({"event":"frame",)";
  if (place.fileLine != 0) {
    out += R"("line":)";
    AppendInteger(out, static_cast<long long>(place.fileLine));
    out += R"(,"index":)";
    AppendInteger(out, place.fileIndex);
    out += place.afterIndex;
  } else {
    out += R"("time":")";
    AppendIsoTime(out, entry.timeMs);
    out += R"(","t":)";
    AppendSeconds(out, entry.timeMs - place.runStartMs);
    if (place.heard) {
      out += R"(,"index":)";
      AppendInteger(out, static_cast<long long>(entry.index));
      out += R"(,"tap":)";
      AppendInteger(out, entry.tap);
    }
  }
  const bool request = IsRequest(entry);
  if (place.heard) {
    out += request ? R"(,"dir":"request","protocol":")" : R"(,"dir":"response","protocol":")";
  } else {
    out += entry.direction == FrameDirection::Rx ? R"(,"dir":"rx","protocol":")" : R"(,"dir":"tx","protocol":")";
  }
  out += ProtocolName(entry.protocol);
  out += R"(","hex":")";
  AppendHex(out, std::span<const std::uint8_t>(entry.bytes.data(), entry.length), HexBlanks::Between);
  // Each case begins with the quote that closes the hex string and ends by opening "fields", so a
  // new verdict needs a case of its own here.
  switch (entry.checksum) {
    case ChecksumVerdict::None: out += R"(","checksum_ok":null,"fields":)"; break;
    case ChecksumVerdict::Ok: out += R"(","checksum_ok":true,"fields":)"; break;
    case ChecksumVerdict::Bad: out += R"(","checksum_ok":false,"fields":)"; break;
  }
  AppendFieldsObject(out, entry);
  if (entry.hasUnmasked && entry.length > 0) {
    out += R"(,"unmasked":")";
    // The unmasked copy has no length of its own; it shares that of the received bytes.
    AppendHex(out, std::span<const std::uint8_t>(entry.unmasked.data(), entry.length), HexBlanks::Between);
    out += '"';
  }
  // For a frame read from a file these keys can come in through `atEnd`, and writing them here too
  // would give the line the same key twice.
  if (place.heard && place.fileLine == 0 && !request) {
    out += R"(,"reply_to":)";
    if (entry.replyTo >= 0) {
      AppendInteger(out, entry.replyTo);
      out += R"(,"gap_ms":)";
      AppendInteger(out, entry.gapMs);
    } else {
      out += R"(null,"gap_ms":null)";
    }
  }
  out += place.atEnd;
  out += "}\n";
}

void AppendFrameEventLine(std::string& out, const FrameLogEntry& entry, std::int64_t runStartMs) {
  if (entry.kind == FrameLogKind::Noise) {
    // Seldom beside the frames: the JSON library may write it.
    out += NoiseEvent(entry, runStartMs).dump();
    out += '\n';
    return;
  }
  // An entry with tap 0 gets "rx" or "tx" as its direction and no index, tap or reply keys.
  AppendFrameLine(out, entry, FrameLinePlace::AsCame(runStartMs, entry.tap > 0));
}

void AddLinkGapKeys(nlohmann::ordered_json& line, LinkGap gap, const SimulatorCore& logic,
                    std::chrono::milliseconds gapLength) {
  // ordered_json keeps the keys in the order they are assigned, so the order here is the order in
  // the line. `gapLength` is used only for a link that came back.
  line["port"] = logic.PortName();
  if (gap == LinkGap::Lost) {
    line["status"] = logic.m_portStatusText;
    line["reason"] = logic.m_portReason;
    line["waiting_for"] = logic.ReopenName();
  } else {
    line["device"] = ResolvedDevice(logic.Port().Path());
    line["gap_ms"] = gapLength.count();
    line["status"] = logic.m_portStatusText;
  }
}

std::string LinkGapLine(LinkGap gap, const SimulatorCore& logic, std::chrono::milliseconds gapLength,
                        std::int64_t nowMs, std::int64_t runStartMs) {
  nlohmann::ordered_json line;
  line["event"] = gap == LinkGap::Lost ? "device_lost" : "reconnected";
  // Both times must come from the same clock as the entries' timeMs for the gap to line up with
  // the frames around it; 4200 ms after the start gives 4.2.
  line["t"] = static_cast<double>(nowMs - runStartMs) / 1000.0;
  AddLinkGapKeys(line, gap, logic, gapLength);
  return line.dump() + "\n";
}

}  // namespace scooter
