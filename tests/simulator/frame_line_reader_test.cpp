// The fast reader of frame lines: every shape the writer gives a line is
// read, each value the same JSON text the JSON library finds there, and a
// line a hair off that shape is declined (the JSON library then decides).
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "link/frame_log.h"
#include "protocol/protocol_description.h"
#include "protocol/protocol_file.h"
#include "simulator/frame_events.h"
#include "simulator/frame_line_reader.h"
#include "util/wide_protocol.h"

namespace scooter {
namespace {

using Json = nlohmann::ordered_json;

struct KeyOfView {
  const char* key;
  std::string_view FrameLineView::*value;
};

constexpr KeyOfView kKeys[] = {
    {"line", &FrameLineView::line},         {"time", &FrameLineView::time},
    {"t", &FrameLineView::t},               {"index", &FrameLineView::index},
    {"tap", &FrameLineView::tap},           {"dir", &FrameLineView::dir},
    {"protocol", &FrameLineView::protocol}, {"hex", &FrameLineView::hex},
    {"checksum_ok", &FrameLineView::checksumOk}, {"fields", &FrameLineView::fields},
    {"unmasked", &FrameLineView::unmasked}, {"reply_to", &FrameLineView::replyTo},
    {"gap_ms", &FrameLineView::gapMs},
};

// The writer's lines: each protocol and direction, received and sent, as
// they came (the programs' and a listener's, a response paired and not) and
// read back from a file (with what a file's line passes on).
std::vector<std::string> WriterLines() {
  std::vector<std::string> lines;
  const std::int64_t start = 1'781'571'000'000;
  for (const ProtocolDescription* d : Protocols()) {
    for (const Direction direction : {Direction::Request, Direction::Response}) {
      const FrameShape& shape = d->Shape(direction);
      Frame bytes{};
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 29 + 3);
      for (std::size_t i = 0; i < shape.startCount; ++i) bytes[i] = shape.start[i];
      const std::size_t length = shape.length != 0 ? shape.length : 4;
      const LinkRole receiver = direction == Direction::Request ? LinkRole::Controller : LinkRole::Display;
      for (const FrameDirection way : {FrameDirection::Rx, FrameDirection::Tx}) {
        const LinkRole role = way == FrameDirection::Rx ? receiver
                                                         : (receiver == LinkRole::Controller ? LinkRole::Display
                                                                                             : LinkRole::Controller);
        FrameLogEntry entry = MakeFrameLogEntry(start + 61'234, way, role, d->kind, bytes.data(), length);
        std::string line;
        AppendFrameLine(line, entry, FrameLinePlace::AsCame(start, false));
        lines.push_back(line);
        entry.index = 9'007'199'254'740'993;  // past what a double holds exactly
        entry.tap = 2;
        for (const std::int64_t replyTo : {std::int64_t{-1}, std::int64_t{41}}) {
          entry.replyTo = replyTo;
          entry.gapMs = -3;
          line.clear();
          AppendFrameLine(line, entry, FrameLinePlace::AsCame(start + 90'000, true));
          lines.push_back(line);
        }
        FrameLinePlace place = FrameLinePlace::InFile(7, 0, true);
        place.afterIndex = R"(,"tap":1)";
        place.atEnd = R"(,"reply_to":null,"gap_ms":21,"time":"2026-12-16T01:30:00.123+00:00")";
        line.clear();
        AppendFrameLine(line, entry, place);
        lines.push_back(line);
      }
    }
  }
  for (std::string& line : lines) line.pop_back();  // the "\n"
  return lines;
}

TEST(FrameLineReader, EveryLineTheWriterWritesIsReadAsTheJsonLibraryReadsIt) {
  const std::vector<std::string> lines = WriterLines();
  ASSERT_GT(lines.size(), 20u);
  for (const std::string& text : lines) {
    const std::optional<FrameLineView> view = ReadFrameLine(text);
    ASSERT_TRUE(view) << text;
    const Json json = Json::parse(text);
    for (const KeyOfView& k : kKeys) {
      const std::string_view value = (*view).*k.value;
      if (!json.contains(k.key)) {
        EXPECT_TRUE(value.empty()) << k.key << " in " << text;
        continue;
      }
      EXPECT_EQ(value, json[k.key].dump()) << k.key << " in " << text;
    }
    if (json.contains("t")) {
      EXPECT_EQ(NumberOf(view->t), json["t"].get<double>()) << text;
    }
    if (json.contains("index")) {
      EXPECT_EQ(CountOf(view->index), json["index"].get<std::uint64_t>()) << text;
    }
  }
}

// Lines a hair off the writer's shape, valid JSON or not: declined.
struct Declined {
  const char* name;
  std::string line;
};

class FrameLineDeclined : public ::testing::TestWithParam<Declined> {};

TEST_P(FrameLineDeclined, IsLeftToTheJsonLibrary) {
  EXPECT_FALSE(ReadFrameLine(GetParam().line)) << GetParam().line;
}

const std::string kGood = R"({"event":"frame","line":3,"index":0,"dir":"request","protocol":"halten",)"
                          R"("hex":"01 02","checksum_ok":true,"fields":{"gear_code":-118,"ebs_level":0}})";

std::string Replaced(std::string_view what, std::string_view with) {
  std::string line = kGood;
  const std::size_t at = line.find(what);
  if (at == std::string::npos) std::abort();
  return line.replace(at, what.size(), with);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, FrameLineDeclined,
    ::testing::Values(
        Declined{"blank after the brace", Replaced("{\"event\"", "{ \"event\"")},
        Declined{"blank after a colon", Replaced("\"line\":3", "\"line\": 3")},
        Declined{"event of another kind", Replaced("\"frame\"", "\"noise\"")},
        Declined{"event not first", R"({"line":3,"event":"frame"})"},
        Declined{"keys out of the writer's order", Replaced("\"line\":3,\"index\":0", "\"index\":0,\"line\":3")},
        Declined{"a key twice", Replaced("\"index\":0", "\"index\":0,\"index\":1")},
        Declined{"time twice", R"({"event":"frame","time":"a","hex":"01","time":"b"})"},
        Declined{"a key the writer never writes", Replaced("\"line\":3", "\"line\":3,\"x\":1")},
        Declined{"a count with a leading zero", Replaced("\"line\":3", "\"line\":03")},
        Declined{"a count below zero", Replaced("\"index\":0", "\"index\":-1")},
        Declined{"a count past 64 bits", Replaced("\"index\":0", "\"index\":18446744073709551616")},
        Declined{"a count as a float", Replaced("\"index\":0", "\"index\":1.0")},
        Declined{"tap 0", Replaced("\"index\":0", "\"index\":0,\"tap\":0")},
        Declined{"t with an exponent", Replaced("\"line\":3", "\"t\":1e3")},
        Declined{"t with four decimals", Replaced("\"line\":3", "\"t\":1.2345")},
        Declined{"t of -0", Replaced("\"line\":3", "\"t\":-0")},
        Declined{"t with nothing after the point", Replaced("\"line\":3", "\"t\":1.")},
        Declined{"text with an escape", Replaced("\"halten\"", "\"hal\\u0074en\"")},
        Declined{"text with a byte past ASCII", Replaced("\"halten\"", "\"h\xC3\xA4lten\"")},
        Declined{"text with a control byte", Replaced("\"halten\"", std::string("\"hal\tten\""))},
        Declined{"a verdict of another kind", Replaced("\"checksum_ok\":true", "\"checksum_ok\":1")},
        Declined{"a field of a float", Replaced("\"ebs_level\":0", "\"ebs_level\":0.5")},
        Declined{"a field of an object", Replaced("\"ebs_level\":0", "\"ebs_level\":{}")},
        Declined{"a field named in capitals", Replaced("\"ebs_level\"", "\"EBS\"")},
        Declined{"a field of -0", Replaced("\"ebs_level\":0", "\"ebs_level\":-0")},
        Declined{"gap_ms of text", Replaced("}}", "},\"gap_ms\":\"21\"}")},
        Declined{"reply_to below zero", Replaced("}}", "},\"reply_to\":-1}")},
        Declined{"bytes after the closing brace", kGood + "x"},
        Declined{"a NUL after the closing brace", kGood + std::string(1, '\0')},
        Declined{"a second object", kGood + "{}"},
        Declined{"no closing brace", kGood.substr(0, kGood.size() - 1)},
        Declined{"cut in a text", kGood.substr(0, kGood.find("halten") + 3)}),
    [](const ::testing::TestParamInfo<Declined>& param) {
      std::string name;
      for (const char* c = param.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

TEST(FrameLineReader, BlanksAfterTheLineAndAFrameLineOfEventAloneAreRead) {
  EXPECT_TRUE(ReadFrameLine(kGood + " \t\r"));
  const std::optional<FrameLineView> bare = ReadFrameLine(R"({"event":"frame"})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->protocol.empty() && bare->hex.empty() && bare->time.empty());
  EXPECT_EQ(Unquoted(ReadFrameLine(kGood)->protocol), "halten");
}


// The rx lines' texts (the window's hex and status texts, a device path in
// a status) are written without the JSON library and must come out as it
// writes them: escapes, UTF-8 passed through, broken UTF-8 replaced.
TEST(JsonString, IsWrittenAsTheJsonLibraryWritesIt) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"hex text", "01 03 01 00 00 05 08 5A 00 80 01 00 00 00 D5 "},
      {"Russian", "1й пакет, связь с /dev/ttyUSB0 потеряна"},
      {"quotes and backslashes", R"(a "b" c\d \\ \")"},
      {"the named escapes", "\b\f\n\r\t"},
      {"other control bytes and DEL", std::string("\x00\x01\x1f\x7f", 4)},
      {"four-byte UTF-8 and the ends of the ranges",
       "\xF0\x9F\x98\x80 \xE0\xA0\x80 \xED\x9F\xBF \xF4\x8F\xBF\xBF \xC2\x80"},
      {"a lone continuation byte", "ab\x80 cd"},
      {"a sequence cut short", "ab\xD0"},
      {"a sequence cut short before text", "\xE2\x82 euro"},
      {"an overlong form", "\xC0\xAF and \xE0\x80\xAF"},
      {"a surrogate", "\xED\xA0\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80"},
      {"bytes that never start a sequence", "\xFE\xFF\xF8"},
      {"an escape before a broken byte", "\"quoted\"\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string written = "x";  // what stands before it is kept
    AppendJsonString(written, c.text);
    EXPECT_EQ(written, "x" + Json(c.text).dump(-1, ' ', false, Json::error_handler_t::replace));
  }
}

// The rx lines' fields are the "fields" of the frame line of the same
// record, as the JSON library reads both (key order and number types: Dozor
// checks a count is unsigned), for every protocol, a field in tenths and one
// past an int among them, and none for a protocol nothing describes.
TEST(ReceivedFields, AreTheFrameLinesFields) {
  ProtocolFileResult wide = ParseProtocolText(testing::kWideProtocol, "wide.toml");
  ASSERT_TRUE(wide.protocol);
  const ProtocolRegistration registered = RegisterProtocol(wide.protocol->Description());
  ASSERT_TRUE(static_cast<bool>(registered));
  std::vector<FrameLogEntry> records;
  for (const ProtocolDescription* d : Protocols()) {
    for (const Direction direction : {Direction::Request, Direction::Response}) {
      const FrameShape& shape = d->Shape(direction);
      for (const int seed : {3, 200}) {
        Frame bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 29 + seed);
        for (std::size_t i = 0; i < shape.startCount; ++i) bytes[i] = shape.start[i];
        const LinkRole receiver = direction == Direction::Request ? LinkRole::Controller : LinkRole::Display;
        records.push_back(MakeFrameLogEntry(0, FrameDirection::Rx, receiver, d->kind, bytes.data(),
                                            shape.length != 0 ? shape.length : 4));
      }
    }
  }
  FrameLogEntry unknown = records.front();
  unknown.protocol = static_cast<ProtocolKind>(0xEE);
  for (const FrameLogEntry& record : records) {
    SCOPED_TRACE(ProtocolName(record.protocol));
    std::string text;
    AppendReceivedFields(text, record);
    const Json rx = Json::parse(text);
    const Json frameLine = Json::parse(FrameEventLine(record, 0));
    EXPECT_EQ(rx.dump(), frameLine["fields"].dump());
    for (auto r = rx.begin(), f = frameLine["fields"].begin(); r != rx.end(); ++r, ++f)
      EXPECT_EQ(r.value().type(), f.value().type()) << r.key();
  }
  const std::uint8_t request[] = {0xA5, 0xEE, 0x6B, 0x28, 0x00, 0x7D, 0x00, 0x00, 0x75};
  std::string wideText;
  AppendReceivedFields(wideText, MakeFrameLogEntry(0, FrameDirection::Rx, LinkRole::Controller, registered.Kind(),
                                                   request, sizeof request));
  EXPECT_EQ(wideText, R"({"odometer":4000000000,"voltage":12.5})");
  std::string none;
  AppendReceivedFields(none, unknown);
  EXPECT_EQ(none, "{}");
}

}  // namespace
}  // namespace scooter
