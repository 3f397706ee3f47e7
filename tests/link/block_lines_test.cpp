// The one line reader of the files read back: the same lines whatever size
// of block the source hands over (a byte at a time, a few, all at once),
// its bounds on a line and on what is passed over of a longer one, CR LF
// ends, a last line with no end, and a read that fails.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link/block_lines.h"

namespace scooter {
namespace {

struct Line {
  std::string text;
  bool tooLong = false;
  bool operator==(const Line&) const = default;
};

void PrintTo(const Line& line, std::ostream* os) { *os << '"' << line.text << '"' << (line.tooLong ? " (too long)" : ""); }

struct LinesCase {
  const char* name;
  std::string input;
  BlockLines::Bounds bounds;
  std::vector<Line> lines;
  bool endless = false;
  bool failsAtEnd = false;  // the source fails (EIO) after the input
};

void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

struct Reading {
  std::vector<Line> lines;
  bool endless = false;
  int error = 0;
};

// All the lines of `c.input`, handed over by the source `chunk` bytes at a time.
Reading Read(const LinesCase& c, std::size_t chunk) {
  std::size_t at = 0;
  BlockLines lines(
      [&c, &at, chunk](char* buffer, std::size_t size) -> std::ptrdiff_t {
        if (at == c.input.size()) return c.failsAtEnd ? -EIO : 0;
        const std::size_t n = std::min({chunk, size, c.input.size() - at});
        std::copy_n(c.input.data() + at, n, buffer);
        at += n;
        return static_cast<std::ptrdiff_t>(n);
      },
      c.bounds);
  Reading reading;
  std::string_view text;
  bool tooLong = false;
  while (lines.Next(text, tooLong)) reading.lines.push_back({std::string(text), tooLong});
  reading.endless = lines.Endless();
  reading.error = lines.Error();
  return reading;
}

class BlockLinesRead : public ::testing::TestWithParam<LinesCase> {};

TEST_P(BlockLinesRead, TheSameLinesWhateverTheBlocks) {
  const LinesCase& c = GetParam();
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{7}, BlockLines::kBlockSize}) {
    const Reading reading = Read(c, chunk);
    EXPECT_EQ(reading.lines, c.lines) << chunk << " bytes at a time";
    EXPECT_EQ(reading.endless, c.endless) << chunk << " bytes at a time";
    EXPECT_EQ(reading.error, c.failsAtEnd ? EIO : 0) << chunk << " bytes at a time";
  }
}

constexpr BlockLines::Bounds kCrLf{.most = 8};
constexpr BlockLines::Bounds kCrKept{.most = 8, .stripCr = false};
constexpr BlockLines::Bounds kSkipBounded{.most = 8, .mostSkipped = 16};
constexpr BlockLines::Bounds kCutDropped{.most = 8, .handCutLine = false};

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockLinesRead,
    ::testing::Values(
        LinesCase{"lines and empty lines", "ab\n\ncd\n", kCrLf, {{"ab"}, {""}, {"cd"}}},
        LinesCase{"a last line with no end", "ab\ncd", kCrLf, {{"ab"}, {"cd"}}},
        LinesCase{"nothing at all", "", kCrLf, {}},
        LinesCase{"CR LF ends taken off", "ab\r\ncd\r", kCrLf, {{"ab"}, {"cd"}}},
        LinesCase{"a CR inside a line stays", "a\rb\n", kCrLf, {{"a\rb"}}},
        LinesCase{"a line of the most bytes, with CR LF", "12345678\r\nx\n", kCrLf, {{"12345678"}, {"x"}}},
        LinesCase{"one byte more: its start, flagged, and the next line",
                  "123456789\nx\n", kCrLf, {{"12345678", true}, {"x"}}},
        LinesCase{"a long line passed over to its end", std::string(100, 'a') + "\nx\n", kCrLf,
                  {{"aaaaaaaa", true}, {"x"}}},
        LinesCase{"CR kept: counted as a byte of the line", "1234567\r\n12345678\r\nx\r\n", kCrKept,
                  {{"1234567\r"}, {"12345678", true}, {"x\r"}}},
        LinesCase{"a long line within what is passed over", std::string(20, 'a') + "\nx\n", kSkipBounded,
                  {{"aaaaaaaa", true}, {"x"}}},
        LinesCase{"a long line past what is passed over: endless", std::string(40, 'a'), kSkipBounded,
                  {{"aaaaaaaa", true}}, true},
        LinesCase{"a read that fails: the line it cut handed over", "ab\ncd", kCrLf, {{"ab"}, {"cd"}}, false, true},
        LinesCase{"... or not", "ab\ncd", kCutDropped, {{"ab"}}, false, true},
        LinesCase{"a read that fails after a whole line", "ab\n", kCutDropped, {{"ab"}}, false, true}),
    [](const ::testing::TestParamInfo<LinesCase>& param) {
      std::string name;
      for (const char* c = param.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

}  // namespace
}  // namespace scooter
