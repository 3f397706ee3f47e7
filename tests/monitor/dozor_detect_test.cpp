// Dozor's --detect run as a process: each tap is a pseudo-terminal whose
// master side the test plays as the wire it sits on (the display's requests
// or the controller's responses as the programs' own sender step makes
// them, or noise). One detected line per tap, the exit status, the time.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dozor_process.h"
#include "util/pty_pair.h"

namespace scooter::testing {
namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// --detect: one tap, fed one kind of stream.

struct DetectCase {
  const char* name;
  std::optional<Kind> kind;  // none: noise
  const char* protocol;      // null: nothing recognised
  const char* dir;
  int baud;
  int exitStatus;
};

void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.name; }

class DozorDetect : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DozorDetect, OneLinePerTapThenTheEnd) {
  const DetectCase& c = GetParam();
  PtyPair wire;
  ASSERT_TRUE(wire.Ok());
  std::optional<Wire> frames;
  if (c.kind) frames.emplace(*c.kind);
  std::uint32_t seed = 1;
  unsigned id = 0;
  Play play;
  play.tick = [&] {
    if (frames)
      wire.Send(frames->Next(id++ % 200));
    else
      wire.Send(Noise(seed++, 40));
  };
  constexpr double kSeconds = 3;
  const Outcome o = RunDozor({"--headless", "--detect", "--port", wire.SlavePath(), "--seconds", "3"}, play);

  EXPECT_EQ(o.exitStatus, c.exitStatus) << o.err;
  const std::vector<Json> detected = EventsNamed(o, "detected");
  ASSERT_EQ(detected.size(), 1u) << o.err;
  const Json& d = detected[0];
  EXPECT_EQ(d.at("tap"), 1);
  EXPECT_EQ(d.at("port"), wire.SlavePath());
  if (c.protocol == nullptr) {
    EXPECT_TRUE(d.at("protocol").is_null()) << d;
    EXPECT_TRUE(d.at("baud").is_null()) << d;
    // It listened for the time given, and not much longer.
    EXPECT_GE(o.took, std::chrono::duration<double>(kSeconds - 0.5));
    EXPECT_LT(o.took, std::chrono::duration<double>(kSeconds + 3));
  } else {
    EXPECT_EQ(d.at("protocol"), c.protocol) << d;
    EXPECT_EQ(d.at("dir"), c.dir) << d;
    EXPECT_EQ(d.at("baud"), c.baud) << d;
    EXPECT_GE(d.at("good_checksums").get<int>(), 3) << d;
    EXPECT_EQ(d.at("frames").get<int>(), d.at("good_checksums").get<int>() + d.at("bad_checksums").get<int>());
    EXPECT_LT(o.took, std::chrono::duration<double>(kSeconds));  // it ends as soon as it knows
  }
  EXPECT_TRUE(EventsNamed(o, "frame").empty());
  ASSERT_FALSE(o.events.empty());
  EXPECT_EQ(o.events.back().at("event"), "end");
  EXPECT_EQ(o.events.back().at("exit"), c.exitStatus);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DozorDetect,
    ::testing::Values(DetectCase{"halten_requests", Kind::HaltenRequest, "halten", "request", 1200, 0},
                      DetectCase{"halten_masked_responses", Kind::HaltenResponse, "halten", "response", 1200, 0},
                      DetectCase{"qs_s4_requests", Kind::QsS4Request, "qs-s4", "request", 9600, 0},
                      DetectCase{"qs_s4_responses", Kind::QsS4Response, "qs-s4", "response", 9600, 0},
                      DetectCase{"noise", std::nullopt, nullptr, nullptr, 0, 6}),
    [](const ::testing::TestParamInfo<DetectCase>& param) { return std::string(param.param.name); });

TEST(DozorDetectTwoTaps, EachTapIsToldAndOneRecognisedIsEnough) {
  PtyPair requests, silent;
  ASSERT_TRUE(requests.Ok() && silent.Ok());
  Wire frames(Kind::QsS4Request);
  unsigned id = 0;
  const Outcome o = RunDozor(
      {"--headless", "--detect", "--port", requests.SlavePath(), "--port", silent.SlavePath(), "--seconds", "2"},
      {.tick = [&] { requests.Send(frames.Next(id++)); }, .onLine = {}});
  EXPECT_EQ(o.exitStatus, 0) << o.err;
  const std::vector<Json> detected = EventsNamed(o, "detected");
  ASSERT_EQ(detected.size(), 2u);
  for (const Json& d : detected) {
    if (d.at("tap") == 1) {
      EXPECT_EQ(d.at("protocol"), "qs-s4");
      EXPECT_EQ(d.at("dir"), "request");
    } else {
      EXPECT_EQ(d.at("port"), silent.SlavePath());
      EXPECT_TRUE(d.at("protocol").is_null());
      EXPECT_EQ(d.at("frames"), 0);
    }
  }
}

}  // namespace
}  // namespace scooter::testing
