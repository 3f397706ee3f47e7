#include "link/capture_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "link/block_lines.h"
#include "link/capture.h"
#include "link/utf8_path.h"

namespace scooter {

namespace {

// The separator as a user's editor may have saved it again, in UTF-8.
constexpr std::string_view kMaskListSeparatorUtf8 = "--Доп-------------------";

// A file with more frames than this is no capture: the mask bytes past it
// are counted as expected but not kept to compare.
constexpr std::size_t kMaxMasksKept = std::size_t{1} << 20;

// Lines read before the first frame line decides the layout (a capture file
// has one, its date); past these the layout is decided without one.
constexpr std::size_t kMostLinesBeforeAFrame = 64;

// What is skipped of a line too long to be one of ours, looking for its end:
// a file that has none so soon (/dev/zero) is no text of lines at all.
constexpr std::size_t kMaxSkippedLineBytes = 64 * kMaxCaptureLineLength;

// A mask list's place with no frame to compare against.
constexpr std::int16_t kNoMask = -1;

std::string SystemText(int error) { return std::generic_category().message(error); }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Two hex digits, as "%.2X" writes a byte.
std::optional<std::uint8_t> HexByte(std::string_view token) {
  if (token.size() != 2 || HexDigit(token[0]) < 0 || HexDigit(token[1]) < 0) return std::nullopt;
  return static_cast<std::uint8_t>(HexDigit(token[0]) * 16 + HexDigit(token[1]));
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimEnd(std::string_view text) {
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A piece of the line for a reason, in «», cut short.
std::string Shown(std::string_view text) {
  constexpr std::size_t kMost = 16;
  std::string shown = "«" + std::string(text.substr(0, kMost));
  if (text.size() > kMost) shown += "…";
  return shown + "»";
}

// A whole number of digits only, within [min, max].
bool ParseNumber(std::string_view text, long long min, long long max, long long& value) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value >= min && value <= max;
}

// "15.12.2026 22:7", as the capture writes its end's local time.
bool IsDateLine(std::string_view line) {
  line = TrimEnd(line);
  struct Part {
    char before;
    long long min, max;
  };
  constexpr Part kParts[] = {{'\0', 1, 31}, {'.', 1, 12}, {'.', 1900, 9999}, {' ', 0, 23}, {':', 0, 59}};
  std::size_t at = 0;
  for (const Part& part : kParts) {
    if (part.before != '\0') {
      if (at >= line.size() || line[at] != part.before) return false;
      ++at;
    }
    std::size_t end = at;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    long long value = 0;
    if (!ParseNumber(line.substr(at, end - at), part.min, part.max, value)) return false;
    at = end;
  }
  return at == line.size();
}

bool IsSeparator(std::string_view line) {
  line = TrimEnd(line);
  return line == kMaskListSeparator || line == kMaskListSeparatorUtf8;
}

struct FrameLine {
  Frame bytes{};
  std::size_t length = 0;
  long long index = 0;
};

// "01 03 ... D5 ;0": bytes in hex, then ";" and the frame's index. Returns
// the reason when the line is no frame line of any length.
std::optional<std::string> ParseFrameLine(std::string_view line, FrameLine& frame) {
  const std::size_t semicolon = line.find(';');
  if (semicolon == std::string_view::npos) return "нет «;» с номером кадра";
  long long index = 0;
  const std::string_view indexText = TrimEnd(line.substr(semicolon + 1));
  if (indexText.empty()) return "нет номера кадра после «;»";
  if (!ParseNumber(indexText, 0, INT32_MAX, index)) return "номер кадра " + Shown(indexText) + " — не число";
  const std::string_view hex = line.substr(0, semicolon);
  std::size_t count = 0;
  for (std::size_t at = 0; at < hex.size();) {
    if (IsBlank(hex[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < hex.size() && !IsBlank(hex[end])) ++end;
    const std::string_view token = hex.substr(at, end - at);
    const std::optional<std::uint8_t> byte = HexByte(token);
    if (!byte) return Shown(token) + " — не байт в hex";
    if (count < kMaxFrameLength) frame.bytes[count] = *byte;
    ++count;
    at = end;
  }
  if (count == 0) return "нет байтов кадра";
  if (count > kMaxFrameLength) return std::to_string(count) + " байт, больше любого кадра";
  frame.length = count;
  frame.index = index;
  return std::nullopt;
}

// Why a frame line's length is not one of the row's frames (nullopt: it is).
std::optional<std::string> LengthMismatch(const CaptureRow& row, const FrameLine& frame) {
  const std::size_t told = row.FrameLengthAt(std::span<const std::uint8_t>(frame.bytes.data(), frame.length));
  if (told == frame.length) return std::nullopt;
  const std::string count = std::to_string(frame.length) + " байт вместо ";
  if (told == 0) return count + std::to_string(row.frameLength) + "…" + std::to_string(kMaxFrameLength);
  if (told == kNoFrameLength) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%.2X", frame.bytes[row.shape.lengthByte->byte]);
    return "байт длины " + std::string(hex) + " не даёт кадра в " + std::to_string(row.frameLength) + "…" +
           std::to_string(kMaxFrameLength) + " байт";
  }
  return count + std::to_string(told);
}

// "5E,23,...": mask values, each two hex digits and a comma.
std::optional<std::string> ParseMaskLine(std::string_view line, std::vector<std::uint8_t>& values) {
  line = TrimEnd(line);
  values.clear();
  for (std::size_t at = 0; at < line.size(); at += 3) {
    const std::string_view token = line.substr(at, 3);
    const std::optional<std::uint8_t> value = HexByte(token.substr(0, 2));
    if (!value || token.size() != 3 || token[2] != ',')
      return Shown(token) + " — не значение маски (две hex-цифры и запятая)";
    values.push_back(*value);
  }
  return std::nullopt;
}

// The file's lines in order, each handed over as items.
class Decoder {
 public:
  Decoder(CaptureLayout layout, const CaptureFileSink& sink, std::size_t maxErrors)
      : layout_(layout), row_(layout.Row()), sink_(sink), maxErrors_(maxErrors) {
    totals_.layout = layout;
  }

  bool Line(std::size_t number, std::string_view text, bool tooLong) {
    if (tooLong) return Error(number, "строка длиннее " + std::to_string(kMaxCaptureLineLength) + " байт");
    if (number == 1) {
      if (IsDateLine(text)) return true;
      if (!Error(number, "нет строки с датой (Д.М.ГГГГ Ч:М)")) return false;
      if (TrimEnd(text).empty()) return true;
    }
    if (TrimEnd(text).empty()) return Error(number, "пустая строка");
    if (IsSeparator(text)) {
      if (!row_.maskList) return Error(number, "разделитель в файле без списка масок");
      if (separatorLine_ != 0) return Error(number, "второй разделитель списка масок");
      separatorLine_ = number;
      return true;
    }
    if (separatorLine_ != 0) return MaskLine(number, text);
    return FrameLineAt(number, text);
  }

  // After the last line (`lines` of them).
  CaptureFileTotals Finish(std::size_t lines) {
    if (lines == 0) {
      Error(1, "файл пуст");
    } else if (row_.maskList && separatorLine_ == 0) {
      Error(lines + 1, "нет списка масок");
    } else if (row_.maskList) {
      Emit(CaptureFileMasks{separatorLine_, listCount_, expectedCount_, agreeing_});
    }
    return totals_;
  }

  // False when reading stops: the sink said so, or the errors reached
  // the most taken (a file that is no capture at all, /dev/urandom).
  bool Error(std::size_t line, std::string reason) {
    ++totals_.errors;
    if (!Emit(CaptureFileError{line, std::move(reason)})) return false;
    if (maxErrors_ == 0 || totals_.errors < maxErrors_) return true;
    GiveUp(std::to_string(maxErrors_) + " ошибок: файл дальше не читается");
    return false;
  }

  // Reading stops before the file's end, for `reason`.
  void GiveUp(std::string reason) {
    if (totals_.gaveUp.empty()) totals_.gaveUp = std::move(reason);
  }

  const CaptureFileTotals& Totals() const { return totals_; }

 private:
  bool Emit(const CaptureFileItem& item) {
    if (!totals_.stopped && !sink_(item)) totals_.stopped = true;
    return !totals_.stopped;
  }

  bool FrameLineAt(std::size_t number, std::string_view text) {
    FrameLine frame;
    if (const auto reason = ParseFrameLine(text, frame)) return Error(number, *reason);
    if (const auto reason = LengthMismatch(row_, frame)) return Error(number, *reason);
    ++totals_.frames;
    if (row_.maskList) ExpectMask(frame);
    return Emit(CaptureFileFrame{
        number, frame.index,
        MakeFrameLogEntry(0, FrameDirection::Rx, layout_.role, layout_.protocol, frame.bytes.data(), frame.length)});
  }

  // The list's value k stands for the frame whose index is the first
  // counting frame's plus k: each frame takes the place its index gives, so
  // a frame line that is bad or missing leaves its own place empty and moves
  // no other frame.
  void ExpectMask(const FrameLine& frame) {
    if (!firstIndex_ && frame.bytes[row_.counterByte] == 0x00) firstIndex_ = frame.index;
    if (!firstIndex_ || frame.index < *firstIndex_) return;
    const auto place = static_cast<std::size_t>(frame.index - *firstIndex_);
    if (place >= kMaxMasksKept) {
      ++expectedCount_;
      return;
    }
    if (place >= expected_.size()) expected_.resize(place + 1, kNoMask);
    if (expected_[place] != kNoMask) return;  // a second line of that index
    expected_[place] = frame.bytes[row_.maskByte];
    ++expectedCount_;
  }

  bool MaskLine(std::size_t number, std::string_view text) {
    if (const auto reason = ParseMaskLine(text, values_)) return Error(number, *reason);
    for (const std::uint8_t value : values_) {
      if (listCount_ < expected_.size() && expected_[listCount_] == value) ++agreeing_;
      ++listCount_;
    }
    return true;
  }

  const CaptureLayout layout_;
  const CaptureRow row_;
  const CaptureFileSink& sink_;
  const std::size_t maxErrors_;  // 0: no limit
  CaptureFileTotals totals_;
  std::size_t separatorLine_ = 0;
  std::optional<long long> firstIndex_;  // the index of the first frame with counter 0x00
  std::vector<std::int16_t> expected_;   // by place: the frame's mask byte, or kNoMask
  std::size_t expectedCount_ = 0;
  std::size_t listCount_ = 0;
  std::size_t agreeing_ = 0;
  std::vector<std::uint8_t> values_;
};

// A capture some protocol describes: the frames `role` receives under
// `protocol`, and the file they make.
struct Capture {
  LinkRole role;
  const ProtocolDescription* protocol;
  CaptureRow row;
};

// Every capture described, in registry order, each protocol's controller
// first.
std::vector<Capture> Captures() {
  std::vector<Capture> captures;
  for (const ProtocolDescription* protocol : Protocols()) {
    for (const LinkRole role : {LinkRole::Controller, LinkRole::Display}) {
      const CaptureRow row = CaptureRowFor(*protocol, role);
      if (row.frameCount > 0) captures.push_back({role, protocol, row});
    }
  }
  return captures;
}

bool StartsWith(const Capture& capture, std::uint8_t firstByte) {
  const FrameShape& shape = capture.protocol->Received(capture.role);
  return shape.startCount > 0 && shape.start[0] == firstByte;
}

// Whether the first frame line has a length the capture's frames have.
bool TakesFirstFrame(const Capture& capture, const CaptureFileTraits& traits) {
  const std::size_t length = std::min(traits.firstFrameLength, traits.firstFrame.size());
  return traits.firstFrameLength != 0 &&
         capture.row.FrameLengthAt(std::span<const std::uint8_t>(traits.firstFrame.data(), length)) ==
             traits.firstFrameLength;
}

// Among the captures `fits` takes: the first whose frames have the first
// frame's length and begin with its first byte, else the first with that
// length alone, else the first (nullptr when `fits` takes none).
template <typename Fits>
const Capture* ByFirstFrame(const std::vector<Capture>& captures, const CaptureFileTraits& traits, Fits fits) {
  const Capture* byLength = nullptr;
  const Capture* first = nullptr;
  for (const Capture& capture : captures) {
    if (!fits(capture)) continue;
    if (first == nullptr) first = &capture;
    if (!TakesFirstFrame(capture, traits)) continue;
    if (StartsWith(capture, traits.firstByte)) return &capture;
    if (byLength == nullptr) byLength = &capture;
  }
  return byLength != nullptr ? byLength : first;
}

}  // namespace

std::optional<LinkRole> CaptureRoleFromName(std::string_view fileName) {
  if (fileName.size() < 2) return std::nullopt;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const std::string prefix{lower(fileName[0]), lower(fileName[1])};
  for (const Capture& capture : Captures()) {
    if (prefix == capture.row.namePrefix) return capture.role;
  }
  return std::nullopt;
}

CaptureLayout CaptureLayoutFor(std::optional<LinkRole> nameRole, const CaptureFileTraits& traits) {
  const std::vector<Capture> captures = Captures();
  if (!nameRole && traits.separator) {
    // Only a mask list's own protocol writes the separator.
    const auto withMasks = [](const Capture& capture) { return capture.row.maskList; };
    if (const Capture* listed = ByFirstFrame(captures, traits, withMasks))
      return {listed->role, listed->protocol->kind};
  }
  LinkRole role = nameRole.value_or(LinkRole::Controller);
  if (!nameRole) {
    // A frame no capture has the length of is the controller's.
    const auto sameLength = [&traits](const Capture& capture) { return TakesFirstFrame(capture, traits); };
    if (const Capture* byContent = ByFirstFrame(captures, traits, sameLength)) role = byContent->role;
  }
  const auto ofRole = [role](const Capture& capture) { return capture.role == role; };
  const Capture* capture = ByFirstFrame(captures, traits, ofRole);
  return {role, capture != nullptr ? capture->protocol->kind : ProtocolKind::None};
}

CaptureFileTotals ReadCaptureFile(const std::filesystem::path& path, const CaptureFileSink& sink) {
  const ReadFile file = OpenForReading(path);
  if (file) return ReadCaptureFile(file.get(), Utf8Of(path.filename()), sink);
  CaptureFileTotals failed;
  failed.errors = 1;
  failed.stopped = !sink(CaptureFileError{0, "файл не открывается (" + SystemText(errno) + ")"});
  return failed;
}

// The lines up to the first frame line (or a separator before any) wait,
// a bounded few, until they show the layout; then everything goes through
// the decoder, so the file is read once and may be a pipe. The name may give
// the role, never the protocol.
struct CaptureFileLines::State {
  struct Waiting {
    std::size_t number;
    std::string text;
    bool tooLong;
  };
  State(std::string_view fileName, const CaptureFileSink& itemSink, std::size_t mostErrors)
      : nameRole(CaptureRoleFromName(fileName)), sink(itemSink), maxErrors(mostErrors) {}

  bool Decide() {
    decoder.emplace(CaptureLayoutFor(nameRole, traits), sink, maxErrors);
    for (const Waiting& w : waiting) {
      if (!decoder->Line(w.number, w.text, w.tooLong)) return false;
    }
    waiting.clear();
    return true;
  }

  const std::optional<LinkRole> nameRole;
  const CaptureFileSink& sink;
  const std::size_t maxErrors;
  std::vector<Waiting> waiting;
  CaptureFileTraits traits;
  std::optional<Decoder> decoder;
  bool ended = false;  // Line returned false: nothing more is taken
};

CaptureFileLines::CaptureFileLines(std::string_view fileName, const CaptureFileSink& sink, std::size_t maxErrors)
    : state_(std::make_unique<State>(fileName, sink, maxErrors)) {}

CaptureFileLines::~CaptureFileLines() = default;

bool CaptureFileLines::Line(std::size_t number, std::string_view text, bool tooLong) {
  State& s = *state_;
  if (s.ended) return false;
  if (s.decoder) {
    s.ended = !s.decoder->Line(number, text, tooLong);
    return !s.ended;
  }
  FrameLine frame;
  if (!tooLong && IsSeparator(text)) {
    s.traits.separator = true;
  } else if (!tooLong && !ParseFrameLine(text, frame)) {
    s.traits.firstFrameLength = frame.length;
    s.traits.firstByte = frame.bytes[0];
    s.traits.firstFrame = frame.bytes;
  }
  s.waiting.push_back({number, std::string(text), tooLong});
  const bool shown =
      s.traits.separator || s.traits.firstFrameLength != 0 || s.waiting.size() >= kMostLinesBeforeAFrame;
  if (shown) s.ended = !s.Decide();
  return !s.ended;
}

CaptureFileTotals CaptureFileLines::Finish(std::size_t lines) {
  State& s = *state_;
  if (!s.decoder && !s.Decide()) return s.decoder->Totals();
  if (s.ended) return s.decoder->Totals();
  return s.decoder->Finish(lines);
}

CaptureFileTotals CaptureFileLines::ReadFailed(std::size_t lines, int error) {
  State& s = *state_;
  if (!s.decoder && !s.Decide()) return s.decoder->Totals();
  if (!s.ended) s.decoder->Error(lines + 1, "ошибка чтения (" + SystemText(error) + ")");
  return s.decoder->Totals();
}

CaptureFileTotals CaptureFileLines::GiveUp(std::string reason) {
  State& s = *state_;
  if (!s.decoder && !s.Decide()) return s.decoder->Totals();
  s.decoder->GiveUp(std::move(reason));
  return s.decoder->Totals();
}

CaptureFileTotals ReadCaptureFile(std::FILE* file, std::string_view fileName, const CaptureFileSink& sink) {
  CaptureFileLines lines(fileName, sink);
  // A line cut short by a failed read is not decoded: the error stands in its place.
  BlockLines reader(file, {.most = kMaxCaptureLineLength,
                           .stripCr = true,
                           .mostSkipped = kMaxSkippedLineBytes,
                           .handCutLine = false});
  std::string_view line;
  bool tooLong = false;
  std::size_t number = 0;
  while (reader.Next(line, tooLong)) {
    ++number;
    if (!lines.Line(number, line, tooLong)) return lines.Finish(number);
  }
  if (reader.Error() != 0) return lines.ReadFailed(number, reader.Error());
  if (reader.Endless()) {
    return lines.GiveUp("строка " + std::to_string(number) + " не кончается и через " +
                        std::to_string(kMaxSkippedLineBytes) + " байт: файл дальше не читается");
  }
  return lines.Finish(number);
}

}  // namespace scooter
