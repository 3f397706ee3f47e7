// Telling a line's protocol from its bytes when the protocols come from
// files: a response whose length travels in it, three and four start bytes,
// a 200-byte frame. Recognised from the bytes alone and, paced at their own
// rates over a pseudo-terminal, found at those rates; a window of start
// bytes whose length bytes claim the longest frames costs a bounded scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "link/line_detect.h"
#include "protocol/checksum.h"
#include "protocol/protocol_file.h"
#include "serial/serial_device.h"
#include "serial/stop_event.h"
#include "util/paced_line.h"
#include "util/pty_pair.h"
#include "util/builtin_protocols.h"

namespace scooter {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using testing::PacedLine;
using testing::PtyPair;

// A display's request of eight bytes; the controller's response as long as
// byte 1 says (plus two), with a counter and a CRC, at 4800 baud.
constexpr const char* kVariable = R"(
id = "detect-variable"
baud = 4800
[request]
start = "A1 1A"
length = 8
checksum = "xor"
[[request.field]]
name = "throttle"
byte = 2
width = 2
[response]
start = "C5"
length = { byte = 1, add = 2 }
counter = 2
checksum = "crc16-modbus"
[[response.field]]
name = "power"
byte = 3
)";

constexpr const char* kThreeStart = R"(
id = "detect-three"
baud = 19200
[request]
start = "55 AA 01"
length = 12
checksum = "sum8"
[response]
start = "55 AA 02"
length = 12
checksum = "sum8"
)";

constexpr const char* kFourStart = R"(
id = "detect-four"
baud = 2400
[request]
start = "DE AD BE EF"
length = 10
checksum = "crc8-maxim"
[response]
start = "CA FE BA BE"
length = 9
checksum = "sum16be"
)";

// Requests as long as byte 1 says, up to the longest a frame may be.
constexpr const char* kLong = R"(
id = "detect-long"
baud = 38400
[request]
start = "7E"
length = { byte = 1, add = 0 }
checksum = "sum16le"
[response]
start = "7F"
length = 6
checksum = "xor"
)";

// The four, read and registered for the whole program, on first use: the
// case tables below are made before any test runs.
struct FileProtocols {
  FileProtocols() {
    for (const char* text : {kVariable, kThreeStart, kFourStart, kLong}) {
      ProtocolFileResult r = ParseProtocolText(text, "detect.toml");
      for (const ProtocolFileError& e : r.errors) ADD_FAILURE() << e.Text();
      if (!r.protocol) continue;
      registrations.push_back(RegisterProtocol(r.protocol->Description()));
      EXPECT_TRUE(registrations.back()) << r.protocol->Description().commandLineName;
      loaded.push_back(std::move(r.protocol));
    }
  }
  std::vector<std::unique_ptr<LoadedProtocol>> loaded;  // what the registrations point into
  std::vector<ProtocolRegistration> registrations;      // declared after: unregistered first
};

const ProtocolDescription& Named(const char* name) {
  static const FileProtocols files;
  const ProtocolDescription* p = FindProtocol(name);
  EXPECT_NE(p, nullptr) << name;
  return p != nullptr ? *p : TestMode();
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One frame of `direction` under `protocol`, `length` bytes long: its start
// bytes, `seed` in the counter, a payload that changes with the seed, the
// length where it travels and the checksum.
Bytes FrameOf(const ProtocolDescription& protocol, Direction direction, std::size_t length, std::uint8_t seed) {
  const FrameShape& shape = protocol.Shape(direction);
  Bytes frame(length);
  std::copy_n(shape.start.begin(), shape.startCount, frame.begin());
  for (std::size_t i = shape.startCount; i < length; ++i) frame[i] = static_cast<std::uint8_t>(seed * 13 + i * 7);
  if (shape.counter) frame[*shape.counter] = seed;
  WriteFrameLength(shape, frame, length);
  WriteChecksum(shape.checksum, frame);
  return frame;
}

// `count` frames in a row, each `lengthOf(i)` bytes, the counter from 0x40.
template <typename LengthOf>
std::vector<Bytes> FramesOf(const char* name, Direction direction, std::size_t count, LengthOf lengthOf) {
  std::vector<Bytes> frames;
  for (std::size_t i = 0; i < count; ++i)
    frames.push_back(FrameOf(Named(name), direction, lengthOf(i), static_cast<std::uint8_t>(0x40 + i)));
  return frames;
}
std::vector<Bytes> FramesOf(const char* name, Direction direction, std::size_t count) {
  const std::size_t length = Named(name).Shape(direction).length;
  return FramesOf(name, direction, count, [length](std::size_t) { return length; });
}

// Responses of the variable protocol from its shortest frame up to 57 bytes.
std::vector<Bytes> VariableResponses(std::size_t count) {
  return FramesOf("detect-variable", Direction::Response, count, [](std::size_t i) { return 6 + (i * 17) % 52; });
}
std::vector<Bytes> LongRequests(std::size_t count) {
  return FramesOf("detect-long", Direction::Request, count, [](std::size_t) { return 200; });
}

Bytes Joined(const std::vector<Bytes>& frames) {
  Bytes out;
  for (const Bytes& f : frames) out.insert(out.end(), f.begin(), f.end());
  return out;
}

// ---------------------------------------------------------------------------
// Recognise

struct FileCase {
  const char* name;
  Bytes bytes;
  const char* protocol;  // null: nothing recognised
  Direction direction = Direction::Request;
  std::size_t goodChecksums = 0;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

std::vector<FileCase> FileCases() {
  // A stray start byte whose length byte claims the longest frame, which
  // would swallow the frames after it.
  const Bytes swallowing = Bytes{0xC5, 0xFD} + Joined(VariableResponses(5));
  // Each frame's length byte one more than its length: every frame runs
  // into the next.
  auto tooLong = VariableResponses(12);
  for (Bytes& f : tooLong) ++f[1];
  // The last frame cut short by the end of the window.
  auto cut = VariableResponses(6);
  cut.back().resize(cut.back().size() - 1);
  // A length byte claiming fewer than the shortest frame holds.
  auto tooShort = VariableResponses(12);
  for (Bytes& f : tooShort) {
    f.resize(5);
    f[1] = 3;
    WriteChecksum(Named("detect-variable").response.checksum, f);
  }
  return {
      {"variable responses, 6 to 57 bytes", Joined(VariableResponses(40)), "detect-variable", Direction::Response, 40},
      {"a stray start byte claiming 255 bytes does not hide the frames after it", swallowing, "detect-variable",
       Direction::Response, 5},
      {"the frame cut at the window's end is none", Joined(cut), "detect-variable", Direction::Response, 5},
      {"length bytes one too long make no frames", Joined(tooLong), nullptr},
      {"length bytes below the shortest frame make no frames", Joined(tooShort), nullptr},
      {"fixed requests beside the variable responses", Joined(FramesOf("detect-variable", Direction::Request, 10)),
       "detect-variable", Direction::Request, 10},
      {"three start bytes, requests", Joined(FramesOf("detect-three", Direction::Request, 10)), "detect-three",
       Direction::Request, 10},
      {"three start bytes, responses differ in the third", Joined(FramesOf("detect-three", Direction::Response, 10)),
       "detect-three", Direction::Response, 10},
      {"four start bytes", Joined(FramesOf("detect-four", Direction::Request, 10)), "detect-four", Direction::Request,
       10},
      {"four start bytes, the other direction", Joined(FramesOf("detect-four", Direction::Response, 10)), "detect-four",
       Direction::Response, 10},
      {"200-byte frames", Joined(LongRequests(6)), "detect-long", Direction::Request, 6},
  };
}

class FileRecogniseTable : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileRecogniseTable, NamesProtocolAndDirectionOrNothing) {
  const FileCase& c = GetParam();
  const LineRecognition r = Recognise(c.bytes);
  if (c.protocol == nullptr) {
    EXPECT_FALSE(r.recognised) << (r.protocol ? r.protocol->logName : "-") << " with " << r.goodChecksums
                               << " good frames";
    return;
  }
  ASSERT_TRUE(r.recognised) << "best: " << (r.protocol ? r.protocol->logName : "-") << " " << r.goodChecksums
                            << " good, " << r.badChecksums << " bad";
  EXPECT_EQ(r.protocol, &Named(c.protocol)) << r.protocol->logName;
  EXPECT_EQ(r.direction, c.direction);
  EXPECT_EQ(r.goodChecksums, c.goodChecksums);
}

INSTANTIATE_TEST_SUITE_P(Streams, FileRecogniseTable, ::testing::ValuesIn(FileCases()),
                         [](const ::testing::TestParamInfo<FileCase>& param) {
                           std::string name = param.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST(FileRecognise, CountsTheBytesOfFramesOfEveryLength) {
  const auto frames = VariableResponses(9);
  std::size_t total = 0, longest = 0;
  for (const Bytes& f : frames) {
    total += f.size();
    longest = std::max(longest, f.size());
  }
  const LineRecognition r = Recognise(Joined(frames));
  ASSERT_TRUE(r.recognised);
  EXPECT_EQ(r.covered, total);
  EXPECT_EQ(r.longest, longest);
  EXPECT_EQ(r.run, frames.size());
}

// Short frames far apart: the gap allowed is counted in lengths of the frame
// before, so 30 bytes after a 6-byte frame break the run, after a 57-byte
// one they do not.
TEST(FileRecognise, TheGapIsCountedInTheLengthOfTheFrameBefore) {
  const Bytes gap(30, 0x00);
  const auto shortOnes =
      FramesOf("detect-variable", Direction::Response, 6, [](std::size_t) { return std::size_t{6}; });
  const auto longOnes =
      FramesOf("detect-variable", Direction::Response, 6, [](std::size_t) { return std::size_t{57}; });
  Bytes apartShort, apartLong;
  for (std::size_t i = 0; i < 6; ++i) {
    apartShort = apartShort + shortOnes[i] + gap;
    apartLong = apartLong + longOnes[i] + gap;
  }
  EXPECT_FALSE(Recognise(apartShort).recognised);
  const LineRecognition r = Recognise(apartLong);
  EXPECT_TRUE(r.recognised);
  EXPECT_EQ(r.run, 6u);
}

// Every other byte opens a frame of the variable response or of the long
// request, and the length byte after it claims 255 bytes: checked in full
// at every place, 16 KiB would cost some 130 checksum bytes a byte. The scan
// spends a bounded credit per candidate instead, and still finds the frames
// that follow the noise.
TEST(FileRecognise, StartBytesClaimingTheLongestFramesCostABoundedScan) {
  Bytes noise;
  while (noise.size() < 16 * 1024) noise = noise + Bytes{0xC5, 0xFD, 0x7E, 0xFF};
  const LineRecognition r = Recognise(noise);
  EXPECT_FALSE(r.recognised);
  // The two candidates whose start bytes the noise holds; no other has any.
  constexpr std::size_t kCandidatesHit = 2;
  EXPECT_LE(r.work, kCandidatesHit * (kMostScanCredit + kScanCreditPerByte * noise.size()));
  EXPECT_GT(r.unchecked, 0u) << "the noise no longer tests the bound";

  const auto frames = VariableResponses(6);
  const LineRecognition after = Recognise(noise + Joined(frames));
  EXPECT_TRUE(after.recognised);
  EXPECT_EQ(after.protocol, &Named("detect-variable"));
  EXPECT_GE(after.goodChecksums, frames.size() - 1) << "at most the first frame after the noise is passed over";
}

TEST(FileRatesToTry, EveryLoadedProtocolsRateBeforeTheRestOfTheLadder) {
  Named("detect-long");
  EXPECT_EQ(RatesToTry(), (std::vector<std::int32_t>{1200, 9600, 4800, 19200, 2400, 38400, 600, 115200}));
}

TEST(FileDefaultWindow, HoldsTheLongestFrameAFileAllowsTwiceAtEveryRate) {
  Named("detect-long");
  for (std::int32_t rate : RatesToTry()) {
    const auto bytesInWindow = DefaultWindow(rate).count() * rate / 10 / 1000;
    EXPECT_GE(static_cast<std::size_t>(bytesInWindow), 2 * kMaxFrameLength) << rate;
  }
}

// ---------------------------------------------------------------------------
// DetectLine against a line paced at its rate, garbled at any other.

struct PacedFileCase {
  const char* name;
  std::vector<Bytes> frames;
  std::chrono::milliseconds period;
  const char* protocol;
  Direction direction;
  std::int32_t rate;
};

void PrintTo(const PacedFileCase& c, std::ostream* os) { *os << c.name; }

class PacedFileLine : public ::testing::TestWithParam<PacedFileCase> {};

TEST_P(PacedFileLine, IsFoundAtItsOwnRate) {
  const PacedFileCase& c = GetParam();
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  std::string reason;
  const std::unique_ptr<SerialDevice> device = SerialDevice::Open(pty.SlavePath(), reason);
  ASSERT_TRUE(device) << reason;
  StopEvent stop;
  PacedLine line(pty, {.rate = static_cast<unsigned>(c.rate), .period = c.period},
                 [frames = c.frames](std::size_t k) { return frames[k % frames.size()]; });
  const LineDetection d = DetectLine(*device, stop, {.deadline = 40s});

  ASSERT_TRUE(d.Recognised()) << static_cast<int>(d.end) << " after " << d.took.count() << " ms, best "
                              << (d.heard.protocol ? d.heard.protocol->logName : "-");
  EXPECT_EQ(d.heard.protocol, &Named(c.protocol)) << d.heard.protocol->logName;
  EXPECT_EQ(d.heard.direction, c.direction);
  EXPECT_EQ(d.rate, c.rate);
  // The rates are tried in their order, and the line's is reached: no rate
  // before it recognised anything from its garbled bytes.
  const std::vector<std::int32_t> order = RatesToTry();
  const auto own = std::find(order.begin(), order.end(), c.rate);
  ASSERT_NE(own, order.end());
  EXPECT_EQ(RatesTried(d), std::vector<std::int32_t>(order.begin(), own + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PacedFileLine,
    ::testing::Values(PacedFileCase{"variable_responses_at_4800", VariableResponses(64), 100ms, "detect-variable",
                                    Direction::Response, 4800},
                      PacedFileCase{"three_start_bytes_at_19200", FramesOf("detect-three", Direction::Request, 64),
                                    50ms, "detect-three", Direction::Request, 19200},
                      PacedFileCase{"four_start_bytes_at_2400", FramesOf("detect-four", Direction::Response, 64), 100ms,
                                    "detect-four", Direction::Response, 2400},
                      PacedFileCase{"200_byte_frames_at_38400", LongRequests(16), 0ms, "detect-long",
                                    Direction::Request, 38400}),
    [](const ::testing::TestParamInfo<PacedFileCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace scooter
