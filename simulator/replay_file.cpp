#include "simulator/replay_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>
#include <variant>

#include <nlohmann/json.hpp>

#include "link/block_lines.h"
#include "link/capture_file.h"
#include "protocol/protocol_description.h"
#include "simulator/frame_line_reader.h"

namespace scooter {
namespace {

using std::chrono::milliseconds;

// Far above a frame line (a 255-byte frame with 32 fields takes a few
// kilobytes); a longer line is no frame line.
constexpr std::size_t kMaxLogLine = 64 * 1024;

std::string RoleName(LinkRole role) { return role == LinkRole::Controller ? "zentor2" : "ostrel"; }
std::string DirectionName(Direction d) { return d == Direction::Request ? "requests" : "responses"; }

// The protocol whose frame lines say `name`, among those the program speaks.
const ProtocolDescription* ProtocolOfLog(LinkRole role, std::string_view name) {
  for (const ProtocolDescription* d : ComboProtocols(role)) {
    if (d->logName == name) return d;
  }
  return nullptr;
}

// A frame of the shape: its length (the fixed one, or the one its length
// byte tells) and its start bytes.
bool FitsShape(const FrameShape& shape, const Frame& bytes, std::size_t length) {
  if (shape.length == 0 || length != FrameLengthOf(shape, std::span<const std::uint8_t>(bytes.data(), length)))
    return false;
  return std::equal(shape.start.begin(), shape.start.begin() + static_cast<std::ptrdiff_t>(shape.startCount),
                    bytes.begin());
}

// Which frame these bytes are under `protocol`, by their shape; nullopt when
// they fit both or neither.
std::optional<Direction> DirectionOfBytes(const ProtocolDescription& protocol, const Frame& bytes,
                                          std::size_t length) {
  const bool request = FitsShape(protocol.request, bytes, length);
  const bool response = FitsShape(protocol.response, bytes, length);
  if (request == response) return std::nullopt;
  return request ? Direction::Request : Direction::Response;
}

// "01 03 0A" into bytes; false on anything else.
bool ParseHexBytes(std::string_view text, Frame& bytes, std::size_t& length) {
  length = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && text[end] != ' ') ++end;
    const std::string_view token = text.substr(at, end - at);
    // A token is one or two digits: "1" reads as 01, while "0103" is refused. The length test
    // comes before the store below, so a long text cannot run past the frame.
    if (token.size() > 2 || length >= bytes.size()) return false;
    unsigned value = 0;
    for (const char c : token) {
      if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
      // For "3A" the value goes from 3 to 3 * 16 + 10 = 58.
      value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) != 0
                                                     ? c - '0'
                                                     : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    bytes[length++] = static_cast<std::uint8_t>(value);
    at = end;
  }
  return length > 0;
}

// What one program sends and whether a frame goes into the plan.
struct Keep {
  LinkRole role;
  bool all;
  Direction sent() const { return ProtocolDescription::SentDirection(role); }
  bool operator()(Direction d) const { return all || d == sent(); }
};

constexpr const char* kNeither = "neither a capture file nor a frame log";
constexpr const char* kNeitherRu = "это не файл записи и не журнал обмена";

void Refuse(ReplayFile& out, std::string reason, std::string reasonRu) {
  out.refusal = std::move(reason);
  out.refusalRu = std::move(reasonRu);
}

// The reason no frame was kept from a file that had frames.
void RefuseNothingToSend(ReplayFile& out, LinkRole role, const Keep& keep, std::size_t frames) {
  // Only a frame log gets here with no frames; ReadCapture refuses that case itself before
  // calling.
  if (frames == 0) return Refuse(out, "no frame in it", "в нём нет кадров");
  Refuse(out,
         "none of its " + std::to_string(frames) + " frames are " + DirectionName(keep.sent()) + ", which " +
             RoleName(role) + " sends (--replay-all sends every frame)",
         std::string("в нём нет ") + (keep.sent() == Direction::Request ? "запросов" : "ответов") +
             ", которые посылает программа");
}

std::string SystemText(int error) { return std::generic_category().message(error); }

// Seconds as a user reads them: whole ones up to a size, else with an exponent.
std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, seconds < 1e12 ? "%.0f" : "%.3g", seconds);
  return text;
}

// The lines of the source, each at most `most` bytes kept; a longer one is
// cut there, flagged, and the rest of it passed over, however long (the file
// is a regular one or a pipe with bounds: it ends).
class SourceLines {
 public:
  SourceLines(ReplaySource& source, ReplayProgress* progress)
      : source_(source),
        progress_(progress),
        lines_([this](char* buffer, std::size_t size) { return Fill(buffer, size); }, {.most = kMaxLogLine}) {
    if (progress_ != nullptr) progress_->size.store(source.Size().value_or(0));
  }

  // False at the end, or when the reading stopped or failed (Status() says
  // which). `line` stays valid until the next call.
  bool Next(std::string_view& line, bool& tooLong, std::size_t most) {
    lines_.SetMost(most);
    if (!lines_.Next(line, tooLong)) return false;
    if (first_) {
      first_ = false;
      // A byte-order mark, as an editor may save UTF-8.
      if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    }
    return true;
  }

  ReplaySource::Status Status() const { return status_; }
  int Error() const { return source_.Error(); }

 private:
  std::ptrdiff_t Fill(char* buffer, std::size_t size) {
    std::size_t got = 0;
    status_ = source_.Read(buffer, size, got);
    if (progress_ != nullptr) {
      progress_->bytes.store(source_.BytesRead());
      const auto now = std::chrono::steady_clock::now();
      if (progress_->tell && now >= nextTell_) {
        nextTell_ = now + progress_->tellEvery;
        progress_->tell();
      }
    }
    if (status_ == ReplaySource::Status::Data) return static_cast<std::ptrdiff_t>(got);
    if (status_ == ReplaySource::Status::Failed) return -(source_.Error() != 0 ? source_.Error() : EIO);
    return 0;
  }

  ReplaySource& source_;
  ReplayProgress* progress_;
  ReplaySource::Status status_ = ReplaySource::Status::Data;
  BlockLines lines_;
  bool first_ = true;
  std::chrono::steady_clock::time_point nextTell_{};
};

// Skipped lines: the first few told with their reasons, all counted.
void Skip(ReplayFile& out, std::size_t number, std::string reason) {
  ++out.skippedLines;
  if (out.skipped.size() < kMaxSkippedTold) out.skipped.push_back({number, std::move(reason)});
}

std::string CutText() {
  return "в файле больше " + std::to_string(kMaxReplayFrames) + " кадров: воспроизводятся первые " +
         std::to_string(kMaxReplayFrames);
}

class LogReader {
 public:
  LogReader(LinkRole role, bool all, ReplayFile& out) : role_(role), keep_{role, all}, out_(out) {}

  // False when the rest of the file is not needed: the plan is full or the
  // file is refused.
  bool Line(std::size_t number, std::string_view text) {
    if (text.find_first_not_of(" \t\r") == std::string_view::npos) return true;
    // A line as the programs write it, read without the JSON library; any
    // other goes to it, and its verdict is the same for a line of both.
    if (const std::optional<FrameLineView> view = ReadFrameLine(text);
        view && !view->protocol.empty() && !view->hex.empty() && !view->t.empty()) {
      ++frames_;
      return Frame(number, Unquoted(view->protocol), Unquoted(view->hex), NumberOf(view->t),
                   view->dir.empty() ? std::string_view() : Unquoted(view->dir));
    }
    const nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
    if (line.is_discarded() || !line.is_object()) return Skip(number, "не объект JSON");
    const auto event = line.find("event");
    if (event == line.end() || !event->is_string()) return Skip(number, "нет \"event\"");
    if (*event != "frame") return true;  // connect, rx, end ...: nothing to send
    ++frames_;
    const auto protocolName = line.find("protocol");
    const auto hex = line.find("hex");
    const auto t = line.find("t");
    const auto dir = line.find("dir");
    if (protocolName == line.end() || !protocolName->is_string()) return Skip(number, "нет \"protocol\"");
    if (hex == line.end() || !hex->is_string()) return Skip(number, "нет \"hex\"");
    if (t == line.end() || !t->is_number() || !std::isfinite(t->get<double>())) return Skip(number, "нет времени \"t\"");
    return Frame(number, protocolName->get_ref<const std::string&>(), hex->get_ref<const std::string&>(),
                 t->get<double>(),
                 dir != line.end() && dir->is_string() ? std::string_view(dir->get_ref<const std::string&>())
                                                       : std::string_view());
  }

  void Finish() {
    if (refused_) return;
    if (!plan_.frames.empty()) {
      out_.plan = std::move(plan_);
    } else {
      RefuseNothingToSend(out_, role_, keep_, frames_);
    }
  }

 private:
  // A frame line with its protocol's name, its hex text, its "t" (a finite
  // number) and its "dir" ("" when it has none that is text).
  bool Frame(std::size_t number, std::string_view protocolName, std::string_view hex, double seconds,
             std::string_view dir) {
    if (seconds < 0) return Skip(number, "время \"t\" меньше нуля");
    const ProtocolDescription* protocol = ProtocolOfLog(role_, protocolName);
    if (protocol == nullptr || !protocol->framesSent)
      return Skip(number, "протокол " + std::string(protocolName) + " не из тех, что " + RoleName(role_) +
                              " посылает");
    ReplayFrame frame;
    std::size_t length = 0;
    if (!ParseHexBytes(hex, frame.bytes, length)) return Skip(number, "в \"hex\" не байты кадра");
    frame.length = static_cast<std::uint8_t>(length);
    std::optional<Direction> direction;
    if (dir == "request") direction = Direction::Request;
    if (dir == "response") direction = Direction::Response;
    const std::optional<Direction> byShape = DirectionOfBytes(*protocol, frame.bytes, length);
    if (!direction) direction = byShape;
    if (!direction || byShape != direction)
      return Skip(number, "не запрос и не ответ " + std::string(protocol->logName));
    if (!keep_(*direction)) return true;
    if (plan_.protocol == ProtocolKind::None) {
      plan_.protocol = protocol->kind;
    } else if (plan_.protocol != protocol->kind) {
      return Skip(number, "кадр " + std::string(protocol->logName) + " среди кадров " +
                              std::string(FindProtocol(plan_.protocol)->logName));
    }
    if (plan_.frames.size() >= kMaxReplayFrames) {
      out_.cut = CutText();
      return false;
    }
    // Each frame after the one before by the difference of their times: a
    // time that goes back sends its frame right after that one.
    milliseconds offset{0};
    if (!plan_.frames.empty()) {
      const double gap = seconds - lastSeconds_;
      if (gap > static_cast<double>(kMaxReplayGap.count())) {
        const std::string bound = std::to_string(kMaxReplayGap.count());
        Refuse(out_,
               "line " + std::to_string(number) + ": its frame comes " + SecondsText(gap) +
                   " s after the one before it, and a replay waits at most " + bound + " s between frames",
               "строка " + std::to_string(number) + ": кадр через " + SecondsText(gap) +
                   " с после предыдущего, а воспроизведение ждёт между кадрами не больше " + bound + " с");
        refused_ = true;
        return false;
      }
      offset = *plan_.frames.back().offset + milliseconds{std::llround(std::max(gap, 0.0) * 1000.0)};
    }
    lastSeconds_ = seconds;
    frame.offset = offset;
    plan_.frames.push_back(frame);
    return true;
  }

  bool Skip(std::size_t number, std::string reason) {
    scooter::Skip(out_, number, std::move(reason));
    return true;
  }

  LinkRole role_;
  Keep keep_;
  ReplayFile& out_;
  ReplayPlan plan_;
  std::size_t frames_ = 0;  // frame lines seen
  double lastSeconds_ = 0;  // the "t" of the last frame kept
  bool refused_ = false;
};

// Read-error and stop endings that both readers share; true when the
// reading went to the file's end.
bool ReadToTheEnd(const SourceLines& lines, ReplayFile& out) {
  if (lines.Status() != ReplaySource::Status::Stopped) return true;
  out.plan.reset();
  out.stopped = true;
  Refuse(out, "the reading was stopped before the file's end", "чтение файла остановлено");
  return false;
}

// `first` is the first line that is not blank, `blank` the blank ones before it.
void ReadFrameLog(SourceLines& lines, std::size_t blank, const std::string& first, bool firstTooLong, LinkRole role,
                  bool all, ReplayFile& out) {
  out.frameLog = true;
  LogReader reader(role, all, out);
  std::string_view line = first;
  bool tooLong = firstTooLong;
  std::size_t number = blank + 1;
  for (;;) {
    if (tooLong) {
      Skip(out, number, "строка длиннее " + std::to_string(kMaxLogLine) + " байт");
    } else if (!reader.Line(number, line)) {
      break;
    }
    if (!lines.Next(line, tooLong, kMaxLogLine)) {
      if (lines.Status() == ReplaySource::Status::Failed)
        Skip(out, number + 1, "ошибка чтения (" + SystemText(lines.Error()) + ")");
      break;
    }
    ++number;
  }
  reader.Finish();
  ReadToTheEnd(lines, out);
}

void ReadCapture(SourceLines& lines, std::size_t blank, const std::string& first, bool firstTooLong, LinkRole role,
                 bool all, ReplayFile& out) {
  const Keep keep{role, all};
  ReplayPlan plan;
  std::size_t frames = 0;
  const ProtocolDescription* protocol = nullptr;
  const CaptureFileSink sink = [&](const CaptureFileItem& item) {
    if (const auto* error = std::get_if<CaptureFileError>(&item)) {
      Skip(out, error->line, error->reason);
    } else if (const auto* frame = std::get_if<CaptureFileFrame>(&item)) {
      ++frames;
      if (protocol == nullptr) protocol = FindProtocol(frame->entry.protocol);
      const Direction direction = IsRequest(frame->entry) ? Direction::Request : Direction::Response;
      // Every frame of a capture is of one direction; one whose own shape
      // is of the other does not go out as one of them.
      if (protocol != nullptr) {
        const std::optional<Direction> byShape = DirectionOfBytes(*protocol, frame->entry.bytes, frame->entry.length);
        if (byShape && *byShape != direction) {
          Skip(out, frame->line, direction == Direction::Request ? "ответ среди запросов" : "запрос среди ответов");
          return true;
        }
      }
      if (!keep(direction)) return true;
      if (plan.frames.size() >= kMaxReplayFrames) {
        out.cut = CutText();
        return false;
      }
      ReplayFrame f;
      f.bytes = frame->entry.bytes;
      f.length = frame->entry.length;
      plan.frames.push_back(f);
    }
    return true;
  };
  // No name: the content tells the layout. Every line is read, however many
  // are bad.
  CaptureFileLines decoder("", sink, 0);
  bool reading = true;
  for (std::size_t number = 1; reading && number <= blank; ++number) reading = decoder.Line(number, "", false);
  std::string_view line = first;
  bool tooLong = firstTooLong || line.size() > kMaxCaptureLineLength;
  if (line.size() > kMaxCaptureLineLength) line = line.substr(0, kMaxCaptureLineLength);
  std::size_t number = blank + 1;
  CaptureFileTotals totals;
  for (;;) {
    if (reading && !decoder.Line(number, line, tooLong)) {
      totals = decoder.Finish(number);
      break;
    }
    if (!lines.Next(line, tooLong, kMaxCaptureLineLength)) {
      totals = lines.Status() == ReplaySource::Status::Failed ? decoder.ReadFailed(number, lines.Error())
                                                                : decoder.Finish(number);
      break;
    }
    ++number;
  }
  if (!ReadToTheEnd(lines, out)) return;
  plan.protocol = totals.layout.protocol;
  if (frames == 0) return Refuse(out, kNeither, kNeitherRu);
  if (protocol == nullptr || ComboIndex(role, protocol->kind) < 0 || !protocol->framesSent) {
    return Refuse(out, "its protocol is not one " + RoleName(role) + " sends",
                  "в нём кадры протокола, которого программа не посылает");
  }
  if (plan.frames.empty()) return RefuseNothingToSend(out, role, keep, frames);
  out.plan = std::move(plan);
}

}  // namespace

ReplayFile ReadReplayFile(const std::filesystem::path& path, LinkRole role, bool all, const ReplayBounds& bounds,
                          ReplayProgress* progress) {
  ReplayFile out;
  std::unique_ptr<ReplaySource> source = ReplaySource::Open(path, bounds, out.refusal, out.refusalRu);
  if (!source) return out;
  SourceLines lines(*source, progress);
  // A frame log's lines are JSON objects; anything else is read as a
  // capture file, whose first line is its date. Blank lines before the
  // first that is not do not tell.
  std::string_view view;
  bool tooLong = false;
  std::size_t blank = 0;
  for (;;) {
    if (!lines.Next(view, tooLong, kMaxLogLine)) {
      if (!ReadToTheEnd(lines, out)) return out;
      if (lines.Status() == ReplaySource::Status::Failed) {
        Refuse(out, SystemText(lines.Error()), "файл не прочитать (" + SystemText(lines.Error()) + ")");
      } else {
        Refuse(out, "the file is empty", "файл пуст");
      }
      return out;
    }
    if (tooLong || view.find_first_not_of(" \t\r") != std::string_view::npos) break;
    ++blank;
  }
  // Kept: the reader's view of it lasts only until the next line.
  const std::string line(view);
  const std::size_t at = line.find_first_not_of(" \t\r");
  if (at != std::string::npos && line[at] == '{') {
    ReadFrameLog(lines, blank, line, tooLong, role, all, out);
  } else {
    ReadCapture(lines, blank, line, tooLong, role, all, out);
  }
  return out;
}

}  // namespace scooter
