// The readers over frame shapes no built-in protocol has: three and four
// start bytes, and frames whose length travels in them, up to 255 bytes. The
// line is a pty fed at its rate's pace; the back-to-back reader and a hunt
// for each frame (the single read's, the display's) read the same bytes.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link/link_workers.h"
#include "protocol/protocol_description.h"
#include "serial/serial_device.h"
#include "serial/stop_event.h"
#include "util/paced_line.h"
#include "util/pty_pair.h"

namespace scooter::testing {
namespace {

using namespace std::chrono_literals;
using Octets = std::vector<std::uint8_t>;

// Start AA 55 C3, then a byte counting the payload (the frame is that + 6
// bytes long), the payload and a CRC-16/MODBUS: 8 to 255 bytes.
constexpr FrameShape kThreeStart{.start = {0xAA, 0x55, 0xC3},
                                 .startCount = 3,
                                 .length = 8,
                                 .checksum = {ChecksumKind::Crc16Modbus, 0},
                                 .lengthByte = LengthByte{3, 6}};
// Start 7E 7E A5 5A, then the whole frame's length, the payload and a sum8:
// 7 to 255 bytes.
constexpr FrameShape kFourStart{.start = {0x7E, 0x7E, 0xA5, 0x5A},
                                .startCount = 4,
                                .length = 7,
                                .checksum = {ChecksumKind::Sum8, 0},
                                .lengthByte = LengthByte{4, 0}};
// A fixed ten-byte frame after three start bytes, closed by XOR.
constexpr FrameShape kThreeStartFixed{
    .start = {0x01, 0x02, 0x03}, .startCount = 3, .length = 10, .checksum = Checksum::Xor};

// The shape as the request a controller reads.
constexpr ProtocolDescription Reading(const FrameShape& shape) {
  return {.kind = ProtocolKind::None,
          .commandLineName = "shapes",
          .logName = "shapes",
          .controllerItemText = nullptr,
          .displayItemText = nullptr,
          .openBaud = 38400,
          .commandBaud = 38400,
          .framesSent = true,
          .request = shape,
          .response = {},
          .fields = {}};
}
constexpr ProtocolDescription kThree = Reading(kThreeStart);
constexpr ProtocolDescription kFour = Reading(kFourStart);
constexpr ProtocolDescription kThreeFixed = Reading(kThreeStartFixed);

// A frame of `shape` with `payload` bytes after its length byte (a fixed
// shape's fill it), none of them a start byte, its length and
// checksum written as a sender writes them.
Octets Make(const FrameShape& shape, std::size_t payload, unsigned seed = 0) {
  const std::size_t head = shape.lengthByte ? shape.lengthByte->byte + 1u : shape.startCount;
  const std::size_t checksum = ChecksumSize(shape.checksum.kind);
  const std::size_t length = shape.lengthByte ? head + payload + checksum : shape.length;
  Frame f{};
  std::copy_n(shape.start.begin(), shape.startCount, f.begin());
  for (std::size_t i = head; i < length - checksum; ++i) f[i] = static_cast<std::uint8_t>(0x10 + (i * 7 + seed) % 0x40);
  WriteFrameLength(shape, f, length);
  WriteChecksum(shape.checksum, std::span<std::uint8_t>(f.data(), length));
  return Octets(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(length));
}
Octets operator+(Octets a, const Octets& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Octets Garbled(Octets frame) {
  frame[frame.size() / 2] ^= 0x01;
  return frame;
}
Octets Without(Octets frame, std::size_t at) {
  frame.erase(frame.begin() + static_cast<std::ptrdiff_t>(at));
  return frame;
}
Octets Part(const Octets& frame, std::size_t n) {
  return Octets(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n));
}

const Octets A = Make(kThreeStart, 5);
const Octets B = Make(kThreeStart, 40, 1);
const Octets Longest = Make(kThreeStart, 249, 2);           // 255 bytes
const Octets Lost = Without(Make(kThreeStart, 30, 3), 10);  // tells 36 bytes, 35 come
const Octets F1 = Make(kFourStart, 1);
const Octets F206 = Make(kFourStart, 200, 4);
const Octets F255 = Make(kFourStart, 249, 5);
const Octets X = Make(kThreeStartFixed, 0, 6);

// The far end played at `rate`, the port opened as the programs open one.
// The bytes go out once the port is at the line's rate.
struct Line {
  Line(unsigned rate, const Octets& bytes) {
    std::string reason, error;
    device = SerialDevice::Open(pty.SlavePath(), reason);
    EXPECT_TRUE(device) << reason;
    if (!device) return;
    const std::string settings = "baud=" + std::to_string(rate) + " parity=N data=8 stop=1";
    EXPECT_TRUE(device->Apply(*ParseDeviceControl(settings, error), error)) << error;
    paced = std::make_unique<PacedLine>(pty, PacedPlan{.rate = rate},
                                        [bytes](std::size_t k) { return k == 0 ? bytes : Octets{}; });
  }
  PtyPair pty;
  std::unique_ptr<SerialDevice> device;
  std::unique_ptr<PacedLine> paced;
};

// How long a reader waits for the line: well past a pause of the paced
// line, so it only ends a run after the last byte.
constexpr auto kWait = 150ms;
constexpr HuntWaits kHuntWaits{kWait, kWait, kWait};

struct Read {
  std::vector<Octets> frames;
  std::uint64_t skipped = 0;
  std::uint64_t bad = 0;
  std::uint64_t garbled = 0;
};

Read ReadBackToBack(const ProtocolDescription& protocol, unsigned rate, const Octets& bytes, FailedChecksum failed) {
  Line line(rate, bytes);
  if (!line.device) return {};
  const StopEvent stop;
  AlignedFrameReader reader(protocol, LinkRole::Controller, failed);
  Read read;
  while (reader.Next(*line.device, stop, kWait) == HuntResult::Found) {
    const auto frame = reader.Current().begin();
    read.frames.emplace_back(frame, frame + static_cast<std::ptrdiff_t>(reader.CurrentLength()));
  }
  read.skipped = reader.Skipped();
  read.bad = reader.BadChecksums();
  read.garbled = reader.Garbled();
  return read;
}

// A hunt for each frame, as the single read and the display's reader do,
// until the line falls silent.
std::vector<Octets> HuntEach(const ProtocolDescription& protocol, unsigned rate, const Octets& bytes) {
  Line line(rate, bytes);
  if (!line.device) return {};
  const StopEvent stop;
  const FrameShape& shape = protocol.request;
  std::vector<Octets> frames;
  Frame buffer{};
  while (HuntFrame(*line.device, stop, shape, buffer.data(), kHuntWaits) == HuntResult::Found) {
    const std::size_t length = FrameLengthOf(shape, buffer);
    EXPECT_NE(length, kNoFrameLength);
    if (length == kNoFrameLength) break;
    frames.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
  }
  return frames;
}

std::size_t Bytes(const std::vector<Octets>& frames) {
  std::size_t n = 0;
  for (const Octets& f : frames) n += f.size();
  return n;
}

struct ShapeCase {
  const char* name;
  const ProtocolDescription* protocol;
  Octets bytes;
  FailedChecksum failed;
  // The back-to-back reader's frames and what it passed over.
  std::vector<Octets> frames;
  std::uint64_t skipped;
  std::uint64_t bad;
  // What a hunt for each frame takes (it judges no checksum).
  std::vector<Octets> hunted;
};
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class FrameShapesReader : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(FrameShapesReader, TakesEachFrameAtTheLengthItTells) {
  const ShapeCase& c = GetParam();
  const Read read = ReadBackToBack(*c.protocol, 38400, c.bytes, c.failed);
  EXPECT_EQ(read.frames, c.frames);
  EXPECT_EQ(read.skipped, c.skipped);
  EXPECT_EQ(read.bad, c.bad);
  EXPECT_EQ(Bytes(read.frames) + read.skipped, c.bytes.size()) << "every byte is in a frame or passed over";
  EXPECT_EQ(HuntEach(*c.protocol, 38400, c.bytes), c.hunted);
}

const Octets kStrayStart = {0xAA, 0x55, 0xC3};

INSTANTIATE_TEST_SUITE_P(
    Streams, FrameShapesReader,
    ::testing::Values(
        ShapeCase{"three_start_bytes_up_to_255",
                  &kThree,
                  A + B + Longest + A,
                  FailedChecksum::Skip,
                  {A, B, Longest, A},
                  0,
                  0,
                  {A, B, Longest, A}},
        ShapeCase{"four_start_bytes_up_to_255",
                  &kFour,
                  F1 + F206 + F255 + F1,
                  FailedChecksum::Skip,
                  {F1, F206, F255, F1},
                  0,
                  0,
                  {F1, F206, F255, F1}},
        ShapeCase{
            "stray_bytes_between", &kThree, A + Octets{0x00, 0x11} + B, FailedChecksum::Skip, {A, B}, 2, 0, {A, B}},
        // A hunt drops a start byte that is not the next one with those
        // before it: the stray AA takes the next frame's AA with it.
        ShapeCase{"a_stray_first_start_byte", &kThree, Octets{0xAA} + A + B, FailedChecksum::Skip, {A, B}, 1, 0, {B}},
        ShapeCase{"a_length_byte_telling_too_short",
                  &kThree,
                  kStrayStart + Octets{0x01} + A,
                  FailedChecksum::Skip,
                  {A},
                  4,
                  0,
                  {A}},
        ShapeCase{"a_length_byte_telling_past_255",
                  &kThree,
                  kStrayStart + Octets{0xFA} + A,
                  FailedChecksum::Skip,
                  {A},
                  4,
                  0,
                  {A}},
        ShapeCase{"a_length_byte_telling_too_short_on_four_starts",
                  &kFour,
                  F1 + Octets{0x7E, 0x7E, 0xA5, 0x5A, 0x06} + F1,
                  FailedChecksum::Skip,
                  {F1, F1},
                  5,
                  0,
                  {F1, F1}},
        ShapeCase{"a_garbled_frame_passed_over",
                  &kThree,
                  A + Garbled(B) + A,
                  FailedChecksum::Skip,
                  {A, A},
                  B.size(),
                  1,
                  {A, Garbled(B), A}},
        ShapeCase{"a_garbled_frame_taken_in_its_place",
                  &kThree,
                  A + Garbled(B) + A,
                  FailedChecksum::TakeGarbled,
                  {A, Garbled(B), A},
                  0,
                  0,
                  {A, Garbled(B), A}},
        // The frame that lost a byte reaches into the next one's start; the
        // hunt takes it so and loses that next frame.
        ShapeCase{"a_lost_byte_shifts_one_frame",
                  &kThree,
                  A + Lost + A + B,
                  FailedChecksum::TakeGarbled,
                  {A, A, B},
                  Lost.size(),
                  1,
                  {A, Part(Lost + A, 36), B}},
        // A stray start tells 246 bytes and the line falls silent sooner:
        // the frames after it were whole, and are taken before the silence.
        ShapeCase{"a_stray_start_before_a_silence",
                  &kThree,
                  A + kStrayStart + Octets{0xF0} + A + B,
                  FailedChecksum::Skip,
                  {A, A, B},
                  4,
                  0,
                  {A}},
        ShapeCase{"three_fixed_start_bytes",
                  &kThreeFixed,
                  Octets{0x01, 0x02} + X + X,
                  FailedChecksum::Skip,
                  {X, X},
                  2,
                  0,
                  {X}}),
    [](const ::testing::TestParamInfo<ShapeCase>& param) { return std::string(param.param.name); });

// A 255-byte frame on a slow line takes far longer than a reader's wait:
// the wait is for the line's next bytes, so both readers take it whole.
TEST(FrameShapesReaderSlowLine, TakesAFrameLongerThanTheWait) {
  const Octets bytes = Longest + A;
  ASSERT_GT(Longest.size() * 10 * 1000 / 4800, 3 * static_cast<std::size_t>(kWait.count()));
  const Read read = ReadBackToBack(kThree, 4800, bytes, FailedChecksum::Skip);
  EXPECT_EQ(read.frames, (std::vector<Octets>{Longest, A}));
  EXPECT_EQ(read.skipped, 0u);
  EXPECT_EQ(HuntEach(kThree, 4800, bytes), (std::vector<Octets>{Longest, A}));
}

}  // namespace
}  // namespace scooter::testing
