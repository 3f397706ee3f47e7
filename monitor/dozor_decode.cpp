#include "monitor/dozor_decode.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "link/frame_log.h"
#include "link/frame_log_text.h"
#include "link/utf8_path.h"
#include "protocol/protocol_description.h"
#include "simulator/decode_file.h"
#include "simulator/frame_events.h"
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
  for (std::size_t pos = 0; pos < text.size(); pos += 3) {
    if (count == bytes.size() || pos + 2 > text.size()) return std::nullopt;
    const int high = digit(text[pos]);
    const int low = digit(text[pos + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    if (pos + 2 < text.size() && text[pos + 2] != ' ') return std::nullopt;
    bytes[count++] = static_cast<std::uint8_t>(high * 16 + low);
  }
  if (count == 0 || text.back() == ' ') return std::nullopt;
  return count;
}

bool Fits(const FrameShape& shape, const Frame& bytes, std::size_t length) {
  if (shape.length != length) return false;
  for (std::size_t i = 0; i < shape.startCount; ++i) {
    if (bytes[i] != shape.start[i]) return false;
  }
  return true;
}

class FrameLogDecoder {
 public:
  explicit FrameLogDecoder(std::FILE* out) : out_(out) {}

  // False once the output took no more.
  bool Line(std::size_t number, const std::string& text, bool tooLong) {
    if (tooLong) return Error(number, "строка длиннее " + std::to_string(kMaxLineLength) + " байт");
    if (text.find_first_not_of(" \t\r") == std::string::npos) return true;
    const Json line = Json::parse(text, nullptr, false);
    if (line.is_discarded() || !line.is_object()) return Error(number, "строка не объект JSON");
    const auto event = line.find("event");
    if (event == line.end() || !event->is_string() || *event != "frame") return true;
    if (const std::string fault = KeyFault(line); !fault.empty()) return Error(number, fault);
    return Frame(number, line);
  }

  std::size_t Errors() const { return errors_; }
  std::size_t Frames() const { return frames_; }

 private:
  // A line whose keys KeyFault passed.
  bool Frame(std::size_t number, const Json& line) {
    const std::string& protocolName = line["protocol"].get_ref<const std::string&>();
    const ProtocolDescription* protocol = FindProtocol(std::string_view(protocolName));
    if (protocol == nullptr) return Error(number, "неизвестный протокол \"" + protocolName + "\"");
    scooter::Frame bytes{};
    const std::optional<std::size_t> length = ParseHex(line["hex"].get_ref<const std::string&>(), bytes);
    if (!length) return Error(number, "нет байтов кадра (\"hex\")");
    // Dozor's lines name the direction; the programs' say rx or tx, and the
    // frame's shape tells.
    const auto dirKey = line.find("dir");
    const std::string dir = dirKey != line.end() ? dirKey->get<std::string>() : std::string();
    std::optional<Direction> direction;
    if (dir == "request") {
      direction = Direction::Request;
    } else if (dir == "response") {
      direction = Direction::Response;
    } else if (Fits(protocol->request, bytes, *length)) {
      direction = Direction::Request;
    } else if (Fits(protocol->response, bytes, *length)) {
      direction = Direction::Response;
    }
    if (!direction) return Error(number, "кадр не похож ни на запрос, ни на ответ");

    const LinkRole receiver = *direction == Direction::Request ? LinkRole::Controller : LinkRole::Display;
    const FrameLogEntry entry = MakeFrameLogEntry(0, FrameDirection::Rx, receiver, protocol->kind, bytes.data(), *length);
    // What the line carried on, already JSON, as the library writes it.
    std::string afterIndex, atEnd;
    if (line.contains("tap")) afterIndex = R"(,"tap":)" + Dump(line["tap"]);
    for (const char* key : {"reply_to", "gap_ms", "time"}) {
      if (line.contains(key)) atEnd += std::string(",\"") + key + "\":" + Dump(line[key]);
    }
    const long long index = line.contains("index") ? line["index"].get<long long>() : static_cast<long long>(frames_);
    std::string text;
    FrameLinePlace place = FrameLinePlace::InFile(number, index, true);
    place.afterIndex = afterIndex;
    place.atEnd = atEnd;
    AppendFrameLine(text, entry, place);
    ++frames_;
    return std::fwrite(text.data(), 1, text.size(), out_) == text.size() && !std::ferror(out_);
  }

  bool Error(std::size_t number, const std::string& reason) {
    ++errors_;
    Json event;
    event["event"] = "error";
    event["line"] = number;
    event["reason"] = reason;
    return Write(out_, event);
  }

  std::FILE* out_;
  std::size_t frames_ = 0;
  std::size_t errors_ = 0;
};

}  // namespace

int DecodeFrameLog(std::FILE* in, std::FILE* out) {
  FrameLogDecoder decoder(out);
  std::string text;
  std::size_t number = 0;
  bool written = true;
  bool tooLong = false;
  int c = 0;
  bool readFailed = false;
  while (written) {
    text.clear();
    tooLong = false;
    while ((c = std::getc(in)) != EOF && c != '\n') {
      if (text.size() < kMaxLineLength) {
        text.push_back(static_cast<char>(c));
      } else {
        tooLong = true;
      }
    }
    if (c == EOF && text.empty()) break;
    // A bad line is told and the rest is read: good frames may follow it.
    written = decoder.Line(++number, text, tooLong);
  }
  if (written && std::ferror(in)) {
    readFailed = true;
    Json error;
    error["event"] = "error";
    error["line"] = nullptr;
    error["reason"] = "ошибка чтения (" + std::generic_category().message(errno) + ")";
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
