// The fixed-length capture: file layout, and whole runs against a pty.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "util/link_fixture.h"
#include "link/capture.h"
#include "protocol/protocol_registry.h"

namespace scooter::testing {
namespace {

using namespace std::chrono_literals;

// std::tm counts years from 1900 and months from 0, so At(2021, 3, 7, 9, 5) stores tm_year 121 and
// tm_mon 2. Seconds stay 0.
std::tm At(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  return t;
}

// The frame with its last byte set so that the XOR of all its bytes is 0, as
// on the wire.
Bytes Checked(Bytes f) {
  f.back() = 0;
  // The last byte is cleared first and the loop stops short of it, so whatever the caller put
  // there has no effect. The frame must not be empty.
  for (std::size_t i = 0; i + 1 < f.size(); ++i) f.back() ^= f[i];
  return f;
}

// n Halten RS responses whose counter passes 0x00 at frame `zeroAt` (never
// when zeroAt >= n); byte 13
// carries the frame's index so the mask list shows which frames it took.
Bytes Responses(std::size_t n, std::size_t zeroAt) {
  Bytes out;
  for (std::size_t i = 0; i < n; ++i) {
    // The subtraction wraps in eight bits: with zeroAt 40, frame 0 carries 216, frame 39 carries
    // 255, frame 40 carries 0, and frame 296 is 0 again. The other branch cycles through 1..255
    // and so skips 0 for good.
    const auto counter = static_cast<std::uint8_t>(zeroAt >= n ? 1 + i % 255 : i - zeroAt);
    Bytes f = {0x36, counter, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x75, 0x31, static_cast<std::uint8_t>(i), 0};
    f = Checked(f);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

Bytes Requests(std::size_t n) {
  Bytes out;
  for (std::size_t i = 0; i < n; ++i) {
    // Byte 2 counts the frames in eight bits, so in a run of 300 frame 256 is identical to frame
    // 0.
    Bytes f = {0x01, 0x03, static_cast<std::uint8_t>(i), 0, 0, 0x05, 0x08, 0x5A, 0x00, 0x80, 0x01, 0x00, 0x00,
               0x00, 0x00};
    f = Checked(f);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

// Binary mode keeps the "\r\n" line ends comparable. A file that cannot be opened reads as an
// empty string, so the caller's comparison fails instead of throwing.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(CaptureFile, NameAndDateLineUseTheEndOfTheRun) {
  const CaptureRow& row = ProfileFor(LinkRole::Controller, kHaltenRsKind).capture;
  const std::tm when = At(2021, 3, 7, 9, 5);
  // The name pads month, day, hour and minute to two digits and has no year, while the date line
  // below pads nothing: 03070905 against 7.3.2021 9:5.
  EXPECT_EQ(CaptureFileName(row, when), "bk03070905.txt");
  const Bytes frames = Requests(2);
  const std::string text = FormatCaptureFile(row, frames, when);
  EXPECT_EQ(text,
            "7.3.2021 9:5\r\n"
            "01 03 00 00 00 05 08 5A 00 80 01 00 00 00 D4 ;0\r\n"
            "01 03 01 00 00 05 08 5A 00 80 01 00 00 00 D5 ;1\r\n");
}

TEST(CaptureFile, DisplayMaskListStartsAtCounterZero) {
  const CaptureRow& row = ProfileFor(LinkRole::Display, kHaltenRsKind).capture;
  EXPECT_EQ(CaptureFileName(row, At(2026, 12, 15, 22, 7)), "km12152207.txt");
  const std::string text = FormatCaptureFile(row, Responses(600, 40), At(2026, 12, 15, 22, 7));
  const std::string separator = "--\xC4\xEE\xEF-------------------\r\n";
  const auto at = text.find(separator);
  ASSERT_NE(at, std::string::npos);
  const std::string masks = text.substr(at + separator.size());
  // Frames 40..599: 560 values in 35 full lines, the first being frame 40's.
  EXPECT_EQ(masks.substr(0, 6), "28,29,");
  // Each value takes three characters, two hex digits and a comma, and each line of 16 values adds
  // "\r\n": 1680 + 70 = 1750. The last value is frame 599's index cut to a byte, 599 - 512 = 87 =
  // 0x57.
  EXPECT_EQ(masks.size(), 560 * 3 + 35 * 2);
  EXPECT_EQ(masks.substr(masks.size() - 5), "57,\r\n");
  // One date line and 600 frame lines; the separator's own line end lies past `at` and is not
  // counted.
  EXPECT_EQ(std::count(text.begin(), text.begin() + at, '\n'), 601);

  const std::string none = FormatCaptureFile(row, Responses(600, 700), At(2026, 12, 15, 22, 7));
  EXPECT_EQ(none.substr(none.size() - separator.size()), separator) << "no counter 0x00, no list";
}

class CaptureRun : public LinkFixture {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs apart. A parameterized test's name contains
    // a slash, so the path can be two levels deep, which create_directories handles.
    dir = std::filesystem::temp_directory_path() / ("capture-" + std::to_string(::getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  void Start(RecordingLogic& logic, int protocol, std::filesystem::path into = {}) {
    logic.m_protocol = protocol;
    // The fixed clock makes the file name and date line predictable. Settings and protocol are in
    // place before Capture() starts the run.
    logic.SetCaptureSettings({[] { return At(2026, 12, 15, 22, 7); }, into.empty() ? dir : into});
    Wire(logic);
    logic.Capture();
    EXPECT_FALSE(logic.m_captureButtonEnabled);
  }

  // Delivers events until the capture has ended (its button is back).
  bool Ended(RecordingLogic& logic) {
    return PumpUntil(
        logic, [&] { return logic.m_captureButtonEnabled; }, 5s);
  }

  std::filesystem::path dir;
};

// `stream` is both what the pty sends and what the file must hold. `protocol` is the index that
// ComboProtocol turns into a kind, and `name` becomes the test's suffix.
struct RunCase {
  const char* name;
  LinkRole role;
  int protocol;
  Bytes stream;
  const char* file;
};

class CaptureRunTable : public CaptureRun, public ::testing::WithParamInterface<RunCase> {};

TEST_P(CaptureRunTable, WritesEveryFrameInOrder) {
  const RunCase& c = GetParam();
  RecordingLogic logic(c.role);
  Start(logic, c.protocol);
  pty.Send(Bytes{0x00, 0x11});  // noise before the first frame
  pty.Send(c.stream);
  ASSERT_TRUE(Ended(logic));
  // 300 is the status of a completed run, not a frame count: the 600-frame rows end with it too.
  EXPECT_EQ(logic.Link().LinkStatus.load(), 300);
  ASSERT_GE(logic.shown.size(), 2u);
  EXPECT_EQ(logic.shown.front().linkStatus, 1);
  EXPECT_EQ(logic.shown.back().linkStatus, 300);
  const CaptureRow& row = ProfileFor(c.role, ComboProtocol(c.role, c.protocol)->kind).capture;
  // The expected text comes from the same formatter, so this checks that the frames arrived
  // complete, in order and without the noise. The layout itself is pinned by the CaptureFile
  // tests.
  EXPECT_EQ(ReadFile(dir / c.file), FormatCaptureFile(row, c.stream, At(2026, 12, 15, 22, 7)));
}

Bytes QsS4Responses(std::size_t n) {
  Bytes out;
  for (std::size_t i = 0; i < n; ++i) {
    // Bytes 8 and 9 hold the index, high byte first (599 is 02 57), so a lost, repeated or swapped
    // frame changes the file.
    Bytes f = {0x02, 0x0E, 0x01, 0, 0, 0, 0, 0x32, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i),
               0,    0,    0x0C, 0};
    f = Checked(f);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

Bytes QsS4Requests(std::size_t n) {
  Bytes out;
  for (std::size_t i = 0; i < n; ++i) {
    // Twenty bytes, with the index in bytes 16 and 17, high byte first.
    Bytes f = {0x01,
               0x14,
               0x01,
               0x01,
               0x05,
               0x00,
               0x1E,
               0x00,
               0x6B,
               0x01,
               0x01,
               0x00,
               0x5A,
               0x01,
               0x02,
               0x1C,
               static_cast<std::uint8_t>(i >> 8),
               static_cast<std::uint8_t>(i),
               0x0C,
               0x00};
    f = Checked(f);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CaptureRunTable,
    ::testing::Values(RunCase{"ControllerHalten300", LinkRole::Controller, 1, Requests(300), "bk12152207.txt"},
                      RunCase{"ControllerQsS4600", LinkRole::Controller, 2, QsS4Requests(600), "bk12152207.txt"},
                      RunCase{"DisplayHalten600", LinkRole::Display, 1, Responses(600, 40), "km12152207.txt"},
                      RunCase{"DisplayQsS4600", LinkRole::Display, 2, QsS4Responses(600), "km12152207.txt"}),
    [](const auto& param_info) { return param_info.param.name; });

TEST_F(CaptureRun, SilentDeviceEndsWithZeroAndNoFile) {
  RecordingLogic logic(LinkRole::Controller);
  Start(logic, 1);
  ASSERT_TRUE(Ended(logic));
  // Status 0 means no frame came at all; a run that breaks off partway ends with 5, as the next
  // test shows.
  EXPECT_EQ(logic.Link().LinkStatus.load(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(CaptureRun, DeviceStoppingAfterAHundredFramesEndsWithFiveAndNoFile) {
  RecordingLogic logic(LinkRole::Display);
  Start(logic, 1);
  pty.Send(Responses(100, 0));
  ASSERT_TRUE(Ended(logic));
  EXPECT_EQ(logic.Link().LinkStatus.load(), 5);
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(CaptureRun, SecondCaptureInTheSameMinuteReplacesTheFirst) {
  RecordingLogic logic(LinkRole::Controller);
  Start(logic, 1);
  pty.Send(Requests(300));
  ASSERT_TRUE(Ended(logic));
  // The link is already wired, so Capture() is called directly. It must disable the button before
  // returning, or the next Ended() would be satisfied by the first run's end.
  logic.Capture();
  Bytes second = Requests(300);
  second[5] = 0x07;
  // Only the first frame differs. XORing the checksum with the change, 0x02, keeps the frame's
  // total at 0: D4 becomes D6.
  second[14] ^= 0x05 ^ 0x07;  // the checksum follows
  pty.Send(second);
  ASSERT_TRUE(Ended(logic));
  const CaptureRow& row = ProfileFor(LinkRole::Controller, kHaltenRsKind).capture;
  EXPECT_EQ(ReadFile(dir / "bk12152207.txt"), FormatCaptureFile(row, second, At(2026, 12, 15, 22, 7)));
}

TEST_F(CaptureRun, UnwritableDirectoryIsAFailureNotASuccess) {
  RecordingLogic logic(LinkRole::Controller);
  Start(logic, 1, dir / "missing" / "deeper");
  const Bytes frames = Requests(300);
  pty.Send(frames);
  ASSERT_TRUE(Ended(logic));
  EXPECT_NE(logic.Link().LinkStatus.load(), 300);
  // Success must not be shown even briefly before the failure.
  for (const auto& e : logic.shown) EXPECT_NE(e.linkStatus, 300);

  // The status says why and where the frames went: a fresh name in the
  // temporary directory, never a name someone could have planted a link at.
  const std::string status = logic.m_statusText;
  const std::string why = "Файл не записан: папка не найдена (No such file or directory), кадры сохранены в ";
  ASSERT_EQ(status.rfind(why, 0), 0u) << status;
  const std::filesystem::path kept = status.substr(why.size());
  EXPECT_EQ(kept.parent_path(), std::filesystem::temp_directory_path());
  EXPECT_EQ(kept.filename().string().rfind("bk12152207-", 0), 0u) << kept;
  const CaptureRow& row = ProfileFor(LinkRole::Controller, kHaltenRsKind).capture;
  EXPECT_EQ(ReadFile(kept), FormatCaptureFile(row, frames, At(2026, 12, 15, 22, 7)));
  // The kept file lies outside `dir`, so TearDown does not remove it.
  std::filesystem::remove(kept);
}

TEST_F(CaptureRun, ALinkAtTheFileNameIsReplacedNotFollowed) {
  const std::filesystem::path precious = dir / "precious";
  std::ofstream(precious) << "keep me";
  std::filesystem::create_directory(dir / "out");
  std::filesystem::create_symlink(precious, dir / "out" / "km12152207.txt");
  RecordingLogic logic(LinkRole::Display);
  Start(logic, 1, dir / "out");
  pty.Send(Responses(600, 40));
  ASSERT_TRUE(Ended(logic));
  EXPECT_EQ(logic.Link().LinkStatus.load(), 300);
  EXPECT_EQ(ReadFile(precious), "keep me");
  // Both checks matter: the link's target is untouched, and the name now belongs to a file of its
  // own.
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "out" / "km12152207.txt"));
  const CaptureRow& row = ProfileFor(LinkRole::Display, kHaltenRsKind).capture;
  EXPECT_EQ(ReadFile(dir / "out" / "km12152207.txt"),
            FormatCaptureFile(row, Responses(600, 40), At(2026, 12, 15, 22, 7)));
}

TEST_F(CaptureRun, ReadCommandStopsARunningCapture) {
  RecordingLogic logic(LinkRole::Display);
  Start(logic, 1);
  pty.Send(Responses(10, 0));
  logic.ContinuousRead();
  // Checked before any event is pumped, so the worker must have stopped by the time
  // ContinuousRead() returns. Ended() then waits for the button to come back.
  EXPECT_FALSE(logic.Link().IsRunning(Worker::Capture));
  ASSERT_TRUE(Ended(logic));
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

}  // namespace
}  // namespace scooter::testing
