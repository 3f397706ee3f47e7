// The plot's data: min/max decimation by time bucket, the series of chosen
// fields with bad frames marked and never a value, and the CSV rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "link/frame_log_plot.h"
#include "link/frame_log_text.h"
#include "protocol/frames.h"
#include "protocol/protocol_file.h"
#include "util/wide_protocol.h"
#include "util/builtin_protocols.h"

namespace scooter {
namespace {

using Points = std::vector<PlotPoint>;

// Points at times 0, step, 2*step ... with the given values.
Points Series(std::vector<double> values, std::int64_t step = 1) {
  // The index is widened before the multiplication, so times are computed in 64 bits. Series({7,
  // 1}, 10) gives {0, 7} and {10, 1}.
  Points p;
  for (std::size_t i = 0; i < values.size(); ++i) p.push_back({static_cast<std::int64_t>(i) * step, values[i]});
  return p;
}

// Both `from` and `to` belong to the range, so a bucket is (to - from + 1) / buckets wide: 0 to 11
// in 2 buckets gives 6 ms each.
struct DecimateCase {
  const char* name;
  Points in;
  std::int64_t from, to;
  std::size_t buckets;
  Points out;
};

class Decimate : public ::testing::TestWithParam<DecimateCase> {};

TEST_P(Decimate, KeepsEachBucketsExtremes) {
  const DecimateCase& c = GetParam();
  Points out{{99, 99}};  // replaced, not appended to
  MinMaxDecimator(c.buckets).Decimate(c.in, c.from, c.to, out);
  EXPECT_EQ(out, c.out);
}

// Each bucket gives its minimum and maximum in time order, and the first and last points of the
// range are kept as well. In the spike case the first bucket gives {0, 1} and {3, 50}, the second
// {6, 2} and {8, -9}, and {11, 2} is added as the last point. Among equal values the earliest
// stands for the bucket, which is why 2 appears at time 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, Decimate,
    ::testing::Values(
        DecimateCase{"empty", {}, 0, 100, 4, {}},
        DecimateCase{"fewer points than buckets stay as they are", Series({5, 1, 7}), 0, 2, 4, Series({5, 1, 7})},
        // 12 points in 2 buckets of 6 ms: [0..5] and [6..11].
        DecimateCase{"a spike inside a bucket survives",
                     Series({1, 1, 1, 50, 1, 1, 2, 2, -9, 2, 2, 2}),
                     0,
                     11,
                     2,
                     {{0, 1}, {3, 50}, {6, 2}, {8, -9}, {11, 2}}},
        DecimateCase{"the maximum before the minimum keeps its place, the ends stay",
                     Series({3, 9, 3, 3, 0, 3}),
                     0,
                     5,
                     1,
                     {{0, 3}, {1, 9}, {4, 0}, {5, 3}}},
        // Buckets of 5 ms over [0..9]: time 4 is the first bucket's last, 5
        // the second's first.
        DecimateCase{"a bucket boundary",
                     Points{{0, 0}, {1, 3}, {4, 10}, {5, -10}, {6, 1}, {8, 5}, {9, 0}},
                     0,
                     9,
                     2,
                     {{0, 0}, {4, 10}, {5, -10}, {8, 5}, {9, 0}}},
        DecimateCase{"points outside the range are left out",
                     Series({7, 1, 2, 3, 4, 5, 6, 7}, 10),
                     10,
                     40,
                     4,
                     {{10, 1}, {20, 2}, {30, 3}, {40, 4}}},
        // Buckets of 25 ms over [0..99]: the middle two hold nothing.
        DecimateCase{"an empty bucket adds nothing",
                     Points{{0, 1}, {1, 5}, {2, 2}, {3, 0}, {4, 3}, {80, 4}, {81, 4}, {82, 9}, {83, 4}, {84, 4}},
                     0,
                     99,
                     4,
                     {{0, 1}, {1, 5}, {3, 0}, {80, 4}, {82, 9}, {84, 4}}},
        DecimateCase{"a range that ends before it starts", Series({1, 2}), 5, 4, 2, {}}),
    [](const ::testing::TestParamInfo<DecimateCase>& param) {
      // Test names may hold only letters, digits and underscores, so spaces and commas are
      // replaced. Case names must still differ after that.
      std::string name = param.param.name;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// A long run stays within two points a bucket and keeps its extremes.
TEST(DecimateLong, BoundedAndExtremesKept) {
  Points in;
  for (int i = 0; i < 100000; ++i) in.push_back({i * 10, static_cast<double>(i % 100)});
  in[54321].value = 1000;
  in[77777].value = -1000;
  Points out;
  MinMaxDecimator(500).Decimate(in, 0, 999999, out);
  EXPECT_LE(out.size(), 1002u);
  EXPECT_NE(std::find(out.begin(), out.end(), in[54321]), out.end());
  EXPECT_NE(std::find(out.begin(), out.end(), in[77777]), out.end());
  EXPECT_TRUE(std::is_sorted(out.begin(), out.end(),
                             [](const PlotPoint& a, const PlotPoint& b) { return a.timeMs < b.timeMs; }));
}

// A Halten RS response as the controller sends it: V/T and P in bytes
// 3..4 and 5 of the plain frame, masked on the line.
FrameLogEntry Response(std::int64_t timeMs, int vt, int power, bool spoil = false) {
  Frame plain{};
  plain[0] = 0x36;
  SetField(plain, HaltenRs(), Direction::Response, Field::SpeedTime, vt);
  SetField(plain, HaltenRs(), Direction::Response, Field::Power, power);
  Frame wire{};
  FinalizeFrame(LinkRole::Controller, kHaltenRsKind, plain, wire, 0);
  if (spoil) wire[6] ^= 0x01;
  return MakeFrameLogEntry(timeMs, FrameDirection::Tx, LinkRole::Controller, kHaltenRsKind, wire.data(),
                           HaltenRs().response.length);
}

FrameLogEntry Request(std::int64_t timeMs, int powerLimit = 0) {
  Frame plain{};
  plain[0] = 0x01;
  plain[1] = 0x03;
  SetField(plain, HaltenRs(), Direction::Request, Field::PowerLimit, powerLimit);
  Frame wire{};
  FinalizeFrame(LinkRole::Display, kHaltenRsKind, plain, wire, 1);
  return MakeFrameLogEntry(timeMs, FrameDirection::Rx, LinkRole::Controller, kHaltenRsKind, wire.data(),
                           HaltenRs().request.length);
}

TEST(FramePlotData, BadFramesAreMarkedNotPlotted) {
  FramePlotData data;
  // The order here sets the index for Points: 0 is the speed-time series, 1 is power.
  data.Choose({{FrameDirection::Tx, Field::SpeedTime}, {FrameDirection::Tx, Field::Power}});
  data.Add(Request(0));
  data.Add(Response(10, 300, 40));
  // 999 and 99 occur in no good frame, so they would stand out if a bad frame's values reached a
  // series.
  data.Add(Response(20, 999, 99, /*spoil=*/true));
  data.Add(Request(25));
  data.Add(Response(30, 310, 41));
  EXPECT_EQ(data.Points(0), (std::deque<PlotPoint>{{10, 300}, {30, 310}}));
  EXPECT_EQ(data.Points(1), (std::deque<PlotPoint>{{10, 40}, {30, 41}}));
  // The bad frame is marked once, although two fields are chosen.
  EXPECT_EQ(data.BadTimes(), std::deque<std::int64_t>{20});
  // The request at 0 ms does not count here, since both chosen fields belong to Tx frames.
  EXPECT_EQ(data.FirstMs(), 10);
  EXPECT_EQ(data.LastMs(), 30);
  // Both directions' tables can be chosen from.
  const auto& seen = data.Seen();
  // GearCode and ErrE11 were not chosen, so Seen must list what the added frames offer and not
  // just the current choice.
  EXPECT_NE(std::find(seen.begin(), seen.end(), PlotField{FrameDirection::Rx, Field::GearCode}), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), PlotField{FrameDirection::Tx, Field::ErrE11}), seen.end());

  // The cut applies to the bad marks as well as the points: 10 and 20 go, 30 stays.
  data.DropBefore(25);
  EXPECT_EQ(data.Points(0), (std::deque<PlotPoint>{{30, 310}}));
  EXPECT_TRUE(data.BadTimes().empty());
}

// A field in tenths from a protocol file is plotted and saved at its value,
// not held to an int.
TEST(FramePlotData, AFieldInTenthsKeepsItsTenths) {
  ProtocolFileResult r = ParseProtocolText(testing::kWideProtocol, "wide.toml");
  ASSERT_TRUE(r.protocol);
  const ProtocolRegistration registered = RegisterProtocol(r.protocol->Description());
  ASSERT_TRUE(static_cast<bool>(registered));
  const std::uint8_t bytes[] = {0xA5, 0xEE, 0x6B, 0x28, 0x00, 0x7D, 0x00, 0x00, 0x75};  // voltage 125 tenths
  const FrameLogEntry e =
      MakeFrameLogEntry(10, FrameDirection::Rx, LinkRole::Controller, registered.Kind(), bytes, sizeof bytes);
  const PlotField voltage{FrameDirection::Rx, *InternField("voltage"), std::nullopt};
  FramePlotData data;
  data.Choose({voltage});
  data.Add(e);
  EXPECT_EQ(data.Points(0), (std::deque<PlotPoint>{{10, 12.5}}));
  EXPECT_EQ(PlotCsvRow(e, {voltage}), IsoTime(10) + ",rx,12.5\r\n");
}

// The frames a listener hears: each received, the request on tap 1 as the
// controller reads it, the response on tap 2 as the display reads it.
FrameLogEntry HeardRequest(std::int64_t timeMs, int powerLimit) {
  FrameLogEntry e = Request(timeMs, powerLimit);
  e.tap = 1;
  return e;
}

FrameLogEntry HeardResponse(std::int64_t timeMs, int vt, int power) {
  const FrameLogEntry sent = Response(timeMs, vt, power);
  FrameLogEntry e = MakeFrameLogEntry(timeMs, FrameDirection::Rx, LinkRole::Display, kHaltenRsKind,
                                      sent.bytes.data(), sent.length);
  e.tap = 2;
  return e;
}

// Every frame a listener hears is received: its fields are told apart by
// the frame's own direction, plotted and saved from those frames alone.
TEST(FramePlotData, AListenersFieldsComeInTheirOwnDirection) {
  const std::vector<FrameLogEntry> heard = {HeardRequest(0, 40), HeardResponse(10, 300, 41), HeardRequest(100, 42),
                                            HeardResponse(110, 310, 43)};
  FramePlotData data;
  for (const FrameLogEntry& e : heard) data.Add(e);
  const PlotField powerLimit{FrameDirection::Rx, Field::PowerLimit, Direction::Request};
  const PlotField power{FrameDirection::Rx, Field::Power, Direction::Response};
  const auto& seen = data.Seen();
  EXPECT_NE(std::find(seen.begin(), seen.end(), powerLimit), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), power), seen.end());
  for (const PlotField& f : seen) EXPECT_TRUE(f.heard.has_value()) << FieldName(f.field);

  data.Choose({powerLimit, power});
  for (const FrameLogEntry& e : heard) data.Add(e);
  EXPECT_EQ(data.Points(0), (std::deque<PlotPoint>{{0, 40}, {100, 42}}));
  EXPECT_EQ(data.Points(1), (std::deque<PlotPoint>{{10, 41}, {110, 43}}));

  // The requests' field alone: a row for each request, none for the
  // responses, named as the listener's frame lines name the direction.
  EXPECT_EQ(PlotCsv(heard, {powerLimit}, 0, 200),
            "time,dir,power_limit\r\n" + IsoTime(0) + ",request,40\r\n" + IsoTime(100) + ",request,42\r\n");
  EXPECT_EQ(PlotCsvRow(heard[1], {power, powerLimit}), IsoTime(10) + ",response,41,\r\n");
}

TEST(PlotCsv, HeaderNamesTheFieldsAsTheFrameLinesDo) {
  const std::vector<PlotField> chosen = {{FrameDirection::Tx, Field::SpeedTime},
                                         {FrameDirection::Rx, Field::GearCode},
                                         {FrameDirection::Tx, Field::Power}};
  const std::vector<FrameLogEntry> entries = {Request(1000), Response(1100, 300, 40),
                                              Response(1200, 5, 5, /*spoil=*/true), Response(9000, 1, 1)};
  const std::string csv = PlotCsv(entries, chosen, 1000, 1200);
  const std::string gear = std::to_string(*ValueOf(DecodeFrameFields(entries[0]), Field::GearCode));
  EXPECT_EQ(csv, "time,dir,speed_time,gear_code,power\r\n" + IsoTime(1000) + ",rx,," + gear + ",\r\n" + IsoTime(1100) +
                     ",tx,300,,40\r\n" + IsoTime(1200) + ",tx,,,\r\n");
  EXPECT_EQ(PlotCsvRow(entries[0], {{FrameDirection::Tx, Field::Power}}), "");
}

}  // namespace
}  // namespace scooter
