// Telling protocol, direction and rate from a line's bytes: recognition over
// byte streams the programs' own sender step makes, and the search over the
// rates against a pseudo-terminal whose far end plays a tap on a real line.
#include "link/line_detect.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/frame_bytes.h"
#include "protocol/frames.h"
#include "protocol/worked_frames.h"
#include "serial/line_rate.h"
#include "serial/serial_device.h"
#include "serial/stop_event.h"
#include "util/paced_line.h"
#include "util/pty_pair.h"
#include "util/builtin_protocols.h"

namespace scooter {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using testing::PacedLine;
using testing::PacedPlan;
using testing::PtyPair;

// ---------------------------------------------------------------------------
// Streams as the programs send them.

enum class Stream { HaltenRequests, HaltenResponses, QsS4Requests, QsS4Responses };

// `count` frames of one kind, each through the sender's own step (counter,
// mask, checksum), one field changing from frame to frame. `change` may
// alter the frame before each step.
template <typename Change>
std::vector<Bytes> FramesOf(Stream stream, std::size_t count, std::uint8_t counterBefore, Change change) {
  const bool halten = stream == Stream::HaltenRequests || stream == Stream::HaltenResponses;
  const bool request = stream == Stream::HaltenRequests || stream == Stream::QsS4Requests;
  const LinkRole role = request ? LinkRole::Display : LinkRole::Controller;
  const char* first = stream == Stream::HaltenRequests    ? testing::kHaltenRequest
                      : stream == Stream::HaltenResponses ? testing::kHaltenResponsePlain
                      : stream == Stream::QsS4Requests    ? testing::kQsS4Request
                                                          : testing::kQsS4Response;
  Frame tx = testing::FrameOf(first);
  if (halten) tx[request ? 2 : 1] = counterBefore;
  constexpr std::uint8_t kGears[] = {0x01, 0x02, 0x03, 0x05, 0x07, 0x0A, 0x0D, 0x0F};
  std::vector<Bytes> frames;
  for (std::size_t i = 0; i < count; ++i) {
    const auto step = static_cast<std::uint8_t>(i);
    // A byte each kind carries plainly: power, throttle, speed period.
    if (stream == Stream::HaltenResponses) tx[10] = step;
    if (stream == Stream::QsS4Requests) tx[17] = step;
    if (stream == Stream::QsS4Responses) tx[9] = step;
    change(tx);
    Frame wire{};
    const std::size_t n = PrepareNextFrame(role, halten ? kHaltenRsKind : kQsS4Kind, tx, wire,
                                           kGears[i % std::size(kGears)]);
    frames.emplace_back(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return frames;
}
std::vector<Bytes> FramesOf(Stream stream, std::size_t count, std::uint8_t counterBefore = 0x30) {
  return FramesOf(stream, count, counterBefore, [](Frame&) {});
}

Bytes Joined(const std::vector<Bytes>& frames) {
  Bytes out;
  for (const Bytes& f : frames) out.insert(out.end(), f.begin(), f.end());
  return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Bytes straight from the engine (its sequence is fixed by the standard,
// unlike the distributions').
Bytes Noise(std::uint32_t seed, std::size_t n) {
  std::mt19937 engine(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(engine() >> 24);
  return out;
}

// Noise made mostly of start bytes, a quarter of it 0x36 (the Halten RS
// response's only start byte): chance frames turn up by the dozen.
Bytes StartByteNoise(std::uint32_t seed, std::size_t n) {
  constexpr std::uint8_t kStarts[] = {0x36, 0x01, 0x03, 0x14, 0x02, 0x0E};
  std::mt19937 engine(seed);
  Bytes out(n);
  for (auto& b : out) {
    const std::uint32_t r = engine();
    if ((r & 3) == 0) {
      b = 0x36;
    } else if ((r & 3) == 1) {
      b = kStarts[(r >> 8) % std::size(kStarts)];
    } else {
      b = static_cast<std::uint8_t>(r >> 24);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Recognise

struct RecogniseCase {
  const char* name;
  Bytes bytes;
  const ProtocolDescription* protocol;  // null: nothing recognised
  Direction direction = Direction::Request;
  std::size_t goodChecksums = 0;  // checked when something is recognised
};

std::vector<RecogniseCase> RecogniseCases() {
  const auto haltenRequests = FramesOf(Stream::HaltenRequests, 8);

  // Cut at both ends and with stray bytes between frames, some of them
  // start bytes.
  Bytes amongStrays(haltenRequests[0].begin() + 8, haltenRequests[0].end());
  const Bytes strays[] = {{}, {0x36}, {0x01, 0x03}, {0x00, 0x01}, {0x36, 0x36, 0x36}};
  for (std::size_t i = 1; i < 7; ++i) amongStrays = amongStrays + haltenRequests[i] + strays[i % std::size(strays)];
  amongStrays = amongStrays + Bytes(haltenRequests[7].begin(), haltenRequests[7].begin() + 9);

  // Byte 9 and 10 of a QS-S4 request (EBS level, soft start) as 01 03: a
  // Halten RS request's start bytes inside every frame.
  const auto qsS4WithHaltenStart = FramesOf(Stream::QsS4Requests, 40, 0, [](Frame& tx) {
    tx[9] = 0x01;
    tx[10] = 0x03;
  });
  // Byte 6 of a Halten RS response travels unmasked: 0x36 there is the
  // response's start byte inside every frame.
  const auto haltenWithInnerStart = FramesOf(Stream::HaltenResponses, 40, 0x30, [](Frame& tx) { tx[6] = 0x36; });

  auto corrupted = FramesOf(Stream::HaltenRequests, 20);
  for (Bytes& f : corrupted) f[7] ^= 0x10;

  const auto fewFrames = FramesOf(Stream::HaltenRequests, 4);
  Bytes amongNoise = Noise(7, 100) + Joined(fewFrames) + Noise(8, 100);

  // The display sends the same counter again and again: frames, but no run.
  const auto standing = FramesOf(Stream::HaltenRequests, 20, 0x30, [](Frame& tx) { tx[2] = 0x30; });
  // Frame 2 of 5 lost to noise: its neighbours' counters step by two.
  auto oneLost = FramesOf(Stream::HaltenResponses, 5);
  oneLost.erase(oneLost.begin() + 2);
  // Good frames, each more than kMaxRunGapFrames frame lengths of noise
  // from the next: what chance frames in noise look like.
  Bytes farApart;
  for (const Bytes& f : FramesOf(Stream::HaltenRequests, 6)) farApart = farApart + Noise(9, 100) + f;

  return {
      {"halten requests, the counter through every value", Joined(FramesOf(Stream::HaltenRequests, 300)), &HaltenRs(),
       Direction::Request, 300},
      {"halten responses, masked, the counter through every value", Joined(FramesOf(Stream::HaltenResponses, 300)),
       &HaltenRs(), Direction::Response, 300},
      {"qs-s4 requests", Joined(FramesOf(Stream::QsS4Requests, 60)), &QsS4(), Direction::Request, 60},
      {"qs-s4 responses", Joined(FramesOf(Stream::QsS4Responses, 60)), &QsS4(), Direction::Response, 60},
      {"halten requests among stray bytes, cut at both ends", amongStrays, &HaltenRs(), Direction::Request, 6},
      {"qs-s4 requests carrying 01 03 are no halten requests", Joined(qsS4WithHaltenStart), &QsS4(), Direction::Request,
       40},
      {"halten responses carrying 36 in their payload", Joined(haltenWithInnerStart), &HaltenRs(), Direction::Response,
       40},
      {"three frames are enough", Joined(FramesOf(Stream::QsS4Responses, 3)), &QsS4(), Direction::Response, 3},
      {"halten requests whose checksums all fail", Joined(corrupted), nullptr},
      {"two frames are too few", Joined(FramesOf(Stream::HaltenRequests, 2)), nullptr},
      {"four frames among 200 noise bytes: the noise does not count against them", amongNoise, &HaltenRs(),
       Direction::Request, 4},
      {"one frame lost: the counter steps by two", Joined(oneLost), &HaltenRs(), Direction::Response, 4},
      {"a counter that stands still makes no run", Joined(standing), nullptr},
      {"good frames far apart in noise make no run", farApart, nullptr},
      {"nothing at all", {}, nullptr},
  };
}

void PrintTo(const RecogniseCase& c, std::ostream* os) { *os << c.name; }

class RecogniseTable : public ::testing::TestWithParam<RecogniseCase> {};

TEST_P(RecogniseTable, NamesProtocolAndDirectionOrNothing) {
  const RecogniseCase& c = GetParam();
  const LineRecognition r = Recognise(c.bytes);
  if (!c.protocol) {
    EXPECT_FALSE(r.recognised) << (r.protocol ? r.protocol->logName : "-") << " with " << r.goodChecksums
                               << " good frames covering " << r.covered << " of " << r.bytes << " bytes";
    return;
  }
  ASSERT_TRUE(r.recognised) << "best: " << (r.protocol ? r.protocol->logName : "-") << " " << r.goodChecksums
                            << " good, " << r.covered << " of " << r.bytes << " bytes";
  EXPECT_EQ(r.protocol, c.protocol) << r.protocol->logName;
  EXPECT_EQ(r.direction, c.direction);
  EXPECT_EQ(r.goodChecksums, c.goodChecksums);
  EXPECT_EQ(r.bytes, c.bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Streams, RecogniseTable, ::testing::ValuesIn(RecogniseCases()),
                         [](const ::testing::TestParamInfo<RecogniseCase>& param) {
                           std::string name = param.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST(Recognise, CountsFramesChecksumsAndCoveredBytes) {
  auto frames = FramesOf(Stream::HaltenRequests, 5);
  frames[2][9] ^= 0x01;  // one frame hit by line noise
  const Bytes bytes = Joined(frames) + Bytes{0x00, 0x7F, 0x00};

  const LineRecognition r = Recognise(bytes);
  EXPECT_TRUE(r.recognised);
  EXPECT_EQ(r.protocol, &HaltenRs());
  EXPECT_EQ(r.frames, 5u);
  EXPECT_EQ(r.goodChecksums, 4u);
  EXPECT_EQ(r.badChecksums, 1u);
  EXPECT_EQ(r.covered, 4u * kHaltenFrameLength);
  EXPECT_EQ(r.bytes, 5u * kHaltenFrameLength + 3);
  EXPECT_EQ(r.run, 4u) << "the frame hit by noise does not break the run";
}

TEST(Recognise, KeepsTheBestFiguresWhenNothingPasses) {
  auto frames = FramesOf(Stream::QsS4Responses, 12);
  for (Bytes& f : frames) f[5] ^= 0x40;

  const LineRecognition r = Recognise(Joined(frames));
  EXPECT_FALSE(r.recognised);
  EXPECT_EQ(r.protocol, &QsS4()) << "the report names what the line nearly was";
  EXPECT_EQ(r.direction, Direction::Response);
  EXPECT_EQ(r.goodChecksums, 0u);
  EXPECT_EQ(r.badChecksums, 12u);
}

// Several kilobytes of noise, plain and made mostly of start bytes, never
// pass. The start-byte noise holds enough chance Halten RS responses to pass
// a count of frames alone: the share of bytes they cover is what stops it.
TEST(Recognise, NoiseIsNeverRecognised) {
  for (std::uint32_t seed : {1u, 2u, 3u, 42u, 1200u, 9600u, 0xC0FFEEu, 0xDEADBEEFu}) {
    SCOPED_TRACE(seed);
    const LineRecognition plain = Recognise(Noise(seed, 8192));
    EXPECT_FALSE(plain.recognised) << plain.goodChecksums << " good, " << plain.covered << " bytes covered";

    const LineRecognition starts = Recognise(StartByteNoise(seed, 8192));
    EXPECT_FALSE(starts.recognised) << starts.goodChecksums << " good, " << starts.covered << " bytes covered";
    EXPECT_GE(starts.goodChecksums, kMinGoodFrames) << "the noise no longer holds chance frames";
  }
}

TEST(RatesToTry, TheProtocolsOwnRatesFirstThenTheLadder) {
  EXPECT_EQ(RatesToTry(), (std::vector<std::int32_t>{1200, 9600, 600, 2400, 4800, 19200, 38400, 115200}));
}

TEST(DefaultWindow, HoldsMoreThanTheMinimumOfTheLongestFramesAtEveryRate) {
  constexpr std::size_t kLongest = kQsS4RequestLength;
  for (std::int32_t rate : RatesToTry()) {
    const auto bytesInWindow = DefaultWindow(rate).count() * rate / 10 / 1000;
    EXPECT_GT(static_cast<std::size_t>(bytesInWindow), (kMinGoodFrames + 1) * kLongest) << rate;
  }
}

// ---------------------------------------------------------------------------
// DetectLine against a pseudo-terminal

// The far end of the cable, playing a tap on a line that runs at
// `trueRate`: while the port listens at that rate the frames arrive as
// sent, at any other rate as garbage of the same length, as a UART at a
// wrong rate would deliver them. trueRate 0: every rate reads clean, as on a
// pseudo-terminal. Frames go out in turn, one every `pace`, until the end
// of the test.
class Tap {
 public:
  Tap(PtyPair& pty, std::vector<Bytes> frames, std::int32_t trueRate = 0, std::chrono::milliseconds pace = 10ms)
      : pty_(pty), frames_(std::move(frames)), trueRate_(trueRate), pace_(pace) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Tap() {
    done_.Set();
    thread_.join();
  }
  Tap(const Tap&) = delete;
  Tap& operator=(const Tap&) = delete;

  // Another stream from now on: the line changed.
  void Carry(std::vector<Bytes> frames) {
    std::lock_guard lock(mutex_);
    frames_ = std::move(frames);
  }

 private:
  void Run() {
    std::mt19937 garble(99);
    for (std::size_t i = 0; !done_.WaitFor(pace_); ++i) {
      Bytes frame;
      {
        std::lock_guard lock(mutex_);
        frame = frames_[i % frames_.size()];
      }
      if (trueRate_ != 0 && LineRate(pty_.MasterFd()) != static_cast<unsigned>(trueRate_)) {
        for (auto& b : frame) b = static_cast<std::uint8_t>(garble() >> 24);
      }
      pty_.Send(frame);
    }
  }

  PtyPair& pty_;
  std::mutex mutex_;  // guards frames_, which Carry replaces while Run sends
  std::vector<Bytes> frames_;
  const std::int32_t trueRate_;
  const std::chrono::milliseconds pace_;
  StopEvent done_;
  std::thread thread_;
};

std::vector<Bytes> NoiseChunks(std::uint32_t seed) {
  std::vector<Bytes> chunks;
  for (std::uint32_t i = 0; i < 64; ++i) chunks.push_back(Noise(seed + i, 16));
  return chunks;
}

std::vector<std::int32_t> RatesOf(const LineDetection& d) {
  std::vector<std::int32_t> rates;
  for (const RateTrial& t : d.tried) rates.push_back(t.rate);
  return rates;
}

class DetectLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.Ok());
    std::string reason;
    device = SerialDevice::Open(pty.SlavePath(), reason);
    ASSERT_TRUE(device) << reason;
  }

  // Short windows keep the search quick; a window ends early anyway once
  // it recognises what it heard.
  static DetectOptions Quick(std::chrono::milliseconds deadline = 10s) {
    return {.window = 250ms, .deadline = deadline};
  }

  PtyPair pty;
  std::unique_ptr<SerialDevice> device;
  StopEvent stop;
};

TEST_F(DetectLineTest, HaltenRequestsAreFoundAtTheFirstRate) {
  Tap tap(pty, FramesOf(Stream::HaltenRequests, 256));
  const LineDetection d = DetectLine(*device, stop, Quick());

  ASSERT_TRUE(d.Recognised()) << static_cast<int>(d.end);
  EXPECT_EQ(d.heard.protocol, &HaltenRs());
  EXPECT_EQ(d.heard.direction, Direction::Request);
  EXPECT_EQ(d.rate, 1200);
  EXPECT_EQ(RatesOf(d), std::vector<std::int32_t>{1200});
  EXPECT_GE(d.heard.goodChecksums, kMinGoodFrames);
}

// A pseudo-terminal reads clean bytes at 1200 too: QS-S4 is recognised
// there first, and its own rate then confirms it and wins.
TEST_F(DetectLineTest, QsS4ResponsesAreFoundAtTheirOwnRate) {
  Tap tap(pty, FramesOf(Stream::QsS4Responses, 64));
  const LineDetection d = DetectLine(*device, stop, Quick());

  ASSERT_TRUE(d.Recognised()) << static_cast<int>(d.end);
  EXPECT_EQ(d.heard.protocol, &QsS4());
  EXPECT_EQ(d.heard.direction, Direction::Response);
  EXPECT_EQ(d.rate, 9600);
  EXPECT_EQ(RatesOf(d), (std::vector<std::int32_t>{1200, 9600}));
  EXPECT_EQ(device->CurrentRate(), 9600u) << "the device is left at the rate found";
}

// A source for a paced line: the frames in turn, over and over.
PacedLine::Source Cycle(std::vector<Bytes> frames) {
  return [frames = std::move(frames)](std::size_t k) { return frames[k % frames.size()]; };
}

// A controller set to an unusual rate: only that rate reads clean, and the
// protocol's own rate, already tried, does not take the answer from it.
TEST_F(DetectLineTest, ALineAtAnotherRateIsFoundAtThatRate) {
  PacedLine line(pty, {.rate = 4800}, Cycle(FramesOf(Stream::QsS4Requests, 64)));
  const LineDetection d = DetectLine(*device, stop, Quick());

  ASSERT_TRUE(d.Recognised()) << static_cast<int>(d.end);
  EXPECT_EQ(d.heard.protocol, &QsS4());
  EXPECT_EQ(d.heard.direction, Direction::Request);
  EXPECT_EQ(d.rate, 4800);
  EXPECT_EQ(RatesOf(d), (std::vector<std::int32_t>{1200, 9600, 600, 2400, 4800}));
  for (const RateTrial& t : d.tried) {
    if (t.rate != 4800) {
      EXPECT_FALSE(t.heard.recognised) << "garbled bytes recognised at " << t.rate;
    }
  }
}

// A controller running Halten RS at 2400: its protocol's own rate is tried
// next and hears garbage, so the rate that recognised stays the answer, and
// the device goes back to it.
TEST_F(DetectLineTest, TheOwnRateMustRecogniseTheSameToWin) {
  PacedLine line(pty, {.rate = 2400}, Cycle(FramesOf(Stream::HaltenResponses, 256)));
  DetectOptions options = Quick();
  options.rates = {2400, 600};
  const LineDetection d = DetectLine(*device, stop, options);

  ASSERT_TRUE(d.Recognised()) << static_cast<int>(d.end);
  EXPECT_EQ(d.heard.protocol, &HaltenRs());
  EXPECT_EQ(d.heard.direction, Direction::Response);
  EXPECT_EQ(d.rate, 2400);
  EXPECT_EQ(RatesOf(d), (std::vector<std::int32_t>{2400, 1200}));
  EXPECT_EQ(device->CurrentRate(), 2400u);
}

// Lines as real devices make them, paced at their rate and garbled at any
// other: the time from the line's start to the answer, with the search's
// own default windows.
struct PacedCase {
  const char* name;
  Stream stream;
  unsigned rate;
  std::chrono::milliseconds period;  // 0: back to back
  std::size_t noiseBefore;           // random bytes at the line's rate first
  std::chrono::milliseconds within;
  std::vector<std::int32_t> rates;   // tried, in order
};

void PrintTo(const PacedCase& c, std::ostream* os) { *os << c.name; }

class PacedLineTable : public DetectLineTest, public ::testing::WithParamInterface<PacedCase> {};

TEST_P(PacedLineTable, IsFoundAtItsRateInTime) {
  const PacedCase& c = GetParam();
  PacedLine line(pty, {.rate = c.rate, .period = c.period, .noiseBefore = Noise(60, c.noiseBefore)},
                 Cycle(FramesOf(c.stream, 256)));
  const LineDetection d = DetectLine(*device, stop);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - line.Start());

  ASSERT_TRUE(d.Recognised()) << static_cast<int>(d.end) << " after " << took.count() << " ms";
  EXPECT_EQ(d.rate, static_cast<std::int32_t>(c.rate));
  const bool halten = c.stream == Stream::HaltenRequests || c.stream == Stream::HaltenResponses;
  const bool request = c.stream == Stream::HaltenRequests || c.stream == Stream::QsS4Requests;
  EXPECT_EQ(d.heard.protocol, halten ? &HaltenRs() : &QsS4());
  EXPECT_EQ(d.heard.direction, request ? Direction::Request : Direction::Response);
  EXPECT_LE(took, c.within);
  EXPECT_LE(d.took, took) << "the search's own time";
  EXPECT_EQ(RatesOf(d), c.rates);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PacedLineTable,
    ::testing::Values(
        PacedCase{"halten_every_250ms", Stream::HaltenRequests, 1200, 250ms, 0, 2s, {1200}},
        PacedCase{"halten_every_285ms", Stream::HaltenRequests, 1200, 285ms, 0, 2s, {1200}},
        PacedCase{"halten_every_325ms", Stream::HaltenRequests, 1200, 325ms, 0, 2s, {1200}},
        PacedCase{"halten_every_400ms", Stream::HaltenRequests, 1200, 400ms, 0, 2s, {1200}},
        PacedCase{"halten_responses_every_285ms", Stream::HaltenResponses, 1200, 285ms, 0, 2s, {1200}},
        PacedCase{"halten_every_500ms", Stream::HaltenRequests, 1200, 500ms, 0, 3s, {1200}},
        PacedCase{"halten_every_700ms", Stream::HaltenRequests, 1200, 700ms, 0, 4s, {1200}},
        PacedCase{"noise_then_halten_every_285ms", Stream::HaltenRequests, 1200, 285ms, 60, 3s, {1200}},
        PacedCase{"qs_s4_every_second", Stream::QsS4Requests, 9600, 1000ms, 0, 5s, {1200, 9600}},
        PacedCase{"qs_s4_back_to_back_at_115200",
                  Stream::QsS4Responses,
                  115200,
                  0ms,
                  0,
                  3s,
                  {1200, 9600, 600, 2400, 4800, 19200, 38400, 115200}}),
    [](const ::testing::TestParamInfo<PacedCase>& param) { return std::string(param.param.name); });

// Random bytes at the line's rate and framing-error bytes at every other:
// one whole pass, nothing recognised, and no rate that heard only
// framing-error bytes kept longer than it took to hear them.
TEST_F(DetectLineTest, APacedLineOfNoiseIsNeverRecognised) {
  std::uint32_t seed = 100;
  PacedLine line(pty, {.rate = 9600, .period = 30ms}, [&seed](std::size_t) { return Noise(seed++, 24); });
  const LineDetection d = DetectLine(*device, stop, {.deadline = 20s});

  EXPECT_EQ(d.end, DetectEnd::NothingRecognised);
  EXPECT_FALSE(d.heard.recognised);
  EXPECT_EQ(RatesOf(d), RatesToTry());
  for (const RateTrial& t : d.tried) EXPECT_EQ(t.garbled, t.rate != 9600) << t.rate;
}

// A pass that heard good frames somewhere but never a run comes back to
// that rate before it ends; the frames here change their counter by three.
TEST_F(DetectLineTest, APassComesBackToTheRateThatCameNearest) {
  std::vector<Bytes> frames = FramesOf(Stream::HaltenRequests, 256);
  std::vector<Bytes> jumping;
  for (std::size_t i = 0; i < frames.size(); i += 3) jumping.push_back(frames[i]);
  PacedLine line(pty, {.rate = 2400, .period = 100ms}, Cycle(jumping));
  DetectOptions options{.window = 400ms, .deadline = 20s};
  options.rates = {1200, 2400, 4800};
  const LineDetection d = DetectLine(*device, stop, options);

  EXPECT_EQ(d.end, DetectEnd::NothingRecognised);
  EXPECT_EQ(RatesOf(d), (std::vector<std::int32_t>{1200, 2400, 4800, 2400}));
  EXPECT_GT(d.heard.goodChecksums, 0u);
  EXPECT_EQ(d.heard.run, 1u);
}

TEST_F(DetectLineTest, NoiseIsHeardAtEveryRateAndNothingIsRecognised) {
  Tap tap(pty, NoiseChunks(5));
  DetectOptions options = Quick();
  options.window = 120ms;
  const LineDetection d = DetectLine(*device, stop, options);

  EXPECT_EQ(d.end, DetectEnd::NothingRecognised);
  EXPECT_EQ(d.rate, 0);
  EXPECT_FALSE(d.heard.recognised);
  EXPECT_EQ(RatesOf(d), RatesToTry());
  for (const RateTrial& t : d.tried) {
    EXPECT_TRUE(t.applied) << t.rate;
    EXPECT_GT(t.heard.bytes, 0u) << "nothing heard at " << t.rate;
  }
}

TEST_F(DetectLineTest, TheDeadlineEndsTheSearch) {
  Tap tap(pty, NoiseChunks(6));
  const auto started = Clock::now();
  const LineDetection d = DetectLine(*device, stop, Quick(400ms));
  const auto took = Clock::now() - started;

  EXPECT_EQ(d.end, DetectEnd::DeadlinePassed);
  EXPECT_FALSE(d.heard.recognised);
  EXPECT_LT(d.tried.size(), RatesToTry().size());
  EXPECT_LT(took, 1500ms) << "bounded by the deadline, with room for a loaded machine";
}

TEST_F(DetectLineTest, AStopEndsTheSearchPromptly) {
  Tap tap(pty, NoiseChunks(7));
  DetectOptions options{.window = 10s, .deadline = 60s};
  auto stopper = std::async(std::launch::async, [this] {
    std::this_thread::sleep_for(150ms);  // into the first window
    stop.Set();
  });
  const auto started = Clock::now();
  const LineDetection d = DetectLine(*device, stop, options);
  const auto took = Clock::now() - started;
  stopper.get();

  EXPECT_EQ(d.end, DetectEnd::Stopped);
  EXPECT_LT(took, 2s);
}

TEST_F(DetectLineTest, ALostDeviceEndsTheSearch) {
  pty.CloseMaster();
  const LineDetection d = DetectLine(*device, stop, Quick());
  EXPECT_EQ(d.end, DetectEnd::Lost);
}

// The re-check of an open line: no rate is applied, and a line that now
// carries another stream shows it.
TEST_F(DetectLineTest, ListeningAtTheCurrentRateShowsWhenTheLineChanged) {
  std::string error;
  ASSERT_TRUE(device->Apply(LineSettings{.baud = 9600}, error)) << error;
  Tap tap(pty, FramesOf(Stream::QsS4Requests, 64));

  const LineDetection before = ListenAtCurrentRate(*device, stop, 2s);
  ASSERT_TRUE(before.Recognised());
  EXPECT_EQ(before.heard.protocol, &QsS4());
  EXPECT_EQ(before.heard.direction, Direction::Request);
  EXPECT_EQ(before.rate, 9600);

  tap.Carry(FramesOf(Stream::HaltenResponses, 256));
  // What was still on its way counts against the new stream: listen until
  // the old frames have passed out of the window.
  LineDetection after;
  const auto until = Clock::now() + 5s;
  do {
    after = ListenAtCurrentRate(*device, stop, 500ms);
  } while (!(after.Recognised() && after.heard.protocol == &HaltenRs()) && Clock::now() < until);
  ASSERT_TRUE(after.Recognised());
  EXPECT_EQ(after.heard.protocol, &HaltenRs());
  EXPECT_EQ(after.heard.direction, Direction::Response);
  EXPECT_EQ(device->CurrentRate(), 9600u) << "a re-check applies no rate";
}

}  // namespace
}  // namespace scooter
