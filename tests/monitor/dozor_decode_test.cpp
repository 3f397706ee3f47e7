// `dozor --decode`: a --log file of a real run read back frame for frame,
// the programs' frame lines (rx/tx) given their direction by the frame's
// shape, the lines that are no frame told by number, and a capture file
// read as the programs read it.
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dozor_process.h"
#include "link/capture.h"
#include "link/frame_log.h"
#include "link/link_profile.h"
#include "monitor/dozor_decode.h"
#include "protocol/checksum.h"
#include "protocol/protocol_description.h"
#include "protocol/protocol_file.h"
#include "simulator/frame_events.h"
#include "util/capture_time.h"
#include "util/pty_pair.h"
#include "util/scratch_dir.h"

namespace scooter::testing {
namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string Hex(const WireBytes& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The frame lines of a two-tap run's --log, decoded anew: the same frames,
// fields, taps, directions and pairs, in the same order.
TEST(DozorDecode, ALogOfARunReadsBackFrameForFrame) {
  PtyPair requests, responses;
  ASSERT_TRUE(requests.Ok() && responses.Ok());
  ScratchDir dir;
  const fs::path log = dir.Path() / "line.jsonl";
  Wire requestWire(Kind::QsS4Request), responseWire(Kind::QsS4Response);
  unsigned id = 0;
  const Outcome run = RunDozor({"--headless", "--port", requests.SlavePath(), "--port", responses.SlavePath(),
                                "--seconds", "3", "--log", log.string()},
                               {.tick =
                                    [&] {
                                      requests.Send(requestWire.Next(++id));
                                      responses.Send(responseWire.Next(id));
                                    },
                                .onLine = {}});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const std::vector<Json> heard = EventsNamed(run, "frame");
  ASSERT_FALSE(heard.empty());

  const Outcome decoded = RunDozor({"--decode", log.string()});
  EXPECT_EQ(decoded.exitStatus, 0) << decoded.err << decoded.out;
  const std::vector<Json> frames = EventsNamed(decoded, "frame");
  ASSERT_EQ(frames.size(), heard.size());
  bool paired = false;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    for (const char* key : {"index", "tap", "dir", "protocol", "hex", "checksum_ok", "fields", "time"}) {
      EXPECT_EQ(frames[i].at(key), heard[i].at(key)) << key << " of frame " << i;
    }
    if (heard[i].at("dir") == "response") {
      EXPECT_EQ(frames[i].at("reply_to"), heard[i].at("reply_to"));
      paired = paired || !heard[i].at("reply_to").is_null();
    }
  }
  EXPECT_TRUE(paired);
  ASSERT_FALSE(decoded.events.empty());
  EXPECT_EQ(decoded.events.back().at("event"), "end");
  EXPECT_EQ(decoded.events.back().at("frames"), frames.size());
  EXPECT_EQ(decoded.events.back().at("errors"), 0);
}

// The programs' frame lines say rx or tx: the frame's start bytes and
// length give the direction (a masked Halten RS response is unmasked). Lines
// of other events are passed over; a line that is no frame is an error
// naming its line, and the exit status is 2.
TEST(DozorDecode, ProgramsLinesAndLinesThatAreNoFrame) {
  ScratchDir dir;
  const fs::path file = dir.Path() / "mixed.jsonl";
  Wire haltenResponse(Kind::HaltenResponse), qsRequest(Kind::QsS4Request);
  const std::string response = Hex(haltenResponse.Next(77));
  const std::string request = Hex(qsRequest.Next(1234));
  WriteFile(file, "{\"event\":\"frame\",\"dir\":\"rx\",\"protocol\":\"halten\",\"hex\":\"" + response + "\"}\n" +
                      "{\"event\":\"timeout\",\"tap\":1,\"ms\":500}\n" +
                      "{\"event\":\"frame\",\"dir\":\"tx\",\"protocol\":\"qs-s4\",\"hex\":\"" + request + "\"}\n" +
                      "\n"
                      "not json\n"
                      "{\"event\":\"frame\",\"dir\":\"rx\",\"protocol\":\"other\",\"hex\":\"01 02\"}\n"
                      "{\"event\":\"frame\",\"dir\":\"rx\",\"protocol\":\"halten\",\"hex\":\"36 0G\"}\n"
                      "{\"event\":\"frame\",\"dir\":\"rx\",\"protocol\":\"halten\",\"hex\":\"55 01 02\"}\n");
  const Outcome o = RunDozor({"--decode", file.string()});
  EXPECT_EQ(o.exitStatus, 2) << o.err;
  const std::vector<Json> frames = EventsNamed(o, "frame");
  ASSERT_EQ(frames.size(), 2u) << o.out;
  EXPECT_EQ(frames[0].at("line"), 1);
  EXPECT_EQ(frames[0].at("dir"), "response");
  EXPECT_EQ(frames[0].at("fields").at("power"), 77);
  EXPECT_TRUE(frames[0].contains("unmasked"));
  EXPECT_EQ(frames[0].at("checksum_ok"), true);
  EXPECT_EQ(frames[1].at("line"), 3);
  EXPECT_EQ(frames[1].at("dir"), "request");
  EXPECT_EQ(frames[1].at("fields").at("throttle"), 1234);
  std::vector<int> errorLines;
  for (const Json& e : EventsNamed(o, "error")) errorLines.push_back(e.at("line").get<int>());
  EXPECT_EQ(errorLines, (std::vector<int>{5, 6, 7, 8})) << o.out;
  EXPECT_EQ(o.events.back().at("errors"), 4);
}

// A capture file goes to the programs' own reading of it.
TEST(DozorDecode, ACaptureFileIsReadAsTheProgramsReadIt) {
  const CaptureRow& row = ProfileFor(LinkRole::Display, kHaltenRsKind).capture;
  Wire wire(Kind::HaltenResponse);
  const WireBytes first = wire.Next(5);
  ASSERT_EQ(first.size(), row.frameLength);
  WireBytes frames = first;
  const WireBytes second = wire.Next(6);
  frames.insert(frames.end(), second.begin(), second.end());
  ScratchDir dir;
  const fs::path file = dir.Path() / CaptureFileName(row, CaptureTime());
  WriteFile(file, FormatCaptureFile(row, frames, CaptureTime()));
  const Outcome o = RunDozor({"--decode", file.string()});
  EXPECT_EQ(o.exitStatus, 0) << o.err << o.out;
  const std::vector<Json> decoded = EventsNamed(o, "frame");
  ASSERT_EQ(decoded.size(), 2u) << o.out;
  EXPECT_EQ(decoded[0].at("hex"), Hex(first));
  EXPECT_TRUE(EventsNamed(o, "mask_list").size() == 1u) << o.out;
}

// Hostile frame logs: each file holds good frame lines (marked "good" by
// their throttle, 1000 + n) among lines that are not what a frame line
// must be. None may end the decoding: every good frame is decoded, every bad
// line is an error naming it, the end line counts both, and the status is 2
// (0 where no line is bad).
struct HostileFile {
  const char* name;
  std::string text;
  std::vector<int> goodLines;  // lines holding the good frames, in order
  std::vector<int> errorLines;
};

std::string GoodLine(unsigned n) {
  Wire wire(Kind::QsS4Request);
  return "{\"event\":\"frame\",\"dir\":\"request\",\"protocol\":\"qs-s4\",\"index\":" + std::to_string(n) +
         ",\"hex\":\"" + Hex(wire.Next(1000 + n)) + "\"}";
}

// A good line with `key` set to `value` (raw JSON), for every key a frame
// line has and every type it must not hold.
std::string WithKey(const std::string& key, const std::string& value) {
  Json line = Json::parse(GoodLine(0));
  line[key] = Json::parse(value);
  return line.dump();
}

std::vector<HostileFile> HostileFiles() {
  std::vector<HostileFile> files;
  {
    const std::vector<std::pair<std::string, std::vector<std::string>>> wrong = {
        {"dir", {"null", "1", "true", "{}", "[]", "[\"request\"]"}},
        {"protocol", {"null", "0", "false", "{\"name\":\"qs-s4\"}", "[\"qs-s4\"]", "\"\""}},
        {"hex", {"null", "12", "true", "{}", "[\"01\"]"}},
        {"index", {"null", "-1", "1.5", "\"7\"", "true", "{}", "[]"}},
        {"tap", {"null", "0", "-2", "2.5", "\"1\"", "false", "{}", "[]"}},
        {"reply_to", {"-1", "0.5", "\"6\"", "true", "{}", "[]"}},
        {"gap_ms", {"1.5", "\"21\"", "false", "{}", "[]"}},
        {"time", {"null", "1765848600", "true", "{}", "[]"}},
    };
    HostileFile f{"wrong types in every key", GoodLine(1) + "\n", {1}, {}};
    int line = 1;
    for (const auto& [key, values] : wrong) {
      for (const std::string& value : values) {
        f.text += WithKey(key, value) + "\n";
        f.errorLines.push_back(++line);
      }
    }
    // Null where a key may be null, and an "event" of any type, are no fault.
    f.text += WithKey("reply_to", "null") + "\n" + WithKey("gap_ms", "null") + "\n";
    f.goodLines.push_back(++line);
    f.goodLines.push_back(++line);
    f.text += "{\"event\":null}\n{\"event\":[\"frame\"]}\n{\"event\":7,\"dir\":{}}\n" + GoodLine(2) + "\n";
    line += 4;
    f.goodLines.push_back(line);
    files.push_back(std::move(f));
  }
  files.push_back({"byte-order mark before the first line",
                   "\xEF\xBB\xBF" + GoodLine(1) + "\n" + GoodLine(2) + "\n", {1, 2}, {}});
  files.push_back({"NUL bytes in and between lines",
                   GoodLine(1) + "\n" + std::string("{\"event\":\"frame\"\0,\"x\":1}\n", 25) + std::string(1, '\0') +
                       "\n" + GoodLine(2) + "\n",
                   {1, 4}, {2, 3}});
  files.push_back({"a line of 10 MB between good ones",
                   GoodLine(1) + "\n{\"event\":\"frame\",\"hex\":\"" + std::string(10 << 20, 'A') + "\"}\n" +
                       GoodLine(2) + "\n",
                   {1, 3}, {2}});
  {
    HostileFile f{"150 bad lines between good ones", GoodLine(1) + "\n", {1}, {}};
    for (int i = 0; i < 150; ++i) {
      f.text += i % 2 == 0 ? "not json\n" : "[1,2]\n";
      f.errorLines.push_back(i + 2);
    }
    f.text += GoodLine(2) + "\n";
    f.goodLines.push_back(152);
    files.push_back(std::move(f));
  }
  files.push_back({"cut in the middle of its last line", GoodLine(1) + "\n" + GoodLine(2).substr(0, 40), {1}, {2}});
  files.push_back({"nested a thousand deep, and bytes that are no UTF-8",
                   GoodLine(1) + "\n" + std::string(1000, '[') + "\n" + std::string(1000, '{') +
                       "\n{\"event\":\"frame\",\"protocol\":\"\xFF\xFE\",\"hex\":\"01\"}\n" + GoodLine(2) + "\n",
                   {1, 5}, {2, 3, 4}});
  files.push_back({"only good lines, CR LF ends", GoodLine(1) + "\r\n" + GoodLine(2) + "\r\n", {1, 2}, {}});
  return files;
}

void PrintTo(const HostileFile& f, std::ostream* os) { *os << f.name; }

class DozorDecodeHostile : public ::testing::TestWithParam<HostileFile> {};

TEST_P(DozorDecodeHostile, EveryGoodFrameAndEveryBadLineTold) {
  const HostileFile& f = GetParam();
  ScratchDir dir;
  const fs::path file = dir.Path() / "hostile.jsonl";
  WriteFile(file, f.text);
  const Outcome o = RunDozor({"--decode", file.string()});
  ASSERT_FALSE(o.events.empty()) << o.err;
  const int wanted = f.errorLines.empty() ? 0 : 2;
  EXPECT_EQ(o.exitStatus, wanted) << o.err;
  std::vector<int> good, errors;
  for (const Json& e : o.events) {
    if (e.at("event") == "frame") {
      good.push_back(e.at("line").get<int>());
      EXPECT_GE(e.at("fields").at("throttle").get<int>(), 1000) << e.dump();
    } else if (e.at("event") == "error") {
      errors.push_back(e.at("line").get<int>());
      EXPECT_FALSE(e.at("reason").get<std::string>().empty());
    }
  }
  EXPECT_EQ(good, f.goodLines);
  EXPECT_EQ(errors, f.errorLines) << o.out.substr(0, 4000);
  const Json& end = o.events.back();
  EXPECT_EQ(end.at("event"), "end");
  EXPECT_EQ(end.at("frames"), f.goodLines.size());
  EXPECT_EQ(end.at("errors"), f.errorLines.size());
  EXPECT_FALSE(end.contains("stopped"));
}

INSTANTIATE_TEST_SUITE_P(Files, DozorDecodeHostile, ::testing::ValuesIn(HostileFiles()),
                         [](const ::testing::TestParamInfo<HostileFile>& param) {
                           std::string name;
                           for (const char* c = param.param.name; *c; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

// A key's wrong type is told by its name.
TEST(DozorDecode, AWrongTypeIsToldByItsKey) {
  ScratchDir dir;
  const fs::path file = dir.Path() / "one.jsonl";
  WriteFile(file, WithKey("dir", "null") + "\n" + WithKey("tap", "0") + "\n");
  const Outcome o = RunDozor({"--decode", file.string()});
  const std::vector<Json> errors = EventsNamed(o, "error");
  ASSERT_EQ(errors.size(), 2u) << o.out;
  EXPECT_EQ(errors[0].at("reason"), "поле \"dir\" должно быть строкой");
  EXPECT_EQ(errors[1].at("reason"), "поле \"tap\" должно быть целым числом от 1");
}

// Frame lines as the programs and Dozor write them go through the fast
// reader, any other through the JSON library: a line must decode to the same
// either way. Each file is decoded as it stands and with a blank after the
// brace of every line, which the fast reader declines; the two outputs must
// be the same, byte for byte.
std::string DecodedInProcess(const fs::path& path) {
  std::FILE* out = std::tmpfile();
  EXPECT_NE(out, nullptr);
  if (out == nullptr) return {};
  monitor::DecodeDozorFile(path, out);
  std::rewind(out);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  std::fclose(out);
  return text;
}

TEST(DozorDecode, ALineDecodesTheSameThroughEitherReading) {
  std::vector<std::string> lines;
  const std::int64_t start = 1'781'571'000'000;
  unsigned n = 0;
  for (const Kind kind : {Kind::HaltenRequest, Kind::HaltenResponse, Kind::QsS4Request, Kind::QsS4Response}) {
    Wire wire(kind);
    const bool halten = kind == Kind::HaltenRequest || kind == Kind::HaltenResponse;
    const bool request = kind == Kind::HaltenRequest || kind == Kind::QsS4Request;
    for (int i = 0; i < 3; ++i) {
      WireBytes bytes = wire.Next(++n);
      if (i == 2) bytes.back() ^= 0x21;  // a bad checksum
      const LinkRole receiver = request ? LinkRole::Controller : LinkRole::Display;
      FrameLogEntry entry = MakeFrameLogEntry(start + n * 37, FrameDirection::Rx, receiver,
                                              halten ? kHaltenRsKind : kQsS4Kind, bytes.data(),
                                              bytes.size());
      std::string line;
      AppendFrameLine(line, entry, FrameLinePlace::AsCame(start, false));
      entry.index = n;
      entry.tap = request ? 1 : 2;
      entry.replyTo = i == 0 ? -1 : n - 1;
      entry.gapMs = 19;
      AppendFrameLine(line, entry, FrameLinePlace::AsCame(start, true));
      lines.push_back(line);
    }
  }
  // The decoding's own lines read back, and lines in the shape whose
  // protocol, bytes or direction make no frame.
  lines.push_back(R"({"event":"frame","line":4,"index":7,"tap":2,"dir":"response","protocol":"halten",)"
                  R"("hex":")" + Hex(Wire(Kind::HaltenResponse).Next(9)) +
                  R"(","reply_to":null,"gap_ms":-4,"time":"2026-12-16T01:30:00.123+00:00"})" "\n");
  lines.push_back(R"({"event":"frame","t":1.5,"dir":"rx","protocol":"other","hex":"01 02"})" "\n");
  lines.push_back(R"({"event":"frame","t":1.5,"dir":"rx","protocol":"halten","hex":"36 0G"})" "\n");
  lines.push_back(R"({"event":"frame","t":1.5,"dir":"rx","protocol":"halten","hex":"55 01 02"})" "\n");
  lines.push_back(R"({"event":"frame","index":3,"dir":"request","protocol":"qs-s4","hex":"01"})" "\r\n");
  std::string asWritten, declined;
  for (const std::string& text : lines) {
    for (std::size_t at = 0, end; at < text.size(); at = end) {
      end = text.find('\n', at) + 1;
      asWritten += text.substr(at, end - at);
      declined += "{ " + text.substr(at + 1, end - at - 1);
    }
  }
  ScratchDir dir;
  WriteFile(dir.Path() / "as-written.jsonl", asWritten);
  WriteFile(dir.Path() / "declined.jsonl", declined);
  const std::string fast = DecodedInProcess(dir.Path() / "as-written.jsonl");
  EXPECT_NE(fast.find(R"("checksum_ok":false)"), std::string::npos) << fast;
  EXPECT_NE(fast.find(R"(,"reply_to":null,"gap_ms":-4,"time":"2026-12-16T01:30:00.123+00:00"})"), std::string::npos)
      << fast;
  EXPECT_NE(fast.find(R"("event":"end","frames":26,"errors":3)"), std::string::npos) << fast;
  EXPECT_EQ(fast, DecodedInProcess(dir.Path() / "declined.jsonl"));
}

// A protocol read from a file whose responses are as long as their byte 1
// says (plus three): each line's frame is taken at its own length, its
// checksum checked over all of it, and a frame whose length byte disagrees
// with its bytes is no frame of the protocol.
constexpr const char* kVariableResponses = R"(
id = "decode-variable"
baud = 4800
[request]
start = "A5 5A"
length = 7
checksum = "sum8"
[[request.field]]
name = "throttle"
byte = 2
width = 2
order = "le"
[response]
start = "C3"
length = { byte = 1, add = 3 }
checksum = "sum16be"
[[response.field]]
name = "power"
byte = 2
[[response.field]]
name = "temperature"
byte = 3
width = 2
bits = 0x0FFF
offset = -40
)";

TEST(DozorDecode, FramesWhoseLengthTravelsInThemAreTakenAtThatLength) {
  ProtocolFileResult file = ParseProtocolText(kVariableResponses, "decode-variable.toml");
  for (const ProtocolFileError& e : file.errors) ADD_FAILURE() << e.Text();
  ASSERT_TRUE(file.protocol);
  const ProtocolDescription& protocol = file.protocol->Description();
  const ProtocolRegistration registration = RegisterProtocol(protocol);
  ASSERT_TRUE(registration);
  ASSERT_EQ(protocol.response.length, 7u) << "start, length, power, temperature, checksum";

  // A response of `length` bytes: power 37, temperature 25 (raw 65), a
  // payload after them, its length byte and checksum.
  const auto response = [&](std::size_t length) {
    WireBytes f(length, 0x5C);
    f[0] = 0xC3;
    f[2] = 37;
    f[3] = 0x00;
    f[4] = 65;
    WriteFrameLength(protocol.response, f, length);
    WriteChecksum(protocol.response.checksum, f);
    return f;
  };
  WireBytes request = {0xA5, 0x5A, 0x23, 0x01, 0x00, 0x00, 0x00};
  WriteChecksum(protocol.request.checksum, request);
  WireBytes garbled = response(120);
  garbled[60] ^= 0x01;
  WireBytes lying = response(40);
  lying[1] = 40;  // claims 43 bytes, and the line holds 40
  WriteChecksum(protocol.response.checksum, lying);
  struct Line {
    const char* dir;
    WireBytes bytes;
  };
  const std::vector<Line> lines = {
      {"tx", request}, {"rx", response(7)}, {"rx", response(255)}, {"response", response(40)},
      {"rx", garbled}, {"rx", lying},
  };
  std::string text;
  for (const Line& l : lines)
    text += std::string(R"({"event":"frame","dir":")") + l.dir + R"(","protocol":"decode-variable","hex":")" +
            Hex(l.bytes) + "\"}\n";
  ScratchDir dir;
  WriteFile(dir.Path() / "variable.jsonl", text);
  const std::string out = DecodedInProcess(dir.Path() / "variable.jsonl");

  std::vector<Json> frames, errors;
  for (std::size_t at = 0, end; at < out.size(); at = end + 1) {
    end = out.find('\n', at);
    const Json event = Json::parse(out.substr(at, end - at));
    if (event.at("event") == "frame") frames.push_back(event);
    if (event.at("event") == "error") errors.push_back(event);
  }
  ASSERT_EQ(frames.size(), 5u) << out;
  EXPECT_EQ(frames[0].at("dir"), "request");
  EXPECT_EQ(frames[0].at("fields"), Json::parse(R"({"throttle":291})"));
  for (std::size_t i = 1; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].at("dir"), "response");
    EXPECT_EQ(frames[i].at("hex"), Hex(lines[i].bytes)) << "the whole frame, as long as it is";
    EXPECT_EQ(frames[i].at("fields"), Json::parse(R"({"power":37,"temperature":25})"));
    EXPECT_EQ(frames[i].at("checksum_ok"), i != 4) << "over all the frame's bytes";
  }
  ASSERT_EQ(errors.size(), 1u) << out;
  EXPECT_EQ(errors[0].at("line"), 6);
  EXPECT_EQ(errors[0].at("reason"), "кадр не похож ни на запрос, ни на ответ");
}

}  // namespace
}  // namespace scooter::testing
