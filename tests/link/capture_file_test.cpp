// Capture files read back: the files the capture itself writes, in each of
// its four layouts and under any name; hand-made files with lines that are
// no frames; the mask list checked against the frames.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/capture.h"
#include "link/capture_file.h"
#include "protocol/halten.h"
#include "protocol/hex_text.h"
#include "protocol/protocol_description.h"
#include "util/builtin_protocols.h"
#include "util/capture_time.h"
#include "util/scratch_dir.h"

namespace scooter::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// What a file gave, item by item.
struct Read {
  std::vector<CaptureFileFrame> frames;
  std::vector<CaptureFileError> errors;
  std::vector<CaptureFileMasks> masks;
  CaptureFileTotals totals;
};

Read ReadAll(const fs::path& path) {
  Read read;
  read.totals = ReadCaptureFile(path, [&](const CaptureFileItem& item) {
    if (const auto* f = std::get_if<CaptureFileFrame>(&item)) read.frames.push_back(*f);
    if (const auto* e = std::get_if<CaptureFileError>(&item)) read.errors.push_back(*e);
    if (const auto* m = std::get_if<CaptureFileMasks>(&item)) read.masks.push_back(*m);
    return true;
  });
  return read;
}

fs::path Write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::string ErrorsText(const Read& r) {
  std::string text;
  for (const CaptureFileError& e : r.errors) text += std::to_string(e.line) + ": " + e.reason + "\n";
  return text;
}

// `count` frames of `length` bytes beginning with `start`: byte 1 (the
// Halten RS response's counter) runs from 0xFD, passing 0x00 at frame 3,
// byte 13 is the frame's index, and every third frame's checksum is broken.
Bytes Frames(std::size_t count, std::size_t length, Bytes start) {
  Bytes out;
  for (std::size_t i = 0; i < count; ++i) {
    Bytes f(length, 0);
    std::copy(start.begin(), start.end(), f.begin());
    if (start.size() < 2) f[1] = static_cast<std::uint8_t>(0xFD + i);
    f[13] = static_cast<std::uint8_t>(i);
    f[5] = static_cast<std::uint8_t>(i * 7);
    std::uint8_t x = 0;
    for (std::size_t k = 0; k + 1 < length; ++k) x ^= f[k];
    f.back() = static_cast<std::uint8_t>(i % 3 == 2 ? x ^ 0x01 : x);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

struct LayoutCase {
  const char* name;
  LinkRole role;
  ProtocolKind protocol;
  Bytes start;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class CaptureFileRoundTrip : public ::testing::TestWithParam<LayoutCase> {};

// What FormatCaptureFile writes reads back frame for frame, under the name
// the capture gives it and under a name that says nothing (the layout then
// from the content), also through a pipe: each frame on its line with its index, bytes, role,
// protocol and checksum verdict, and the mask list agreeing in full.
TEST_P(CaptureFileRoundTrip, EveryFrameBackOnItsLine) {
  const LayoutCase& c = GetParam();
  const CaptureRow& row = ProfileFor(c.role, c.protocol).capture;
  const std::size_t count = 40;
  const Bytes frames = Frames(count, row.frameLength, c.start);
  const std::string text = FormatCaptureFile(row, frames, CaptureTime());
  ScratchDir dir;
  for (const std::string& name : {CaptureFileName(row, CaptureTime()), std::string("capture.txt")}) {
    SCOPED_TRACE(name);
    const Read r = ReadAll(Write(dir.Path() / name, text));
    EXPECT_TRUE(r.errors.empty()) << ErrorsText(r);
    EXPECT_EQ(r.totals.layout.role, c.role);
    EXPECT_EQ(r.totals.layout.protocol, c.protocol);
    EXPECT_EQ(r.totals.frames, count);
    ASSERT_EQ(r.frames.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      const CaptureFileFrame& f = r.frames[i];
      EXPECT_EQ(f.line, i + 2);
      EXPECT_EQ(f.index, static_cast<long long>(i));
      EXPECT_EQ(f.entry.direction, FrameDirection::Rx);
      EXPECT_EQ(f.entry.role, c.role);
      EXPECT_EQ(f.entry.protocol, c.protocol);
      ASSERT_EQ(f.entry.length, row.frameLength);
      EXPECT_TRUE(std::equal(f.entry.bytes.begin(), f.entry.bytes.begin() + f.entry.length,
                             frames.begin() + static_cast<std::ptrdiff_t>(i * row.frameLength)));
      EXPECT_EQ(f.entry.checksum, i % 3 == 2 ? ChecksumVerdict::Bad : ChecksumVerdict::Ok);
      EXPECT_EQ(f.entry.hasUnmasked, row.maskList);
    }
    if (row.maskList) {
      // Frames 3..39 have passed the counter's 0x00.
      ASSERT_EQ(r.masks.size(), 1u);
      EXPECT_EQ(r.masks[0].line, count + 2);
      EXPECT_EQ(r.masks[0].count, count - 3);
      EXPECT_EQ(r.masks[0].expected, count - 3);
      EXPECT_EQ(r.masks[0].agreeing, count - 3);
    } else {
      EXPECT_TRUE(r.masks.empty());
    }
  }
  // The file is read once, so a pipe reads back the same.
  const fs::path fifo = dir.Path() / "capture.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << text; });
  const Read piped = ReadAll(fifo);
  writer.join();
  EXPECT_TRUE(piped.errors.empty()) << ErrorsText(piped);
  EXPECT_EQ(piped.totals.layout.role, c.role);
  EXPECT_EQ(piped.totals.layout.protocol, c.protocol);
  EXPECT_EQ(piped.totals.frames, count);
  EXPECT_EQ(piped.masks.size(), row.maskList ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, CaptureFileRoundTrip,
    ::testing::Values(LayoutCase{"Zentor2Halten", LinkRole::Controller, kHaltenRsKind, {0x01, 0x03}},
                      LayoutCase{"Zentor2QsS4", LinkRole::Controller, kQsS4Kind, {0x01, 0x14}},
                      LayoutCase{"OstrelHalten", LinkRole::Display, kHaltenRsKind, {0x36}},
                      LayoutCase{"OstrelQsS4", LinkRole::Display, kQsS4Kind, {0x02, 0x0E}}),
    [](const ::testing::TestParamInfo<LayoutCase>& param_info) { return std::string(param_info.param.name); });

std::string Repeated(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// A file edited by hand, with LF line ends: each line that is no frame is
// an error naming it, and the frames around it are read all the same.
TEST(CaptureFileLines, EachBadLineIsAnErrorAndTheRestIsRead) {
  const std::string good = "01 03 01 00 00 05 08 5A 00 80 01 00 00 00 D5 ";
  const std::string lines[] = {
      "15.12.2026 22:7",                                                    // 1
      good + ";0",                                                          // 2
      "01 03 01 00 00 05 08 5G 00 80 01 00 00 00 D5 ;1",                    // 3: no hex
      "01 03 01 00 00 05 08 5A 00 80 01 00 00 00 ;2",                       // 4: 14 bytes
      good,                                                                 // 5: no index
      good + ";x3",                                                         // 6: bad index
      "",                                                                   // 7
      good + ";4",                                                          // 8
      good + Repeated("00 ", 241) + ";5",                                   // 9: 256 bytes
      std::string(5000, '0') + ";6",                                        // 10
      good + ";7",                                                          // 11, no line end
  };
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  text.pop_back();
  ScratchDir dir;
  const Read r = ReadAll(Write(dir.Path() / "bk12152207.txt", text));

  ASSERT_EQ(r.frames.size(), 3u);
  EXPECT_EQ(r.frames[0].line, 2u);
  EXPECT_EQ(r.frames[1].line, 8u);
  EXPECT_EQ(r.frames[1].index, 4);
  EXPECT_EQ(r.frames[2].line, 11u);
  EXPECT_EQ(r.frames[2].entry.checksum, ChecksumVerdict::Ok);

  const std::vector<std::pair<std::size_t, std::string>> expected = {
      {3, "«5G» — не байт в hex"},        {4, "14 байт вместо 15"}, {5, "нет «;» с номером кадра"},
      {6, "номер кадра «x3» — не число"}, {7, "пустая строка"},     {9, "256 байт, больше любого кадра"},
      {10, "строка длиннее 1024 байт"},
  };
  ASSERT_EQ(r.errors.size(), expected.size()) << ErrorsText(r);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(r.errors[i].line, expected[i].first);
    EXPECT_EQ(r.errors[i].reason, expected[i].second);
  }
  EXPECT_EQ(r.totals.frames, 3u);
  EXPECT_EQ(r.totals.errors, expected.size());
}

// Line 1 must be the date; a frame there is an error, and still a frame.
TEST(CaptureFileLines, WithoutItsDateLineTheFirstLineIsAnError) {
  ScratchDir dir;
  for (const std::string first : {"01 03 01 00 00 05 08 5A 00 80 01 00 00 00 D5 ;0", "15.13.2026 22:7"}) {
    SCOPED_TRACE(first);
    const Read r = ReadAll(Write(dir.Path() / "bk.txt", first + "\r\n"));
    ASSERT_FALSE(r.errors.empty());
    EXPECT_EQ(r.errors[0].line, 1u);
    EXPECT_EQ(r.errors[0].reason, "нет строки с датой (Д.М.ГГГГ Ч:М)");
    EXPECT_EQ(r.frames.size(), first.starts_with("01") ? 1u : 0u);
  }
  const Read none = ReadAll(dir.Path() / "missing.txt");
  ASSERT_EQ(none.errors.size(), 1u);
  EXPECT_EQ(none.errors[0].line, 0u);
  EXPECT_NE(none.errors[0].reason.find("No such file"), std::string::npos) << none.errors[0].reason;
}

struct MaskCase {
  const char* name;
  std::function<std::string(std::string)> edit;  // of the mask list's text
  std::size_t count, expected, agreeing;
  std::size_t errors;
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class CaptureFileMaskList : public ::testing::TestWithParam<MaskCase> {};

// An Ostrel Halten RS file of 40 responses whose counter passes 0x00 at
// frame 3: its mask list as written, and edited.
TEST_P(CaptureFileMaskList, CountedAgainstTheFrames) {
  const MaskCase& c = GetParam();
  const CaptureRow& row = ProfileFor(LinkRole::Display, kHaltenRsKind).capture;
  const std::string text = FormatCaptureFile(row, Frames(40, row.frameLength, {0x36}), CaptureTime());
  const std::size_t list = text.find(kMaskListSeparator) + kMaskListSeparator.size() + 2;
  ScratchDir dir;
  const Read r = ReadAll(Write(dir.Path() / "km12152207.txt", text.substr(0, list) + c.edit(text.substr(list))));
  EXPECT_EQ(r.errors.size(), c.errors) << ErrorsText(r);
  ASSERT_EQ(r.masks.size(), 1u);
  EXPECT_EQ(r.masks[0].line, 42u);
  EXPECT_EQ(r.masks[0].count, c.count);
  EXPECT_EQ(r.masks[0].expected, c.expected);
  EXPECT_EQ(r.masks[0].agreeing, c.agreeing);
  EXPECT_EQ(r.frames.size(), 40u);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, CaptureFileMaskList,
    ::testing::Values(
        // Frames 3..39's: 03 to 27 in hex, 16 a line, the last 5 without a
        // line end.
        MaskCase{"AsWritten", [](std::string s) { return s; }, 37, 37, 37, 0},
        MaskCase{"OneValueChanged", [](std::string s) { return s.replace(3, 2, "7F"); }, 37, 37, 36, 0},
        // Frame 3's value gone: every later one stands a place early.
        MaskCase{"OneValueDropped", [](std::string s) { return s.erase(0, 3); }, 36, 37, 0, 0},
        MaskCase{"LastLineCut", [](std::string s) { return s.substr(0, s.rfind('\n') + 1); }, 32, 37, 32, 0},
        MaskCase{"ABadValueLosesItsLine", [](std::string s) { return s.replace(3, 3, "4;,"); }, 21, 37, 0, 1},
        MaskCase{"SavedAgainInUtf8AndLf",
                 [](std::string s) {
                   std::string lf;
                   for (char ch : s)
                     if (ch != '\r') lf += ch;
                   return lf;
                 },
                 37, 37, 37, 0}),
    [](const ::testing::TestParamInfo<MaskCase>& param_info) { return std::string(param_info.param.name); });

struct FrameLineCase {
  const char* name;
  std::size_t frame;  // the frame whose line is edited (counter 0x00 at frame 3)
  std::function<std::string(std::string)> edit;  // of that line, without its CR LF
  std::size_t expected, agreeing;
};

void PrintTo(const FrameLineCase& c, std::ostream* os) { *os << c.name; }

class CaptureFileMaskPlaces : public ::testing::TestWithParam<FrameLineCase> {};

// One frame line of the 40 is bad or gone: the list as written still meets
// every other frame at its own place, so only that frame's value is missing
// (a list compared by the order of the frames read would agree from there
// on with none).
TEST_P(CaptureFileMaskPlaces, OneBadFrameLineMovesNoOtherFrame) {
  const FrameLineCase& c = GetParam();
  const CaptureRow& row = ProfileFor(LinkRole::Display, kHaltenRsKind).capture;
  std::string text = FormatCaptureFile(row, Frames(40, row.frameLength, {0x36}), CaptureTime());
  std::size_t at = 0;
  for (std::size_t line = 0; line < c.frame + 1; ++line) at = text.find("\r\n", at) + 2;
  const std::size_t end = text.find("\r\n", at);
  const std::string edited = c.edit(text.substr(at, end - at));
  text.replace(at, end - at + 2, edited.empty() ? "" : edited + "\r\n");
  ScratchDir dir;
  const Read r = ReadAll(Write(dir.Path() / "km12152207.txt", text));
  ASSERT_EQ(r.masks.size(), 1u) << ErrorsText(r);
  EXPECT_EQ(r.masks[0].count, 37u);
  EXPECT_EQ(r.masks[0].expected, c.expected);
  EXPECT_EQ(r.masks[0].agreeing, c.agreeing);
  EXPECT_EQ(r.errors.size(), edited.empty() ? 0u : 1u) << ErrorsText(r);
  EXPECT_EQ(r.frames.size(), 39u);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CaptureFileMaskPlaces,
    ::testing::Values(
        FrameLineCase{"ABadByte", 10, [](std::string s) { return s.replace(6, 2, "ZZ"); }, 36, 36},
        FrameLineCase{"AByteShort", 20, [](std::string s) { return s.erase(0, 3); }, 36, 36},
        FrameLineCase{"LineGone", 10, [](std::string) { return std::string(); }, 36, 36},
        // Before the counter's 0x00: nothing of the list is missing.
        FrameLineCase{"BeforeTheListBegins", 1, [](std::string s) { return s.replace(6, 2, "ZZ"); }, 37, 37}),
    [](const ::testing::TestParamInfo<FrameLineCase>& param_info) { return std::string(param_info.param.name); });

// A separator in UTF-8 counts as well, and a km Halten RS file without any
// is missing its list; a bk file has none to have.
TEST(CaptureFileMaskList, SeparatorInEitherCodePageOrMissing) {
  const CaptureRow& row = ProfileFor(LinkRole::Display, kHaltenRsKind).capture;
  const std::string text = FormatCaptureFile(row, Frames(4, row.frameLength, {0x36}), CaptureTime());
  const std::size_t at = text.find(kMaskListSeparator);
  ScratchDir dir;
  std::string utf8 = text;
  utf8.replace(at, kMaskListSeparator.size(), "--Доп-------------------");
  const Read r = ReadAll(Write(dir.Path() / "capture.txt", utf8));
  EXPECT_TRUE(r.errors.empty()) << ErrorsText(r);
  ASSERT_EQ(r.masks.size(), 1u);
  EXPECT_EQ(r.masks[0].agreeing, 1u);

  const Read cut = ReadAll(Write(dir.Path() / "km.txt", text.substr(0, at)));
  ASSERT_EQ(cut.errors.size(), 1u);
  EXPECT_EQ(cut.errors[0].line, 6u);
  EXPECT_EQ(cut.errors[0].reason, "нет списка масок");
  EXPECT_TRUE(cut.masks.empty());

  const Read bk = ReadAll(Write(dir.Path() / "bk.txt", text));
  EXPECT_EQ(bk.totals.layout.role, LinkRole::Controller);
  ASSERT_GE(bk.errors.size(), 1u);
  EXPECT_EQ(bk.errors[0].line, 6u);
  EXPECT_EQ(bk.errors[0].reason, "разделитель в файле без списка масок");
  EXPECT_TRUE(bk.masks.empty());
}

// The layout from the name when it gives the role, else from the content.
TEST(CaptureFileLayout, FromTheNameOrTheContent) {
  using R = LinkRole;
  EXPECT_EQ(CaptureRoleFromName("bk12152207.txt"), R::Controller);
  EXPECT_EQ(CaptureRoleFromName("KM12152207.TXT"), R::Display);
  EXPECT_EQ(CaptureRoleFromName("Bk"), R::Controller);
  EXPECT_EQ(CaptureRoleFromName("capture.txt"), std::nullopt);
  EXPECT_EQ(CaptureRoleFromName("b"), std::nullopt);

  struct Case {
    std::optional<R> name;
    CaptureFileTraits traits;
    R role;
    ProtocolKind protocol;
  };
  const Case cases[] = {
      {std::nullopt, {15, 0x01, false}, R::Controller, kHaltenRsKind},
      {std::nullopt, {20, 0x01, false}, R::Controller, kQsS4Kind},
      {std::nullopt, {14, 0x02, false}, R::Display, kQsS4Kind},
      {std::nullopt, {15, 0x36, false}, R::Display, kHaltenRsKind},
      {std::nullopt, {15, 0x01, true}, R::Display, kHaltenRsKind},
      {std::nullopt, {0, 0, false}, R::Controller, kHaltenRsKind},
      {R::Controller, {15, 0x36, false}, R::Controller, kHaltenRsKind},
      {R::Controller, {20, 0x01, false}, R::Controller, kQsS4Kind},
      {R::Display, {14, 0x02, false}, R::Display, kQsS4Kind},
      {R::Display, {20, 0x01, false}, R::Display, kHaltenRsKind},
      // A first byte that starts no frame: the length alone decides, a 15-byte
      // frame counting as the controller's, and a length no capture has too.
      {std::nullopt, {15, 0x77, false}, R::Controller, kHaltenRsKind},
      {std::nullopt, {14, 0x55, false}, R::Display, kQsS4Kind},
      {std::nullopt, {20, 0x36, false}, R::Controller, kQsS4Kind},
      {std::nullopt, {7, 0x01, false}, R::Controller, kHaltenRsKind},
      {std::nullopt, {14, 0x02, true}, R::Display, kHaltenRsKind},
      {R::Display, {15, 0x01, false}, R::Display, kHaltenRsKind},
  };
  for (const Case& c : cases) {
    const CaptureLayout layout = CaptureLayoutFor(c.name, c.traits);
    EXPECT_EQ(layout.role, c.role) << c.traits.firstFrameLength;
    EXPECT_EQ(layout.protocol, c.protocol) << c.traits.firstFrameLength;
  }
}

// A display's capture of responses that tell their length: start C3, the
// length byte (the frame is 4 bytes longer than it tells), a payload and a
// big-endian 16-bit sum from byte 1. Registered for the test.
RoleTiming CapturingThree() {
  RoleTiming timing = QsS4().display;
  timing.capture = {.frameCount = 3, .namePrefix = "km"};
  return timing;
}
const ProtocolDescription kToldLength{
    .kind = ProtocolKind::None,
    .commandLineName = "told-length",
    .logName = "told-length",
    .controllerItemText = nullptr,
    .displayItemText = nullptr,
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
    .display = CapturingThree(),
};

// A response of kToldLength, `length` bytes long.
Bytes ToldLengthFrame(std::size_t length, std::uint8_t fill) {
  Frame f{};
  f[0] = 0xC3;
  std::fill(f.begin() + 2, f.begin() + static_cast<std::ptrdiff_t>(length), fill);
  WriteFrameLength(kToldLength.response, f, length);
  WriteChecksum(kToldLength.response.checksum, std::span<std::uint8_t>(f.data(), length));
  return Bytes(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(length));
}

// Frames as long as each tells: written at their own lengths, read back so
// under the capture's name and under one that says nothing, a line whose
// bytes disagree with its length byte an error that says which.
TEST(CaptureFileToldLength, EachFrameAtItsOwnLength) {
  const ProtocolRegistration registered = RegisterProtocol(kToldLength);
  ASSERT_TRUE(static_cast<bool>(registered));
  const CaptureRow row = ProfileFor(LinkRole::Display, registered.Kind()).capture;
  const std::vector<Bytes> frames = {ToldLengthFrame(31, 0x22), ToldLengthFrame(8, 0x11), ToldLengthFrame(255, 0x33)};
  Bytes stream;
  for (const Bytes& f : frames) stream.insert(stream.end(), f.begin(), f.end());
  const std::string text = FormatCaptureFile(row, stream, CaptureTime());
  ScratchDir dir;
  for (const char* name : {"km12152207.txt", "capture.txt"}) {
    SCOPED_TRACE(name);
    const Read r = ReadAll(Write(dir.Path() / name, text));
    EXPECT_EQ(ErrorsText(r), "");
    EXPECT_EQ(r.totals.layout.role, LinkRole::Display);
    EXPECT_EQ(r.totals.layout.protocol, registered.Kind());
    ASSERT_EQ(r.frames.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const FrameLogEntry& e = r.frames[i].entry;
      EXPECT_EQ(Bytes(e.bytes.begin(), e.bytes.begin() + e.length), frames[i]);
      EXPECT_EQ(e.checksum, ChecksumVerdict::Ok);
    }
  }

  const std::string good = FormatHex(ToldLengthFrame(8, 0x11));
  const std::string lines[] = {
      "15.12.2026 22:7",                        // 1
      good + ";0",                              // 2
      good + "00 ;1",                           // 3: one byte more than it tells
      "C3 01 00 00 00 00 00 00 ;2",             // 4: tells 5, shorter than any
      "C3 ;3",                                  // 5: no length byte
      FormatHex(ToldLengthFrame(9, 0)) + ";4",  // 6
  };
  std::string edited;
  for (const std::string& line : lines) edited += line + "\r\n";
  const Read r = ReadAll(Write(dir.Path() / "km12152208.txt", edited));
  ASSERT_EQ(r.frames.size(), 2u) << ErrorsText(r);
  EXPECT_EQ(r.frames[1].entry.length, 9u);
  EXPECT_EQ(ErrorsText(r),
            "3: 9 байт вместо 8\n"
            "4: байт длины 01 не даёт кадра в 8…255 байт\n"
            "5: 1 байт вместо 8…255\n");
}

}  // namespace
}  // namespace scooter::testing
