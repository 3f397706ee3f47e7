#include "monitor/dozor_decode.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "link/block_lines.h"
#include "link/frame_log.h"
#include "link/frame_log_text.h"
#include "link/utf8_path.h"
#include "protocol/protocol_description.h"
#include "simulator/decode_file.h"
#include "simulator/frame_events.h"
#include "simulator/frame_line_reader.h"
#include "simulator/headless.h"

namespace scooter::monitor {
namespace {

using Json = nlohmann::ordered_json;

// Far above any line written (a QS-S4 response line with its fields is some
// 400 bytes); a longer line is an error, not a buffer.
constexpr std::size_t kMaxLineLength = 64 * 1024;

// What a frame line's keys must hold, when they are there: a file is
// outside input, and a value of another type is a bad line, not a fault.
enum class Expect { String, Count, CountOrNull, IntegerOrNull, Tap };

struct KeyRule {
  const char* key;
  Expect expect;
  bool required;
};

constexpr KeyRule kFrameKeys[] = {
    {"protocol", Expect::String, true},       {"hex", Expect::String, true},
    {"dir", Expect::String, false},           {"index", Expect::Count, false},
    {"tap", Expect::Tap, false},              {"reply_to", Expect::CountOrNull, false},
    {"gap_ms", Expect::IntegerOrNull, false}, {"time", Expect::String, false},
};

bool Holds(const Json& value, Expect expect) {
  switch (expect) {
    case Expect::String: return value.is_string();
    case Expect::Count: return value.is_number_unsigned();
    case Expect::CountOrNull: return value.is_null() || value.is_number_unsigned();
    case Expect::IntegerOrNull: return value.is_null() || value.is_number_integer();
    case Expect::Tap: return value.is_number_unsigned() && value.get<std::uint64_t>() >= 1;
  }
  return false;
}

std::string_view WhatItMustBe(Expect expect) {
  switch (expect) {
    case Expect::String: return "строкой";
    case Expect::Count: return "целым числом от 0";
    case Expect::CountOrNull: return "целым числом от 0 или null";
    case Expect::IntegerOrNull: return "целым числом или null";
    case Expect::Tap: return "целым числом от 1";
  }
  return {};
}

// Why a frame line's keys are not what they must be; "" when they are.
std::string KeyFault(const Json& line) {
  for (const KeyRule& rule : kFrameKeys) {
    const auto value = line.find(rule.key);
    if (value == line.end()) {
      if (rule.required) return "нет поля \"" + std::string(rule.key) + "\"";
      continue;
    }
    if (!Holds(*value, rule.expect))
      return "поле \"" + std::string(rule.key) + "\" должно быть " + std::string(WhatItMustBe(rule.expect));
  }
  return {};
}

// A UTF-8 byte-order mark, as some editors put before the first line.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string Dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool Write(std::FILE* out, const Json& event) {
  const std::string line = Dump(event) + "\n";
  return std::fwrite(line.data(), 1, line.size(), out) == line.size() && !std::ferror(out);
}

// "01 03 0A": two hex digits a byte, one blank between; nullopt otherwise.
std::optional<std::size_t> ParseHex(std::string_view text, Frame& bytes) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::size_t count = 0;
  // Each step covers two digits and the blank after them: "01 03 0A" is read at 0, 3 and 6 and
  // gives 3 bytes. A lone last digit, as in "01 0", fails the length test. On failure `bytes` may
  // be partly filled.
  for (std::size_t pos = 0; pos < text.size(); pos += 3) {
    if (count == bytes.size() || pos + 2 > text.size()) return std::nullopt;
    const int high = digit(text[pos]);
    const int low = digit(text[pos + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    if (pos + 2 < text.size() && text[pos + 2] != ' ') return std::nullopt;
    bytes[count++] = static_cast<std::uint8_t>(high * 16 + low);
  }
  // The loop accepts a blank after the last byte ("01 "), so it is refused here. The count is
  // tested first because back() on empty text is undefined.
  if (count == 0 || text.back() == ' ') return std::nullopt;
  return count;
}

// A frame of the shape: its start bytes, and a length the shape allows
// (for a length that travels in the frame, the one its length byte tells).
bool Fits(const FrameShape& shape, const Frame& bytes, std::size_t length) {
  if (FrameLengthOf(shape, std::span(bytes.data(), length)) != length) return false;
  for (std::size_t i = 0; i < shape.startCount; ++i) {
    if (bytes[i] != shape.start[i]) return false;
  }
  return true;
}

// What the decoding takes of a frame line whose keys KeyFault passed, from
// either reading of it.
struct FrameKeys {
  std::string_view protocol;
  std::string_view hex;
  std::string_view dir;  // "" when the line has none
  std::optional<long long> index;
  // What the line carried on, already JSON: after "index", and at the end.
  std::string afterIndex;
  std::string atEnd;
};

void PassOn(std::string& out, std::string_view key, std::string_view json) {
  out += ",\"";
  out += key;
  out += "\":";
  out += json;
}

class FrameLogDecoder {
 public:
  explicit FrameLogDecoder(std::FILE* out) : out_(out) {}

  // False once the output took no more.
  bool Line(std::size_t number, std::string_view text, bool tooLong) {
    if (tooLong) return Error(number, "строка длиннее " + std::to_string(kMaxLineLength) + " байт");
    if (text.find_first_not_of(" \t\r") == std::string_view::npos) return true;
    // A line as the programs write it, read without the JSON library; any
    // other goes to it, and its verdict is the same for a line of both.
    if (const std::optional<FrameLineView> view = ReadFrameLine(text);
        view && !view->protocol.empty() && !view->hex.empty()) {
      keys_.protocol = Unquoted(view->protocol);
      keys_.hex = Unquoted(view->hex);
      keys_.dir = view->dir.empty() ? std::string_view() : Unquoted(view->dir);
      keys_.index.reset();
      if (!view->index.empty()) keys_.index = static_cast<long long>(CountOf(view->index));
      keys_.afterIndex.clear();
      keys_.atEnd.clear();
      if (!view->tap.empty()) PassOn(keys_.afterIndex, "tap", view->tap);
      if (!view->replyTo.empty()) PassOn(keys_.atEnd, "reply_to", view->replyTo);
      if (!view->gapMs.empty()) PassOn(keys_.atEnd, "gap_ms", view->gapMs);
      if (!view->time.empty()) PassOn(keys_.atEnd, "time", view->time);
      return Frame(number, keys_);
    }
    const Json line = Json::parse(text, nullptr, false);
    if (line.is_discarded() || !line.is_object()) return Error(number, "строка не объект JSON");
    const auto event = line.find("event");
    if (event == line.end() || !event->is_string() || *event != "frame") return true;
    if (const std::string fault = KeyFault(line); !fault.empty()) return Error(number, fault);
    keys_.protocol = line["protocol"].get_ref<const std::string&>();
    keys_.hex = line["hex"].get_ref<const std::string&>();
    const auto dir = line.find("dir");
    keys_.dir = dir != line.end() ? std::string_view(dir->get_ref<const std::string&>()) : std::string_view();
    keys_.index.reset();
    if (line.contains("index")) keys_.index = line["index"].get<long long>();
    keys_.afterIndex.clear();
    keys_.atEnd.clear();
    if (line.contains("tap")) PassOn(keys_.afterIndex, "tap", Dump(line["tap"]));
    for (const char* key : {"reply_to", "gap_ms", "time"}) {
      if (line.contains(key)) PassOn(keys_.atEnd, key, Dump(line[key]));
    }
    return Frame(number, keys_);
  }

  // Writes what is still held; false when the output took no more.
  bool Flush() {
    const bool written = pending_.empty() || (std::fwrite(pending_.data(), 1, pending_.size(), out_) ==
                                                  pending_.size() &&
                                              !std::ferror(out_));
    pending_.clear();
    return written;
  }

  std::size_t Errors() const { return errors_; }
  std::size_t Frames() const { return frames_; }

 private:
  // The lines go out some 64 KiB at a time.
  static constexpr std::size_t kOutputBlock = 64 * 1024;

  bool Frame(std::size_t number, const FrameKeys& keys) {
    const ProtocolDescription* protocol = FindProtocol(keys.protocol);
    if (protocol == nullptr) return Error(number, "неизвестный протокол \"" + std::string(keys.protocol) + "\"");
    scooter::Frame bytes{};
    const std::optional<std::size_t> length = ParseHex(keys.hex, bytes);
    if (!length) return Error(number, "нет байтов кадра (\"hex\")");
    // Dozor's lines name the direction; the programs' say rx or tx, and the
    // frame's shape tells.
    std::optional<Direction> direction;
    if (keys.dir == "request") {
      direction = Direction::Request;
    } else if (keys.dir == "response") {
      direction = Direction::Response;
    } else if (Fits(protocol->request, bytes, *length)) {
      direction = Direction::Request;
    } else if (Fits(protocol->response, bytes, *length)) {
      direction = Direction::Response;
    }
    if (!direction) return Error(number, "кадр не похож ни на запрос, ни на ответ");

    const LinkRole receiver = *direction == Direction::Request ? LinkRole::Controller : LinkRole::Display;
    const FrameLogEntry entry = MakeFrameLogEntry(0, FrameDirection::Rx, receiver, protocol->kind, bytes.data(), *length);
    FrameLinePlace place =
        FrameLinePlace::InFile(number, keys.index.value_or(static_cast<long long>(frames_)), true);
    place.afterIndex = keys.afterIndex;
    place.atEnd = keys.atEnd;
    AppendFrameLine(pending_, entry, place);
    ++frames_;
    return pending_.size() < kOutputBlock || Flush();
  }

  bool Error(std::size_t number, const std::string& reason) {
    ++errors_;
    Json event;
    event["event"] = "error";
    event["line"] = number;
    event["reason"] = reason;
    pending_ += Dump(event);
    pending_ += '\n';
    return pending_.size() < kOutputBlock || Flush();
  }

  std::FILE* out_;
  std::string pending_;  // lines not yet written
  FrameKeys keys_;       // the line's, kept for the buffers
  std::size_t frames_ = 0;
  std::size_t errors_ = 0;
};

}  // namespace

int DecodeFrameLog(std::FILE* in, std::FILE* out) {
  FrameLogDecoder decoder(out);
  // The line's CR stays in it (JSON takes it for a blank) and counts.
  BlockLines lines(in, {.most = kMaxLineLength, .stripCr = false});
  std::string_view text;
  std::size_t number = 0;
  bool written = true;
  bool tooLong = false;
  bool readFailed = false;
  // A bad line is told and the rest is read: good frames may follow it.
  while (written && lines.Next(text, tooLong)) written = decoder.Line(++number, text, tooLong);
  written = decoder.Flush() && written;
  if (written && lines.Error() != 0) {
    readFailed = true;
    Json error;
    error["event"] = "error";
    error["line"] = nullptr;
    error["reason"] = "ошибка чтения (" + std::generic_category().message(lines.Error()) + ")";
    written = Write(out, error);
  }
  if (written) {
    Json end;
    end["event"] = "end";
    end["frames"] = decoder.Frames();
    end["errors"] = decoder.Errors() + (readFailed ? 1 : 0);
    if (readFailed) end["stopped"] = "ошибка чтения";
    written = Write(out, end);
  }
  if (!written || std::fflush(out) != 0 || std::ferror(out)) return headless::kExitOutputLost;
  return decoder.Errors() == 0 && !readFailed ? headless::kExitOk : headless::kExitUsage;
}

int DecodeDozorFile(std::FILE* in, std::string_view fileName, std::FILE* out) {
  // A byte-order mark is passed over; bytes that only begin like one are the
  // start of a line no reader takes, so losing them changes no verdict.
  int first = std::getc(in);
  for (std::size_t i = 0; i < kByteOrderMark.size() && first == static_cast<unsigned char>(kByteOrderMark[i]); ++i)
    first = std::getc(in);
  if (first != EOF) std::ungetc(first, in);
  if (first == '{') return DecodeFrameLog(in, out);
  return DecodeCaptureFile(in, fileName, out);
}

int DecodeDozorFile(const std::filesystem::path& path, std::FILE* out) {
  const ReadFile file = OpenForReading(path);
  // One that cannot be opened is told as the capture files' decoding tells it.
  if (!file) return DecodeCaptureFile(path, out);
  return DecodeDozorFile(file.get(), Utf8Of(path.filename()), out);
}

}  // namespace scooter::monitor
