#include "link/capture.h"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "protocol/hex_text.h"
#include "link/frame_log.h"  // frame log hook
#include "link/link_state.h"
#include "link/link_workers.h"
#include "serial/serial_device.h"
#include "link/utf8_path.h"
#include "link/whole_file.h"

namespace scooter {

namespace {

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);  // the same thread-safe call, arguments swapped
#else
  localtime_r(&now, &local);
#endif
  return local;
}

using CaptureEnd = LinkEvent::CaptureEnd;

// How a capture ended, told to the window once, whatever the end.
struct Ending {
  CaptureEnd how = CaptureEnd::Stopped;
  std::string reason{};   // why there is no file ("" when written)
  std::string file{};     // the file written
  std::string savedAs{};  // where the frames went instead
};

// LinkStatus is copied into the event here, so the run's final status must be stored before this
// call.
void NotifyCaptureEnded(const WorkerContext& ctx, Ending ending) {
  LinkState& link = ctx.link;
  LinkEvent event;
  event.kind = LinkEvent::Kind::CaptureEnded;
  event.session = ctx.session;
  event.run = ctx.run;
  event.linkStatus = link.LinkStatus.load();
  event.captureEnd = ending.how;
  event.file = std::move(ending.file);
  event.detail = std::move(ending.reason);
  event.savedAs = std::move(ending.savedAs);
  link.Notify(event);
}

// Covers the ends that come before any writing, so file and savedAs stay empty. Stopped takes the
// default branch; Written and NotWritten are built by WriteCapture instead.
Ending EndedBy(CaptureEnd how) {
  switch (how) {
    case CaptureEnd::NoFirstFrame: return {how, "нет первого кадра"};
    case CaptureEnd::DeviceStopped: return {how, "устройство перестало отвечать"};
    case CaptureEnd::Lost: return {how, "связь потеряна"};
    default: return {how, "запись остановлена"};
  }
}

// Writes the capture file; when its directory cannot take it, the frames go
// to a fresh private file in the temporary directory, and the window is told
// both why and where.
Ending WriteCapture(const std::filesystem::path& directory, const std::string& name, const std::string& bytes) {
  const std::filesystem::path path = directory / PathFromUtf8(name);
  const std::optional<int> error = WriteWholeFile(path, bytes);
  if (!error) return {CaptureEnd::Written, "", Utf8Of(path)};
  // The result stays NotWritten, with the first failure's reason, even when the fallback below
  // succeeds; a non-empty savedAs is what tells that the frames were kept.
  Ending ending{CaptureEnd::NotWritten, FileErrorText(*error)};
  std::error_code ec;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(ec);
  int fallbackError = 0;
  // For "bk12152207.txt" the stem is "bk12152207-", to which the unique part and ".txt" are added.
  const std::string stem = Utf8Of(PathFromUtf8(name).stem()) + "-";
  if (ec) return ending;
  if (const auto saved = WriteUniqueFile(temporary, stem, ".txt", bytes, fallbackError))
    ending.savedAs = Utf8Of(*saved);
  return ending;
}

// The frame the window shows while the capture runs: LinkStatus becomes
// `status` and the window is told, the frame in the event.
void Publish(const WorkerContext& ctx, const FrameLogEntry& record, std::int32_t status) {
  ctx.link.LinkStatus.store(status);
  NotifyShowRx(ctx.link, ctx.session, Worker::Capture, record);
}

}  // namespace

// tm_mon counts from 0, hence the + 1: 15 December, 22:07 with the prefix "bk" gives
// "bk12152207.txt".
std::string CaptureFileName(const CaptureRow& row, const std::tm& when) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%02u%02u%02u%02u.txt", row.namePrefix, static_cast<unsigned>(when.tm_mon + 1),
                static_cast<unsigned>(when.tm_mday), static_cast<unsigned>(when.tm_hour),
                static_cast<unsigned>(when.tm_min));
  return name;
}

std::string FormatCaptureFile(const CaptureRow& row, std::span<const std::uint8_t> frames, const std::tm& when) {
  // The frames: of one length, or each as long as its length byte tells.
  std::vector<std::span<const std::uint8_t>> each;
  if (row.frameLength > 0) each.reserve(frames.size() / row.frameLength);
  for (std::size_t at = 0; at < frames.size();) {
    const std::size_t length = row.FrameLengthAt(frames.subspan(at));
    if (length == 0 || length == kNoFrameLength || length > frames.size() - at) break;
    each.push_back(frames.subspan(at, length));
    at += length;
  }
  const std::size_t count = each.size();
  std::string out;
  out.reserve(32 + frames.size() * 3 + count * 8 + count * 3 + 64);
  char line[64];
  std::snprintf(line, sizeof line, "%u.%u.%u %u:%u\r\n", static_cast<unsigned>(when.tm_mday),
                static_cast<unsigned>(when.tm_mon + 1), static_cast<unsigned>(when.tm_year + 1900),
                static_cast<unsigned>(when.tm_hour), static_cast<unsigned>(when.tm_min));
  out += line;
  for (std::size_t i = 0; i < count; ++i) {
    out += FormatHex(each[i]);
    std::snprintf(line, sizeof line, ";%i\r\n", static_cast<int>(i));
    out += line;
  }
  if (!row.maskList) return out;
  out += kMaskListSeparator;
  out += "\r\n";
  std::size_t first = 0;
  while (first < count && each[first][row.counterByte] != 0x00) ++first;
  std::size_t inLine = 0;
  for (std::size_t i = first; i < count; ++i) {
    std::snprintf(line, sizeof line, "%.2X,", each[i][row.maskByte]);
    out += line;
    if (++inLine == 16) {
      out += "\r\n";
      inLine = 0;
    }
  }
  return out;
}

void CaptureThread(const WorkerContext& ctx, const CaptureSettings& settings) {
  LinkState& link = ctx.link;
  const Ending ending = [&]() -> Ending {
    if (!ctx.portConnected.load()) return EndedBy(CaptureEnd::Stopped);
    const ProtocolKind protocol = link.ActiveProtocol.load();
    const ProtocolDescription* description = FindProtocol(protocol);
    if (description == nullptr) return EndedBy(CaptureEnd::Stopped);
    const LinkProfile profile = ProfileFor(ctx.role, *description);
    const CaptureRow& row = profile.capture;
    if (row.frameCount == 0) return EndedBy(CaptureEnd::Stopped);
    StopEvent& stop = link.StopEventOf(Worker::Capture);
    // The frames one after another, each as long as it came.
    std::vector<std::uint8_t> buffer;
    buffer.reserve(row.frameLength * row.frameCount);

    // Every frame is checked as it comes, so the file holds aligned frames
    // only, whatever stray bytes the line carried between them; a frame
    // garbled in its place is recorded as it came.
    AlignedFrameReader reader(*description, ctx.role, FailedChecksum::TakeGarbled);
    NoiseTeller noise;  // frame log hook
    const HuntResult first = reader.Hunt(ctx.device, stop, profile.captureHunt, profile.captureFrame);
    noise.Tell(link.FrameLogSink.load(), ctx.role, protocol, reader);  // frame log hook
    switch (first) {
      case HuntResult::Found: break;
      case HuntResult::Stopped: return EndedBy(CaptureEnd::Stopped);
      case HuntResult::TimedOut:
        link.LinkStatus.store(kLinkStatusNoFirstFrame);
        return EndedBy(CaptureEnd::NoFirstFrame);
      case HuntResult::Lost: NotifyDeviceLost(link, ctx.session, "read"); return EndedBy(CaptureEnd::Lost);
    }
    const auto keep = [&buffer, &reader] {
      const auto frame = reader.Current().begin();
      buffer.insert(buffer.end(), frame, frame + static_cast<std::ptrdiff_t>(reader.CurrentLength()));
    };
    keep();
    // The last frame's record is the one the window shows once the file is written.
    FrameLogEntry last = TakeReceivedFrame(link, ctx.role, *description, reader.Current().data(), reader.CurrentLength(),
                                           reader.CurrentVerdict());
    Publish(ctx, last, kLinkStatusFirstFrame);

    for (std::size_t i = 1; i < row.frameCount; ++i) {
      const HuntResult next = reader.Next(ctx.device, stop, profile.captureFrame);
      noise.Tell(link.FrameLogSink.load(), ctx.role, protocol, reader);  // frame log hook
      switch (next) {
        case HuntResult::Found: break;
        case HuntResult::Stopped: return EndedBy(CaptureEnd::Stopped);
        case HuntResult::TimedOut:
          link.LinkStatus.store(kLinkStatusDeviceStopped);
          return EndedBy(CaptureEnd::DeviceStopped);
        case HuntResult::Lost: NotifyDeviceLost(link, ctx.session, "read"); return EndedBy(CaptureEnd::Lost);
      }
      keep();
      last = TakeReceivedFrame(link, ctx.role, *description, reader.Current().data(), reader.CurrentLength(),
                               reader.CurrentVerdict());
      link.LinkStatus.store(static_cast<std::int32_t>(i));
    }

    const std::tm when = settings.clock ? settings.clock() : LocalNow();
    Ending written = WriteCapture(settings.directory, CaptureFileName(row, when), FormatCaptureFile(row, buffer, when));
    if (written.how == CaptureEnd::Written) {
      Publish(ctx, last, kLinkStatusCaptureWritten);
    }
    return written;
  }();
  NotifyCaptureEnded(ctx, ending);
}

}  // namespace scooter
