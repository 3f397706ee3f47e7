// Reading files to play back (simulator/replay_file.h) as a hostile tester
// writes them: every good frame is read, every bad line told with its line,
// and the reading ends within its bounds whatever the file is (a pipe, a
// FIFO nobody writes, a device, a line of megabytes).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "protocol/protocol_description.h"
#include "serial/stop_event.h"
#include "simulator/replay_file.h"
#include "util/builtin_protocols.h"
#include "util/sample_frames.h"
#include "util/scratch_dir.h"

namespace scooter::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string LogLine(double t, const char* dir, const char* protocol, const Bytes& frame) {
  nlohmann::json line;
  line["event"] = "frame";
  line["t"] = t;
  line["dir"] = dir;
  line["protocol"] = protocol;
  line["hex"] = Hex(frame);
  return line.dump() + "\n";
}
// A frame line with `key` replaced by `value` (raw JSON text).
std::string LogLineWith(const char* key, const char* value) {
  std::string line = R"({"event":"frame","t":0.5,"dir":"request","protocol":"halten","hex":")" +
                     Hex(HaltenRequest(9)) + "\"}";
  const std::string quoted = std::string("\"") + key + "\":";
  const std::size_t at = line.find(quoted) + quoted.size();
  const std::size_t end = line.find_first_of(",}", line[at] == '"' ? line.find('"', at + 1) : at);
  return line.substr(0, at) + value + line.substr(end) + "\n";
}
std::string CaptureLine(const Bytes& frame, std::size_t index) {
  return Hex(frame) + " ;" + std::to_string(index) + "\r\n";
}
const std::string kDate = "15.12.2026 22:7\r\n";

std::vector<std::size_t> SkippedLines(const ReplayFile& file) {
  std::vector<std::size_t> lines;
  for (const ReplaySkip& skip : file.skipped) lines.push_back(skip.line);
  return lines;
}

// ---------------------------------------------------------------------------
// A table of files: what is kept, which lines are told, or why it is refused.

struct FileCase {
  const char* name;
  LinkRole role;
  std::string text;
  std::size_t frames = 0;                  // kept; 0 with a refusal
  std::vector<std::size_t> skipped = {};   // the lines told
  std::string refusal = {};                // in the refusal; "" when it plays
  std::size_t skippedLines = SIZE_MAX;     // all lines passed over; SIZE_MAX: as many as told
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class ReplayFileTable : public ::testing::TestWithParam<FileCase> {};

TEST_P(ReplayFileTable, ReadsEveryGoodFrameAndTellsEveryBadLine) {
  const FileCase& c = GetParam();
  ScratchDir dir;
  const ReplayFile file = ReadReplayFile(Write(dir.Path() / "file", c.text), c.role, false);
  if (!c.refusal.empty()) {
    EXPECT_FALSE(file.plan.has_value());
    EXPECT_NE(file.refusal.find(c.refusal), std::string::npos) << file.refusal;
    EXPECT_FALSE(file.refusalRu.empty());
    return;
  }
  ASSERT_TRUE(file.plan.has_value()) << file.refusal;
  EXPECT_EQ(file.plan->frames.size(), c.frames);
  EXPECT_EQ(SkippedLines(file), c.skipped);
  EXPECT_EQ(file.skippedLines, c.skippedLines == SIZE_MAX ? c.skipped.size() : c.skippedLines);
  EXPECT_FALSE(file.stopped);
  EXPECT_TRUE(file.cut.empty());
}

std::string Repeat(std::size_t n, const std::string& line) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += line;
  return text;
}
// 40 Halten RS requests, 150 QS-S4 ones, 40 Halten RS again: the QS-S4 lines
// are frames of another protocol than the first kept.
std::string MixedLog() {
  std::string text;
  double t = 0;
  for (int i = 0; i < 40; ++i) text += LogLine(t += 0.01, "request", "halten", HaltenRequest(5));
  for (int i = 0; i < 150; ++i) text += LogLine(t += 0.01, "request", "qs-s4", QsS4Request(1));
  for (int i = 0; i < 40; ++i) text += LogLine(t += 0.01, "request", "halten", HaltenRequest(6));
  return text;
}

// 1e308 is a number too, and a time far beyond a replay's gap: see ReplayFileTimes.
constexpr const char* kWrongValues[] = {"null", "5", "true", "{}", "[]", "\"x\"", "-1", "\"\\u0000\""};

// Every key of a frame line with every wrong type, one line each, between
// two good frames.
std::string WrongTypes() {
  std::string text = LogLine(0.1, "request", "halten", HaltenRequest(1));
  for (const char* key : {"event", "t", "dir", "protocol", "hex"}) {
    for (const char* value : kWrongValues) text += LogLineWith(key, value);
  }
  return text + LogLine(0.2, "request", "halten", HaltenRequest(2));
}
// Which of WrongTypes' lines are bad: every one but where the wrong value
// still makes a frame line to send.
std::vector<std::size_t> WrongTypesSkipped() {
  std::vector<std::size_t> lines;
  std::size_t number = 1;
  for (const std::string key : {"event", "t", "dir", "protocol", "hex"}) {
    for (const std::string value : kWrongValues) {
      ++number;
      // A line whose "event" is another string is another event; a "dir"
      // of any other value leaves the frame's shape to tell; 5 is a time.
      const bool passed = (key == "event" && value[0] == '"') || key == "dir" || (key == "t" && value == "5");
      if (!passed) lines.push_back(number);
    }
  }
  return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReplayFileTable,
    ::testing::Values(
        FileCase{"MixedProtocolsPastAHundredSkippedLines", LinkRole::Display, MixedLog(), 80, Range(41, 100), {}, 150},
        FileCase{"CaptureWithAHundredAndFiftyBadLinesBetweenTwoBlocks", LinkRole::Display,
                 kDate + Repeat(5, CaptureLine(HaltenRequest(5), 0)) + Repeat(150, "garbage\r\n") +
                     Repeat(5, CaptureLine(HaltenRequest(6), 1)),
                 10, Range(7, 100), {}, 150},
        FileCase{"FrameLogAfterAByteOrderMark", LinkRole::Display,
                 "\xEF\xBB\xBF" + LogLine(0.1, "request", "halten", HaltenRequest(1)), 1},
        FileCase{"CaptureAfterAByteOrderMark", LinkRole::Display,
                 "\xEF\xBB\xBF" + kDate + CaptureLine(HaltenRequest(1), 0), 1},
        FileCase{"NulBytes", LinkRole::Display,
                 LogLine(0.1, "request", "halten", HaltenRequest(1)) + std::string("{\"event\":\0\"frame\"}\n", 19) +
                     std::string(5, '\0') + "\n" + LogLine(0.2, "request", "halten", HaltenRequest(2)),
                 2, {2, 3}},
        FileCase{"CaptureNulBytes", LinkRole::Display,
                 kDate + CaptureLine(HaltenRequest(1), 0) + std::string("01\0 03 ;1\r\n", 11) +
                     CaptureLine(HaltenRequest(2), 2),
                 2, {3}},
        FileCase{"ALineOfTenMegabytes", LinkRole::Display,
                 LogLine(0.1, "request", "halten", HaltenRequest(1)) + "{\"x\":\"" + std::string(10 << 20, 'a') +
                     "\"}\n" + LogLine(0.2, "request", "halten", HaltenRequest(2)),
                 2, {2}},
        FileCase{"CaptureLineOfTenMegabytes", LinkRole::Display,
                 kDate + CaptureLine(HaltenRequest(1), 0) + std::string(10 << 20, '0') + "\r\n" +
                     CaptureLine(HaltenRequest(2), 2),
                 2, {3}},
        FileCase{"WrongTypesInEveryKey", LinkRole::Display, WrongTypes(), 2 + 8 + 1, WrongTypesSkipped()},
        FileCase{"NegativeAndNaNTimes", LinkRole::Display,
                 LogLine(0.1, "request", "halten", HaltenRequest(1)) + LogLineWith("t", "-0.5") +
                     LogLineWith("t", "NaN") + LogLine(0.2, "request", "halten", HaltenRequest(2)),
                 2, {2, 3}},
        // A display's capture of requests, whatever its name says, and the
        // response among them.
        FileCase{"CaptureOfRequestsWithAResponse", LinkRole::Display,
                 kDate + CaptureLine(HaltenRequest(1), 0) + CaptureLine(HaltenResponse(1), 1) +
                     CaptureLine(HaltenRequest(2), 2),
                 2, {3}},
        FileCase{"ControllerGivenRequests", LinkRole::Controller, kDate + CaptureLine(HaltenRequest(1), 0), 0, {},
                 "none of its 1 frames are responses"},
        FileCase{"AGapOfThirtyYears", LinkRole::Display,
                 LogLine(0.1, "request", "halten", HaltenRequest(1)) + LogLine(1e9, "request", "halten", HaltenRequest(2)),
                 0, {}, "line 2: its frame comes 1000000000 s after the one before it"},
        FileCase{"Empty", LinkRole::Display, "", 0, {}, "the file is empty"},
        FileCase{"BlankOnly", LinkRole::Display, "\xEF\xBB\xBF \r\n\t\n\n", 0, {}, "the file is empty"},
        FileCase{"NeitherKind", LinkRole::Display, Repeat(500, "hello\n"), 0, {},
                 "neither a capture file nor a frame log"}),
    [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------
// Times.

std::vector<std::int64_t> Offsets(const ReplayFile& file) {
  std::vector<std::int64_t> ms;
  for (const ReplayFrame& frame : file.plan->frames) ms.push_back(frame.offset.value_or(-1ms).count());
  return ms;
}

TEST(ReplayFileTimes, EachFrameAfterTheOneBeforeByTheirDifference) {
  ScratchDir dir;
  // Out of order: the frame whose time goes back goes right after the one
  // before it, and the ones after keep their spacing.
  std::string text;
  for (const double t : {10.0, 10.5, 10.2, 10.7, 1e9, 1e9 + 0.25}) text += LogLine(t, "request", "halten", HaltenRequest(1));
  ReplayFile file = ReadReplayFile(Write(dir.Path() / "log", text), LinkRole::Display, false);
  EXPECT_FALSE(file.plan.has_value()) << "a jump of thirty years is no pause";
  EXPECT_NE(file.refusal.find("line 5"), std::string::npos) << file.refusal;
  EXPECT_NE(file.refusalRu.find(std::to_string(kMaxReplayGap.count()) + " с"), std::string::npos) << file.refusalRu;

  text.clear();
  for (const double t : {1e9, 1e9 + 0.5, 1e9 + 0.2, 1e9 + 0.7, 1e9 + 599.7}) {
    text += LogLine(t, "request", "halten", HaltenRequest(1));
  }
  file = ReadReplayFile(Write(dir.Path() / "log", text), LinkRole::Display, false);
  ASSERT_TRUE(file.plan.has_value()) << file.refusal;
  EXPECT_EQ(Offsets(file), (std::vector<std::int64_t>{0, 500, 500, 1000, 600000}));
}

// ---------------------------------------------------------------------------
// What is no regular file.

struct Fifo {
  explicit Fifo(const fs::path& at) : path(at) { ok = ::mkfifo(path.c_str(), 0600) == 0; }
  fs::path path;
  bool ok = false;
};

TEST(ReplayFileSources, APipeGivesEveryFrameWrittenInSmallPieces) {
  ScratchDir dir;
  Fifo fifo(dir.Path() / "fifo");
  ASSERT_TRUE(fifo.ok);
  std::string text = kDate;
  for (std::size_t i = 0; i < 300; ++i) text += CaptureLine(QsS4Request(static_cast<std::uint8_t>(i)), i);
  ASSERT_GT(text.size(), 16u * 1024);
  // The writer comes late and writes a few bytes at a time.
  std::thread writer([&] {
    std::this_thread::sleep_for(100ms);
    const int fd = ::open(fifo.path.c_str(), O_WRONLY);
    for (std::size_t at = 0; fd >= 0 && at < text.size(); at += 97) {
      if (::write(fd, text.data() + at, std::min<std::size_t>(97, text.size() - at)) < 0) break;
    }
    if (fd >= 0) ::close(fd);
  });
  ReplayBounds bounds;
  bounds.deadline = Clock::now() + 20s;
  const ReplayFile file = ReadReplayFile(fifo.path, LinkRole::Display, false, bounds);
  writer.join();
  ASSERT_TRUE(file.plan.has_value()) << file.refusal;
  ASSERT_EQ(file.plan->frames.size(), 300u);
  for (std::size_t i = 0; i < 300; ++i) ASSERT_EQ(file.plan->frames[i].bytes[17], static_cast<std::uint8_t>(i));
  EXPECT_TRUE(file.skipped.empty());
}

TEST(ReplayFileSources, AFifoWithoutAWriterEndsAtEachBound) {
  ScratchDir dir;
  Fifo fifo(dir.Path() / "fifo");
  ASSERT_TRUE(fifo.ok);
  const auto stoppedWithin = [&](const ReplayBounds& bounds, std::chrono::milliseconds most) {
    const Clock::time_point start = Clock::now();
    const ReplayFile file = ReadReplayFile(fifo.path, LinkRole::Display, false, bounds);
    EXPECT_TRUE(file.stopped);
    EXPECT_FALSE(file.plan.has_value());
    EXPECT_LT(Clock::now() - start, most);
  };
  ReplayBounds deadline;
  deadline.deadline = Clock::now() + 300ms;
  stoppedWithin(deadline, 2s);

  // The stop flag a signal handler raises, which wakes nothing.
  std::atomic<bool> flag{false};
  ReplayBounds byFlag;
  byFlag.stopFlag = &flag;
  std::thread raiser([&] {
    std::this_thread::sleep_for(200ms);
    flag.store(true);
  });
  stoppedWithin(byFlag, 2s);
  raiser.join();

  StopEvent stop;
  ReplayBounds byEvent;
  byEvent.stop = &stop;
  std::thread setter([&] {
    std::this_thread::sleep_for(200ms);
    stop.Set();
  });
  stoppedWithin(byEvent, 2s);
  setter.join();
}

TEST(ReplayFileSources, DevicesAndDirectoriesAreRefusedUnopened) {
  ScratchDir dir;
  for (const char* device : {"/dev/null", "/dev/zero", "/dev/tty", "/dev/urandom"}) {
    if (!fs::exists(device)) continue;
    const ReplayFile file = ReadReplayFile(device, LinkRole::Display, false);
    EXPECT_FALSE(file.plan.has_value()) << device;
    EXPECT_EQ(file.refusal, "it is a device, not a file or a pipe") << device;
    EXPECT_EQ(file.refusalRu, "это устройство, а не файл") << device;
  }
  const ReplayFile folder = ReadReplayFile(dir.Path(), LinkRole::Display, false);
  EXPECT_EQ(folder.refusal, "it is a directory");
  const ReplayFile missing = ReadReplayFile(dir.Path() / "missing", LinkRole::Display, false);
  EXPECT_NE(missing.refusal.find("No such file"), std::string::npos) << missing.refusal;
}

// A file of more frames than a replay takes: the first ones, and it says so.
TEST(ReplayFileLimits, PastTheMostFramesThePlanIsCutAndSaysSo) {
  ScratchDir dir;
  const fs::path path = dir.Path() / "bk.txt";
  {
    std::ofstream out(path, std::ios::binary);
    out << kDate;
    const std::string line = CaptureLine(HaltenRequest(1), 0);
    for (std::size_t i = 0; i < kMaxReplayFrames + 10; ++i) out << line;
  }
  const ReplayFile file = ReadReplayFile(path, LinkRole::Display, false);
  ASSERT_TRUE(file.plan.has_value()) << file.refusal;
  EXPECT_EQ(file.plan->frames.size(), kMaxReplayFrames);
  EXPECT_NE(file.cut.find(std::to_string(kMaxReplayFrames)), std::string::npos) << file.cut;
}

// A protocol whose responses tell their length (start C3, the frame 4 bytes
// longer than its byte 1 tells, a big-endian 16-bit sum from byte 1),
// registered for the test: Zentor2 replays them at their own lengths, from a
// frame log and from a capture, and passes over one whose bytes disagree
// with its length byte.
const ProtocolDescription kToldLength{
    .kind = ProtocolKind::None,
    .commandLineName = "told-length",
    .logName = "told-length",
    .controllerItemText = "Told length",
    .displayItemText = "Told length",
    .openBaud = 9600,
    .commandBaud = 9600,
    .framesSent = true,
    .request = {.start = {0xA5}, .startCount = 1, .length = 4, .checksum = Checksum::Xor},
    .response = {.start = {0xC3},
                 .startCount = 1,
                 .length = 8,
                 .checksum = {ChecksumKind::Sum16Be, 1},
                 .lengthByte = LengthByte{1, 4}},
    .fields = {},
    .controller = QsS4().controller,
    .display = QsS4().display,
};
Bytes ToldLengthResponse(std::size_t length) {
  Frame f{};
  f[0] = 0xC3;
  WriteFrameLength(kToldLength.response, f, length);
  WriteChecksum(kToldLength.response.checksum, std::span<std::uint8_t>(f.data(), length));
  return Bytes(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(length));
}

TEST(ReplayFileToldLength, EachFrameAtTheLengthItTells) {
  const ProtocolRegistration registered = RegisterProtocol(kToldLength);
  ASSERT_TRUE(static_cast<bool>(registered));
  const std::vector<Bytes> responses = {ToldLengthResponse(8), ToldLengthResponse(31), ToldLengthResponse(255)};
  Bytes longer = ToldLengthResponse(8);
  longer.push_back(0);  // one byte more than it tells
  std::string log, capture = kDate;
  for (std::size_t i = 0; i < responses.size(); ++i) {
    log += LogLine(0.1 * static_cast<double>(i + 1), "response", "told-length", responses[i]);
    capture += CaptureLine(responses[i], i);
  }
  log += LogLine(0.5, "response", "told-length", longer);
  capture += CaptureLine(longer, 3);
  ScratchDir dir;
  for (const auto& [name, text] : {std::pair{"log", log}, std::pair{"km12152207.txt", capture}}) {
    SCOPED_TRACE(name);
    const ReplayFile file = ReadReplayFile(Write(dir.Path() / name, text), LinkRole::Controller, false);
    ASSERT_TRUE(file.plan.has_value()) << file.refusal;
    ASSERT_EQ(file.plan->frames.size(), responses.size());
    for (std::size_t i = 0; i < responses.size(); ++i) {
      const ReplayFrame& f = file.plan->frames[i];
      EXPECT_EQ(Bytes(f.bytes.begin(), f.bytes.begin() + f.length), responses[i]);
    }
    EXPECT_EQ(SkippedLines(file), std::vector<std::size_t>{4 + (text == capture ? 1u : 0u)});
  }
}

}  // namespace
}  // namespace scooter::testing
