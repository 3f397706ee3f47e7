/*
 * Records a fixed run of consecutive frames from the serial line into memory, then formats them as
 * one text file. The row chosen from role and protocol drives the work: its start bytes align the
 * hunt for the first frame, its length and count size the buffer and the reads, its prefix names
 * the file. The live view gets the first frame and, after a successful save, the last; in between
 * only the link status moves.
 */
#include "serial/capture.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "protocol/hex_text.h"
#include "serial/link_state.h"
#include "serial/link_workers.h"
#include "serial/serial_device.h"

namespace scooter {

using namespace std::chrono_literals;

namespace {

// "--Доп-------------------" in Windows-1251, the code page the file format
// has always used for this line.
constexpr char kSeparatorCp1251[] = "--\xC4\xEE\xEF-------------------\r\n";

// Uses localtime_r, which fills the caller's struct, because plain localtime shares one static
// buffer between threads and this runs on the capture thread.
std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

// Writes the whole file or reports why not; a short write or a failed close
// is a failure too.
bool WriteFile(const std::filesystem::path& path, const std::string& bytes, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    error = path.string() + ": " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Saved before fclose, which may overwrite errno; the message then names the cause of the short
  // write. The file is closed in either case, so the handle is not leaked.
  const int writeErrno = errno;
  const bool closed = std::fclose(file) == 0;
  if (written && closed) return true;
  error = path.string() + ": " + std::strerror(written ? errno : writeErrno);
  return false;
}

void NotifyCaptureEnded(const WorkerContext& ctx, std::string file, std::string detail) {
  LinkState& link = ctx.link;
  LinkEvent event;
  event.kind = LinkEvent::Kind::CaptureEnded;
  event.session = ctx.session;
  event.run = ctx.run;
  event.linkStatus = link.LinkStatus.load();
  event.file = std::move(file);
  event.detail = std::move(detail);
  link.Notify(event);
}

// The frame goes where the window shows it from: the controller's RxFrame,
// the display's raw copy (and, for QS-S4, its RxFrame too).
void Publish(LinkState& link, LinkRole role, ProtocolKind protocol, const std::uint8_t* frame,
             std::size_t length, std::int32_t status) {
  // Frame and status change under one lock, so a reader holding RxLock sees neither a half-copied
  // frame nor a status belonging to another one.
  WithLock(link.RxLock, [&] {
    if (role == LinkRole::Controller || protocol == ProtocolKind::QsS4)
      std::copy_n(frame, length, link.RxFrame.begin());
    if (role == LinkRole::Display) std::copy_n(frame, length, link.RxRawFrame.begin());
    link.LinkStatus.store(status);
  });
}

}  // namespace

// The number after the start bytes says how many of them are hunted: for the display's Halten row
// only 0x36 must match, and the 0x00 is filler. No row means no capture for that pair.
std::optional<CaptureRow> CaptureRowFor(LinkRole role, ProtocolKind protocol) {
  if (role == LinkRole::Controller) {
    if (protocol == ProtocolKind::Halten) return CaptureRow{{0x01, 0x03}, 2, 15, 300, "bk", false};
    if (protocol == ProtocolKind::QsS4) return CaptureRow{{0x01, 0x14}, 2, 20, 600, "bk", false};
    return std::nullopt;
  }
  if (protocol == ProtocolKind::Halten) return CaptureRow{{0x36, 0x00}, 1, 15, 600, "km", true};
  // The display records QS-S4 responses too, in the same layout, without masks.
  if (protocol == ProtocolKind::QsS4) return CaptureRow{{0x02, 0x0E}, 2, 14, 600, "km", false};
  return std::nullopt;
}

// Month, day, hour and minute, two digits each; tm_mon counts from 0, hence the + 1. A "bk" row on
// 7 March at 09:05 gives bk03070905.txt.
std::string CaptureFileName(const CaptureRow& row, const std::tm& when) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%02u%02u%02u%02u.txt", row.namePrefix,
                static_cast<unsigned>(when.tm_mon + 1), static_cast<unsigned>(when.tm_mday),
                static_cast<unsigned>(when.tm_hour), static_cast<unsigned>(when.tm_min));
  return name;
}

std::string FormatCaptureFile(const CaptureRow& row, std::span<const std::uint8_t> frames,
                              const std::tm& when) {
  std::string out;
  // Whole frames only: the division drops a partial frame at the end.
  const std::size_t count = frames.size() / row.frameLength;
  out.reserve(32 + count * (row.frameLength * 3 + 8) + count * 3 + 64);
  char line[64];
  std::snprintf(line, sizeof line, "%u.%u.%u %u:%u\r\n", static_cast<unsigned>(when.tm_mday),
                static_cast<unsigned>(when.tm_mon + 1), static_cast<unsigned>(when.tm_year + 1900),
                static_cast<unsigned>(when.tm_hour), static_cast<unsigned>(when.tm_min));
  out += line;
  for (std::size_t i = 0; i < count; ++i) {
    out += FormatHex(frames.subspan(i * row.frameLength, row.frameLength));
    std::snprintf(line, sizeof line, ";%i\r\n", static_cast<int>(i));
    out += line;
  }
  if (!row.maskList) return out;
  out += kSeparatorCp1251;
  // The mask list begins at the first frame whose byte 1 is 0x00 and holds byte 13 of each frame
  // from there on, 16 to a line. If that is frame 3 of 600, 597 values make 37 full lines and one
  // of 5. With no such frame, first reaches count and nothing follows the separator.
  std::size_t first = 0;
  while (first < count && frames[first * row.frameLength + 1] != 0x00) ++first;
  std::size_t inLine = 0;
  for (std::size_t i = first; i < count; ++i) {
    std::snprintf(line, sizeof line, "%.2X,", frames[i * row.frameLength + 13]);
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
  std::string reason;
  std::string file;
  // The steps sit in a lambda so that every early return still reaches the notification below it.
  // A missing port or row leaves both strings empty.
  [&] {
    if (!ctx.portConnected.load()) return;
    const ProtocolKind protocol = link.ActiveProtocol.load();
    const auto row = CaptureRowFor(ctx.role, protocol);
    if (!row) return;
    StopEvent& stop = link.StopEventOf(Worker::Capture);
    // Holds the whole capture, since nothing goes to disk until the last frame is in; a stop,
    // time-out or lost device discards what was read.
    std::vector<std::uint8_t> buffer(row->frameLength * row->frameCount);
    const FrameShape shape{{row->start[0], row->start[1]}, row->startCount, row->frameLength, 1};

    switch (HuntFrame(ctx.device, stop, shape, buffer.data(), 250ms, 200ms, 200ms)) {
      case HuntResult::Frame: break;
      case HuntResult::Stopped: reason = "stopped"; return;
      case HuntResult::TimedOut: link.LinkStatus.store(0); reason = "time-out"; return;
      case HuntResult::Lost: NotifyDeviceLost(link, ctx.session, "read"); reason = "lost"; return;
    }
    Publish(link, ctx.role, protocol, buffer.data(), row->frameLength, 1);
    NotifyShowRx(link, ctx.session);

    for (std::size_t i = 1; i < row->frameCount; ++i) {
      std::uint8_t* at = buffer.data() + i * row->frameLength;
      // Relies on the hunt having aligned the stream: each read takes the next frameLength bytes,
      // straight into that frame's slot.
      switch (ctx.device.ReadExact(at, row->frameLength, 500ms, &stop)) {
        case ReadResult::Complete: break;
        case ReadResult::Stopped: reason = "stopped"; return;
        case ReadResult::TimedOut: link.LinkStatus.store(5); reason = "time-out"; return;
        case ReadResult::Lost: NotifyDeviceLost(link, ctx.session, "read"); reason = "lost"; return;
      }
      link.LinkStatus.store(static_cast<std::int32_t>(i));
    }

    // Taken once, so the file's first line and its name carry the same minute.
    const std::tm when = settings.clock ? settings.clock() : LocalNow();
    const std::string bytes = FormatCaptureFile(*row, buffer, when);
    const std::string name = CaptureFileName(*row, when);
    const auto path = settings.directory / name;
    if (WriteFile(path, bytes, reason)) {
      file = path.string();
      Publish(link, ctx.role, protocol, buffer.data() + (row->frameCount - 1) * row->frameLength,
              row->frameLength, 300);
      NotifyShowRx(link, ctx.session);
      return;
    }
    // The frames are not thrown away: they go to the temporary directory, and
    // the window is told both why and where.
    std::error_code ec;
    // The error_code overload reports failure in ec instead of throwing out of the thread; ec is
    // tested before the path is used.
    const auto fallback = std::filesystem::temp_directory_path(ec) / name;
    std::string fallbackError;
    // file stays empty here, so the event carries the fallback path only within the reason, after
    // the original error. If this write fails too, the reason keeps the first error alone.
    if (!ec && WriteFile(fallback, bytes, fallbackError)) reason += "; saved as " + fallback.string();
  }();
  NotifyCaptureEnded(ctx, std::move(file), std::move(reason));
}

}  // namespace scooter
