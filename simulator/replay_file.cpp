/*
 * Turns a recorded file into a ReplayPlan, or into a refusal worded in English and Russian.
 * ReadReplayFile looks at the first character that is not blank: '{' sends the file to
 * ReadFrameLog, which cuts it into lines for LogReader, and anything else goes to ReadCapture.
 * Both paths filter frames by direction through Keep and note unusable lines in `skipped`. They
 * build the plan apart from the result and move it in only when it holds at least one frame, so a
 * result carries either a plan or a refusal.
 */
#include "simulator/replay_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "link/capture_file.h"
#include "protocol/protocol_description.h"

namespace scooter {
namespace {

using std::chrono::milliseconds;

// Far above a frame line (about 400 bytes); a longer line is no frame line.
constexpr std::size_t kMaxLogLine = 64 * 1024;
// Skipped lines after which a file is taken for something else.
constexpr std::size_t kMaxSkipped = 100;

std::string RoleName(LinkRole role) { return role == LinkRole::Controller ? "zentor2" : "ostrel"; }
std::string DirectionName(Direction d) { return d == Direction::Request ? "requests" : "responses"; }

// The protocol whose frame lines say `name`, among those the program speaks.
const ProtocolDescription* ProtocolOfLog(LinkRole role, std::string_view name) {
  for (const ProtocolDescription* d : ComboProtocols(role)) {
    if (d->logName == name) return d;
  }
  return nullptr;
}

bool FitsShape(const FrameShape& shape, const Frame& bytes, std::size_t length) {
  // A shape of length 0 matches nothing, so a direction without a shape cannot claim a frame.
  if (shape.length == 0 || length != shape.length) return false;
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

// Builds the plan from a frame log, one line at a time. Lines must come in file order, because the
// first frame kept fixes both the protocol and time zero. Finish is called once, after the last
// line, as it moves the plan out. `out` is held by reference and must outlive the reader.
class LogReader {
 public:
  LogReader(LinkRole role, bool all, ReplayFile& out) : role_(role), keep_{role, all}, out_(out) {}

  void Line(std::size_t number, std::string_view text) {
    // The file is opened in binary mode, so a CRLF line still carries its '\r' here.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.find_first_not_of(" \t") == std::string_view::npos) return;
    // The last argument turns exceptions off: a malformed line comes back as a discarded value and
    // is noted as skipped instead of ending the read.
    const nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
    if (line.is_discarded() || !line.is_object()) return Skip(number, "не объект JSON");
    const auto event = line.find("event");
    if (event == line.end() || !event->is_string()) return Skip(number, "нет \"event\"");
    if (*event != "frame") return;  // connect, rx, end ...: nothing to send
    // Counted before the checks below, so Finish can tell a log whose frames are all unusable from
    // a file without frame lines.
    ++frames_;
    const auto protocolName = line.find("protocol");
    const auto hex = line.find("hex");
    const auto t = line.find("t");
    const auto dir = line.find("dir");
    if (protocolName == line.end() || !protocolName->is_string()) return Skip(number, "нет \"protocol\"");
    if (hex == line.end() || !hex->is_string()) return Skip(number, "нет \"hex\"");
    // Up to some thirty years of seconds: a run's clock, not any number.
    if (t == line.end() || !t->is_number() || !std::isfinite(t->get<double>()) || t->get<double>() < 0 ||
        t->get<double>() > 1e9)
      return Skip(number, "нет времени \"t\"");
    const ProtocolDescription* protocol = ProtocolOfLog(role_, protocolName->get<std::string>());
    if (protocol == nullptr || !protocol->framesSent)
      return Skip(number, "протокол " + protocolName->get<std::string>() + " не из тех, что " + RoleName(role_) +
                              " посылает");
    ReplayFrame frame;
    std::size_t length = 0;
    if (!ParseHexBytes(hex->get<std::string>(), frame.bytes, length)) return Skip(number, "в \"hex\" не байты кадра");
    frame.length = static_cast<std::uint8_t>(length);
    std::optional<Direction> direction;
    if (dir != line.end() && *dir == "request") direction = Direction::Request;
    if (dir != line.end() && *dir == "response") direction = Direction::Response;
    const std::optional<Direction> byShape = DirectionOfBytes(*protocol, frame.bytes, length);
    if (!direction) direction = byShape;
    // A "dir" other than "request" or "response" has left the choice to the shape. A stated
    // direction must still agree with it: "request" on bytes shaped like a response is skipped.
    // Bytes that fit both shapes or neither are skipped too, since byShape is then empty.
    if (!direction || byShape != direction)
      return Skip(number, "не запрос и не ответ " + std::string(protocol->logName));
    // Comes before the protocol is fixed, so a frame that is not kept cannot decide the plan's
    // protocol. It is not noted as skipped either.
    if (!keep_(*direction)) return;
    if (plan_.protocol == ProtocolKind::None) {
      plan_.protocol = protocol->kind;
    } else if (plan_.protocol != protocol->kind) {
      return Skip(number, "кадр " + std::string(protocol->logName) + " среди кадров " +
                              std::string(FindProtocol(plan_.protocol)->logName));
    }
    const auto ms = static_cast<std::int64_t>(std::llround(t->get<double>() * 1000.0));
    if (plan_.frames.empty()) firstMs_ = ms;
    // With a first kept frame at t = 12.345 and this one at 12.5, the offset is 12500 - 12345 =
    // 155 ms. A time before the first frame's is clamped to 0, and the frame keeps its place in
    // file order.
    frame.offset = milliseconds{std::max<std::int64_t>(ms - firstMs_, 0)};
    plan_.frames.push_back(frame);
  }

  void LineTooLong(std::size_t number) { Skip(number, "строка длиннее " + std::to_string(kMaxLogLine) + " байт"); }

  bool GaveUp() const { return out_.skipped.size() >= kMaxSkipped; }

  void Finish() {
    // Frames gathered before the reader gave up still make a plan. Only a file that reached the
    // skip limit without one frame line is called the wrong kind of file.
    if (!plan_.frames.empty()) {
      out_.plan = std::move(plan_);
    } else if (GaveUp() && frames_ == 0) {
      Refuse(out_, kNeither, kNeitherRu);
    } else {
      RefuseNothingToSend(out_, role_, keep_, frames_);
    }
  }

 private:
  void Skip(std::size_t number, std::string reason) { out_.skipped.push_back({number, std::move(reason)}); }

  LinkRole role_;
  Keep keep_;
  ReplayFile& out_;
  ReplayPlan plan_;
  std::size_t frames_ = 0;  // frame lines seen
  std::int64_t firstMs_ = 0;
};

void ReadFrameLog(std::ifstream& in, LinkRole role, bool all, ReplayFile& out) {
  out.frameLog = true;
  LogReader reader(role, all, out);
  std::string line;
  std::size_t number = 0;
  while (!reader.GaveUp()) {
    line.clear();
    ++number;
    bool ended = false, tooLong = false;
    // Read by character so that at most kMaxLogLine bytes of a line are stored. The rest of an
    // overlong line is consumed and dropped, which keeps the next line's start and number right.
    for (int c; (c = in.get()) != EOF;) {
      if (c == '\n') {
        ended = true;
        break;
      }
      if (line.size() < kMaxLogLine) {
        line.push_back(static_cast<char>(c));
      } else {
        tooLong = true;
      }
    }
    // Nothing after the final newline is no line. A last line without a newline is still handled,
    // and the loop ends after it.
    if (!ended && line.empty()) break;
    if (tooLong) {
      reader.LineTooLong(number);
    } else {
      reader.Line(number, line);
    }
    if (!ended) break;
  }
  reader.Finish();
}

void ReadCapture(const std::filesystem::path& path, LinkRole role, bool all, ReplayFile& out) {
  const Keep keep{role, all};
  ReplayPlan plan;
  std::size_t frames = 0;
  const CaptureFileTotals totals = ReadCaptureFile(path, [&](const CaptureFileItem& item) {
    if (const auto* error = std::get_if<CaptureFileError>(&item)) {
      out.skipped.push_back({error->line, error->reason});
    } else if (const auto* frame = std::get_if<CaptureFileFrame>(&item)) {
      ++frames;
      const Direction direction = IsRequest(frame->entry) ? Direction::Request : Direction::Response;
      if (!keep(direction)) return true;
      ReplayFrame f;
      f.bytes = frame->entry.bytes;
      f.length = frame->entry.length;
      plan.frames.push_back(f);
    }
    return true;
  });
  // The protocol is known only from the totals, so it can be checked only after the frames have
  // been collected.
  plan.protocol = totals.layout.protocol;
  const ProtocolDescription* protocol = FindProtocol(plan.protocol);
  // Tested before the protocol, so a file in which no frame was recognised is reported as the
  // wrong kind of file, not as having an unsuitable protocol.
  if (frames == 0) {
    Refuse(out, kNeither, kNeitherRu);
    return;
  }
  if (protocol == nullptr || ComboIndex(role, protocol->kind) < 0 || !protocol->framesSent) {
    Refuse(out, "its protocol is not one " + RoleName(role) + " sends", "в нём кадры протокола, которого программа не посылает");
    return;
  }
  if (plan.frames.empty()) {
    RefuseNothingToSend(out, role, keep, frames);
    return;
  }
  out.plan = std::move(plan);
}

}  // namespace

ReplayFile ReadReplayFile(const std::filesystem::path& path, LinkRole role, bool all) {
  ReplayFile out;
  std::error_code ec;
  // On some systems a directory opens like a file and fails only when read, hence the separate
  // test. An error from the test itself counts as "no directory", and the open below then reports
  // the problem.
  if (std::filesystem::is_directory(path, ec)) {
    Refuse(out, "it is a directory", "это папка");
    return out;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Refuse(out, std::strerror(errno), "файл не открыть (" + std::string(std::strerror(errno)) + ")");
    return out;
  }
  // A frame log's lines are JSON objects; anything else is read as a
  // capture file, whose first line is its date.
  int c = in.peek();
  while (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
    in.get();
    c = in.peek();
  }
  if (c == EOF) {
    Refuse(out, "the file is empty", "файл пуст");
    return out;
  }
  if (c == '{') {
    in.seekg(0);
    ReadFrameLog(in, role, all, out);
    return out;
  }
  in.close();
  ReadCapture(path, role, all, out);
  return out;
}

}  // namespace scooter
