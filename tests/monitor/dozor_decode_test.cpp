// `dozor --decode`: a --log file of a real run read back frame for frame,
// the programs' frame lines (rx/tx) given their direction by the frame's
// shape, the lines that are no frame told by number, and a capture file
// read as the programs read it.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dozor_process.h"
#include "link/capture.h"
#include "link/link_profile.h"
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
  const CaptureRow& row = ProfileFor(LinkRole::Display, ProtocolKind::Halten).capture;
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

}  // namespace
}  // namespace scooter::testing
