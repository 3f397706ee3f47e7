// Dozor's side of the count in tests/link/frame_work_test.cpp: a tap that
// has recognised its line checks, unmasks and decodes each frame it hears
// once, and the frame line and the log window's texts render that record.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "link/frame_log_text.h"
#include "monitor/dozor_core.h"
#include "monitor/tap.h"
#include "simulator/frame_events.h"
#include "util/frame_work_count.h"
#include "util/pty_pair.h"
#include "wire_frames.h"

namespace scooter::monitor {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

struct HeardCase {
  const char* name;
  testing::Kind kind;
  bool masked;
};

void PrintTo(const HeardCase& c, std::ostream* os) { *os << c.name; }

class DozorFrameWork : public ::testing::TestWithParam<HeardCase> {};

// Reports of `kind` until `count` came or `wait` passed with none.
std::vector<TapReport> Take(TapQueue& queue, TapReport::Kind kind, std::size_t count, std::chrono::milliseconds wait) {
  std::vector<TapReport> taken;
  std::vector<TapReport> batch;
  for (;;) {
    batch.clear();
    queue.TakeAll(batch, wait);
    if (batch.empty()) return taken;
    for (TapReport& r : batch) {
      if (r.kind == kind) taken.push_back(std::move(r));
    }
    if (taken.size() >= count) return taken;
  }
}

TEST_P(DozorFrameWork, EachHeardFrameCheckedUnmaskedAndDecodedOnce) {
  const HeardCase& c = GetParam();
  testing::PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  std::string reason;
  std::unique_ptr<SerialDevice> device = OpenTap(pty.SlavePath(), reason);
  ASSERT_NE(device, nullptr) << reason;
  Tap tap(0, std::move(device));
  TapQueue queue;
  tap.Start(queue, TapPlan{});

  // Enough frames for the tap to recognise the line, then quiet until the
  // frames of that burst have all been told.
  testing::Wire line(c.kind);
  unsigned id = 40;
  const auto send = [&](std::size_t n) {
    Bytes wire;
    for (std::size_t i = 0; i < n; ++i) {
      const testing::WireBytes frame = line.Next(id++ % 200);
      wire.insert(wire.end(), frame.begin(), frame.end());
    }
    pty.Send(wire);
  };
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  bool detected = false;
  while (!detected && std::chrono::steady_clock::now() < deadline) {
    send(8);
    for (const TapReport& r : Take(queue, TapReport::Kind::Detected, 1, 300ms)) detected = r.detection.has_value();
  }
  ASSERT_TRUE(detected);
  Take(queue, TapReport::Kind::Frame, SIZE_MAX, 500ms);

  const testing::FrameWorkCount counted;
  constexpr std::size_t kFrames = 10;
  send(kFrames);
  const std::vector<TapReport> frames = Take(queue, TapReport::Kind::Frame, kFrames, 3000ms);
  tap.Stop();
  tap.Close();
  ASSERT_EQ(frames.size(), kFrames);

  DozorCore core;
  core.Begin({pty.SlavePath()}, Clock::now(), 0);
  for (const TapReport& r : frames) {
    const FrameLogEntry entry = HeardFrame(r, core.Take(r));
    std::string lines;
    AppendFrameEventLine(lines, entry, 0);  // headless and --log
    lines += FrameEventLine(entry, 0);      // the log window's recording
    lines += FrameHex(entry) + UnmaskedHex(entry);
    for (int pass = 0; pass < 3; ++pass) EXPECT_FALSE(DecodeFrameFields(entry).empty());
    EXPECT_EQ(entry.checksum, ChecksumVerdict::Ok);
  }
  EXPECT_EQ(counted[FrameWork::Checksum], static_cast<int>(kFrames));
  EXPECT_EQ(counted[FrameWork::Unmask], c.masked ? static_cast<int>(kFrames) : 0);
  EXPECT_EQ(counted[FrameWork::Decode], static_cast<int>(kFrames));
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, DozorFrameWork,
    ::testing::Values(
        HeardCase{"HaltenRequests", testing::Kind::HaltenRequest, false},
        HeardCase{"HaltenResponses", testing::Kind::HaltenResponse, true},
        HeardCase{"QsS4Requests", testing::Kind::QsS4Request, false},
        HeardCase{"QsS4Responses", testing::Kind::QsS4Response, false}),
    [](const ::testing::TestParamInfo<HeardCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace scooter::monitor
