// The aligned reader's account of what it passed over, against a pty that
// plays the far device: the bytes between frames, the candidates whose
// checksum failed, the part of a frame a silence cut short, and a limit on
// the bytes it passes over in one call. Every byte read is either in a frame
// it took or among those it counts as passed over.
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link/link_workers.h"
#include "protocol/frame_bytes.h"
#include "protocol/worked_frames.h"
#include "serial/serial_device.h"
#include "serial/stop_event.h"
#include "util/pty_pair.h"
#include "util/builtin_protocols.h"

namespace scooter::testing {
namespace {

using namespace std::chrono_literals;
using Octets = std::vector<std::uint8_t>;

// A QS-S4 request as the controller reads it: 20 bytes, start bytes 01 14.
Octets Request() {
  const Frame frame = FrameOf(kQsS4Request);
  return Octets(frame.begin(), frame.begin() + 20);
}
Octets BadChecksum() {
  Octets frame = Request();
  frame.back() ^= 0x01;
  return frame;
}
Octets operator+(Octets a, const Octets& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Octets Part(const Octets& frame, std::size_t n) { return Octets(frame.begin(), frame.begin() + n); }
Octets Tail(const Octets& frame, std::size_t from) { return Octets(frame.begin() + from, frame.end()); }

// How long a read waits for the rest of a frame: the pty hands everything
// over at once, so this only ends the run after the last byte.
constexpr auto kWait = 150ms;

struct Tally {
  std::size_t frames = 0;
  std::uint64_t skipped = 0;
  std::uint64_t bad = 0;
  std::uint64_t garbled = 0;
  std::vector<Octets> taken;
};

// The slave side opened as the programs open a port, raw at 9600 baud.
std::unique_ptr<SerialDevice> OpenRaw(const PtyPair& pty) {
  std::string reason, error;
  std::unique_ptr<SerialDevice> device = SerialDevice::Open(pty.SlavePath(), reason);
  EXPECT_TRUE(device) << reason;
  if (device) {
    EXPECT_TRUE(device->Apply(*ParseDeviceControl("baud=9600 parity=N data=8 stop=1", error), error)) << error;
  }
  return device;
}

// Sends `bytes`, then reads until the line falls silent.
Tally ReadAll(const Octets& bytes, FailedChecksum failed = FailedChecksum::Skip) {
  PtyPair pty;
  std::unique_ptr<SerialDevice> device = OpenRaw(pty);
  if (!device) return {};
  const StopEvent stop;
  AlignedFrameReader reader(QsS4(), LinkRole::Controller, failed);
  pty.Send(bytes);
  Tally tally;
  while (reader.Next(*device, stop, kWait) == HuntResult::Found) {
    tally.taken.push_back(Part(Octets(reader.Current().begin(), reader.Current().end()), 20));
    EXPECT_EQ(Part(tally.taken.back(), 2), (Octets{0x01, 0x14}));
    ++tally.frames;
  }
  tally.skipped = reader.Skipped();
  tally.bad = reader.BadChecksums();
  tally.garbled = reader.Garbled();
  return tally;
}

struct PassedOverCase {
  const char* name;
  Octets bytes;
  std::size_t frames;
  std::uint64_t skipped;
  std::uint64_t bad;
};
void PrintTo(const PassedOverCase& c, std::ostream* os) { *os << c.name; }

class AlignedReaderPassedOver : public ::testing::TestWithParam<PassedOverCase> {};

TEST_P(AlignedReaderPassedOver, CountsWhatFormedNoFrame) {
  const PassedOverCase& c = GetParam();
  const Tally tally = ReadAll(c.bytes);
  EXPECT_EQ(tally.frames, c.frames);
  EXPECT_EQ(tally.skipped, c.skipped);
  EXPECT_EQ(tally.bad, c.bad);
  EXPECT_EQ(tally.frames * 20 + tally.skipped, c.bytes.size()) << "every byte is in a frame or passed over";
}

INSTANTIATE_TEST_SUITE_P(
    Streams, AlignedReaderPassedOver,
    ::testing::Values(PassedOverCase{"clean_frames", Request() + Request() + Request(), 3, 0, 0},
                      PassedOverCase{"stray_bytes_between",
                                     Request() + Octets{0x55, 0xAA, 0x00, 0x7F, 0xFE} + Request(), 2, 5, 0},
                      PassedOverCase{"a_stray_first_start_byte", Octets{0x01} + Request() + Request(), 2, 1, 0},
                      PassedOverCase{"a_bad_checksum_between", Request() + BadChecksum() + Request(), 2, 20, 1},
                      PassedOverCase{"a_frame_cut_by_silence", Request() + Part(Request(), 7), 1, 7, 0},
                      PassedOverCase{"only_noise", Octets(45, 0x33), 0, 45, 0}),
    [](const ::testing::TestParamInfo<PassedOverCase>& param) { return std::string(param.param.name); });

// Taking garbled frames: a frame whose checksum fails is taken when the
// next frame's start bytes follow right after it (garbled in its place),
// and passed over when they do not (a byte lost or gained shifted it) or
// when a silence follows it (nothing tells the two apart).
struct GarbledCase {
  const char* name;
  Octets bytes;
  std::vector<Octets> taken;
  std::uint64_t skipped;
  std::uint64_t bad;  // candidates passed over
};
void PrintTo(const GarbledCase& c, std::ostream* os) { *os << c.name; }

class AlignedReaderGarbled : public ::testing::TestWithParam<GarbledCase> {};

TEST_P(AlignedReaderGarbled, TakesAGarbledFrameInItsPlaceOnly) {
  const GarbledCase& c = GetParam();
  const Tally tally = ReadAll(c.bytes, FailedChecksum::TakeGarbled);
  EXPECT_EQ(tally.taken, c.taken);
  EXPECT_EQ(tally.skipped, c.skipped);
  EXPECT_EQ(tally.bad, c.bad);
  std::uint64_t garbled = 0;
  for (const Octets& f : tally.taken) garbled += f == BadChecksum() ? 1 : 0;
  EXPECT_EQ(tally.garbled, garbled);
  EXPECT_EQ(tally.frames * 20 + tally.skipped, c.bytes.size()) << "every byte is in a frame or passed over";
}

INSTANTIATE_TEST_SUITE_P(
    Streams, AlignedReaderGarbled,
    ::testing::Values(
        GarbledCase{"garbled_between_frames", Request() + BadChecksum() + Request(),
                    {Request(), BadChecksum(), Request()}, 0, 0},
        GarbledCase{"garbled_first", BadChecksum() + Request(), {BadChecksum(), Request()}, 0, 0},
        GarbledCase{"two_garbled_in_a_row", Request() + BadChecksum() + BadChecksum() + Request(),
                    {Request(), BadChecksum(), BadChecksum(), Request()}, 0, 0},
        GarbledCase{"garbled_before_a_silence", Request() + BadChecksum(), {Request()}, 20, 1},
        GarbledCase{"a_byte_lost_shifts_it", Request() + Part(Request(), 19) + Request(), {Request(), Request()}, 19,
                    1},
        GarbledCase{"a_stray_byte_inside_shifts_it",
                    Request() + Part(Request(), 9) + Octets{0x55} + Tail(Request(), 9) + Request(),
                    {Request(), Request()}, 21, 1}),
    [](const ::testing::TestParamInfo<GarbledCase>& param) { return std::string(param.param.name); });

// Frames among random bytes: whatever the mix, frames and passed-over bytes
// add up to all bytes sent, and every frame sent whole after a byte that
// cannot start one is taken.
TEST(AlignedReaderAmongNoise, FramesAndPassedOverBytesAddUp) {
  std::mt19937 engine(7);
  Octets bytes;
  for (int i = 0; i < 40; ++i) {
    Octets noise(engine() % 9);
    for (auto& b : noise) b = static_cast<std::uint8_t>(0x20 + engine() % 0x40);  // never 01 or 14
    bytes = bytes + noise + (i % 5 == 4 ? BadChecksum() : Request());
  }
  const Tally tally = ReadAll(bytes);
  EXPECT_EQ(tally.frames, 32u);
  EXPECT_EQ(tally.bad, 8u);
  EXPECT_EQ(tally.frames * 20 + tally.skipped, bytes.size());
}

// With a limit, a stream that never forms a frame ends the call once the
// limit is passed, and keeps what it read: the frame after is still taken.
TEST(AlignedReaderSkipLimit, GivesUpAndKeepsTheBytesRead) {
  PtyPair pty;
  std::unique_ptr<SerialDevice> device = OpenRaw(pty);
  ASSERT_TRUE(device);
  const StopEvent stop;
  AlignedFrameReader reader(QsS4(), LinkRole::Controller);
  pty.Send(Octets(100, 0x33) + Request());
  EXPECT_EQ(reader.Next(*device, stop, kWait, 40), HuntResult::TimedOut);
  EXPECT_GE(reader.Skipped(), 40u);
  EXPECT_LT(reader.Skipped(), 100u);
  EXPECT_EQ(reader.Next(*device, stop, kWait), HuntResult::Found);
  EXPECT_EQ(reader.Skipped(), 100u);
  EXPECT_EQ(Octets(reader.Current().begin(), reader.Current().begin() + 20), Request());
}

}  // namespace
}  // namespace scooter::testing
