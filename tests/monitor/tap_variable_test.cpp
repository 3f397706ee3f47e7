// A tap on a line whose frames carry their length: each frame is reported
// at its own length, and a few long frames hit by noise are bytes passed
// over on the line it knows, not a line that changed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "monitor/tap.h"
#include "protocol/checksum.h"
#include "protocol/protocol_file.h"
#include "util/pty_pair.h"

namespace scooter::monitor {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kProtocol = R"(
id = "tap-variable"
baud = 4800
[request]
start = "A1 1A"
length = 6
checksum = "xor"
[response]
start = "C5"
length = { byte = 1, add = 0 }
checksum = "sum16le"
[[response.field]]
name = "power"
byte = 2
)";

// Reports of `kind` until `count` came or `wait` passed with none.
std::vector<TapReport> Take(TapQueue& queue, TapReport::Kind kind, std::size_t count, std::chrono::milliseconds wait) {
  std::vector<TapReport> taken, batch;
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

TEST(TapOnVariableFrames, ReportsEachFrameAtItsLengthAndKeepsItsLineThroughLongBadOnes) {
  ProtocolFileResult file = ParseProtocolText(kProtocol, "tap-variable.toml");
  for (const ProtocolFileError& e : file.errors) ADD_FAILURE() << e.Text();
  ASSERT_TRUE(file.protocol);
  const FrameShape& shape = file.protocol->Description().response;
  const ProtocolRegistration registration = RegisterProtocol(file.protocol->Description());
  ASSERT_TRUE(registration);

  std::uint8_t power = 0;
  const auto response = [&](std::size_t length) {
    Bytes f(length);
    for (std::size_t i = 0; i < length; ++i) f[i] = static_cast<std::uint8_t>(i * 5 + power);
    f[0] = 0xC5;
    f[2] = power++;
    WriteFrameLength(shape, f, length);
    WriteChecksum(shape.checksum, f);
    return f;
  };
  const auto send = [&](const std::vector<Bytes>& frames, testing::PtyPair& pty) {
    Bytes wire;
    for (const Bytes& f : frames) wire.insert(wire.end(), f.begin(), f.end());
    pty.Send(wire);
  };

  testing::PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  std::string reason;
  Tap tap(0, OpenTap(pty.SlavePath(), reason));
  TapQueue queue;
  tap.Start(queue, TapPlan{});
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  bool detected = false;
  while (!detected && std::chrono::steady_clock::now() < deadline) {
    send({response(12), response(255), response(60), response(200), response(5)}, pty);
    for (const TapReport& r : Take(queue, TapReport::Kind::Detected, 1, 300ms)) detected = r.detection.has_value();
  }
  ASSERT_TRUE(detected);
  Take(queue, TapReport::Kind::Frame, SIZE_MAX, 500ms);

  // Three 255-byte frames garbled on the line: 765 bytes that form no frame,
  // many times the shortest frame, fewer than the frames heard allow.
  std::vector<Bytes> garbled = {response(255), response(255), response(255)};
  for (Bytes& f : garbled) f[100] ^= 0x01;
  const std::vector<Bytes> good = {response(5), response(17), response(255), response(200),
                                   response(5), response(99), response(40)};
  send({good[0], garbled[0], garbled[1], garbled[2], good[1], good[2]}, pty);
  send({good[3], good[4], good[5], good[6]}, pty);
  const std::vector<TapReport> frames = Take(queue, TapReport::Kind::Frame, good.size(), 3000ms);
  tap.Stop();
  tap.Close();

  ASSERT_EQ(frames.size(), good.size()) << "a frame was lost: the tap took the line for changed";
  for (std::size_t i = 0; i < good.size(); ++i) {
    SCOPED_TRACE(i);
    const FrameLogEntry& e = frames[i].record;
    ASSERT_EQ(e.length, good[i].size());
    EXPECT_EQ(Bytes(e.bytes.begin(), e.bytes.begin() + e.length), good[i]);
    EXPECT_EQ(e.checksum, ChecksumVerdict::Ok);
  }
}

}  // namespace
}  // namespace scooter::monitor
