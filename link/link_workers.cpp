#include "link/link_workers.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "protocol/frames.h"
#include "link/frame_log.h"  // frame log hook
#include "link/link_state.h"
#include "serial/serial_device.h"

namespace scooter {

namespace {

// How long the sender waits for a line that takes nothing before it drops
// the frame.
constexpr std::chrono::milliseconds kSenderWriteWait{1000};

StopEvent& StopOf(LinkState& link, Worker worker) { return link.StopEventOf(worker); }

// Stores the status that goes with a stored frame: a given value, or the
// continuous readers' count (a value below 1 starts again at 1).
std::int32_t NextStatus(std::int32_t current, std::int32_t status) {
  if (status != kCountOn) return status;
  return current < kLinkStatusFirstFrame ? kLinkStatusFirstFrame : current + 1;
}

}  // namespace

static HuntResult FromRead(ReadResult r) {
  switch (r) {
    case ReadResult::Complete: return HuntResult::Found;
    case ReadResult::TimedOut: return HuntResult::TimedOut;
    case ReadResult::Stopped: return HuntResult::Stopped;
    case ReadResult::Lost: break;
  }
  return HuntResult::Lost;
}

HuntResult HuntFrame(SerialDevice& device, const StopEvent& stop, const FrameShape& shape, std::uint8_t* buffer,
                     const HuntWaits& waits, std::uint64_t* passedOver,
                     std::optional<std::chrono::milliseconds> firstByte) {
  std::uint64_t dropped = 0;  // bytes read that start no frame
  const auto done = [&](HuntResult r, std::size_t cutShort) {
    if (passedOver != nullptr) *passedOver += dropped + cutShort;
    return r;
  };
  // The candidate is buffer[0, got). Bytes stay in it past a candidate that
  // fails only when its length byte tells no frame: those after its first
  // are then looked at again, as the line had just brought them.
  std::size_t got = 0;
  const auto drop = [&](std::size_t n) {
    std::copy(buffer + n, buffer + got, buffer);
    got -= n;
    dropped += n;
  };
  for (;;) {
    // The start bytes, each read alone: a byte that is not the next start
    // byte is dropped with those before it, not tried as a first start byte.
    std::size_t have = 0;
    while (have < shape.startCount) {
      if (have == 0 && got == 0 && stop.IsSet()) return done(HuntResult::Stopped, 0);
      if (got == have) {
        const ReadResult r =
            device.ReadExact(buffer + have, 1, have == 0 ? firstByte.value_or(waits.first) : waits.second, &stop);
        if (r != ReadResult::Complete) return done(FromRead(r), have);
        ++got;
      }
      firstByte.reset();
      if (buffer[have] != shape.start[have]) {
        drop(have + 1);
        have = 0;
        continue;
      }
      ++have;
    }
    if (shape.startCount == 0 && stop.IsSet()) return done(HuntResult::Stopped, 0);
    const auto readTo = [&](std::size_t n) {
      if (got >= n) return HuntResult::Found;
      if (!shape.lengthByte) {
        // ReadExact keeps no count of a part that a time-out cut short: the
        // start bytes at least were read.
        const HuntResult r = FromRead(device.ReadExact(buffer + got, n - got, waits.rest, &stop));
        if (r == HuntResult::Found) got = n;
        return r;
      }
      // A frame that tells its length may be long for its line's rate: the
      // wait is for the line's next bytes, and the rest takes as long as it
      // keeps coming.
      for (;;) {
        std::size_t part = 0;
        const ReadResult r = device.ReadAtLeast(buffer + got, n - got, n - got, part, waits.rest, &stop);
        got += part;
        if (r != ReadResult::TimedOut || part == 0) return FromRead(r);
      }
    };
    std::size_t length = shape.length;
    if (shape.lengthByte) {
      if (const HuntResult r = readTo(std::size_t{shape.lengthByte->byte} + 1); r != HuntResult::Found)
        return done(r, got);
      length = FrameLengthOf(shape, std::span<const std::uint8_t>(buffer, got));
      if (length == kNoFrameLength) {
        // No frame: the hunt goes on from the next byte that may start one.
        std::size_t from = 1;
        while (from < got && shape.startCount > 0 && buffer[from] != shape.start[0]) ++from;
        drop(from);
        continue;
      }
    }
    const HuntResult r = readTo(length);
    return done(r, r == HuntResult::Found ? 0 : got);
  }
}

HuntResult AlignedFrameReader::Hunt(SerialDevice& device, const StopEvent& stop, const HuntWaits& waits,
                                    std::chrono::milliseconds wait,
                                    std::optional<std::chrono::milliseconds> firstByte) {
  const HuntResult r = HuntFrame(device, stop, shape_, buffer_.data(), waits, &skipped_, firstByte);
  begin_ = 0;
  end_ = r == HuntResult::Found
             ? FrameLengthOf(shape_, std::span<const std::uint8_t>(buffer_.data(), LongestFrame(shape_)))
             : 0;
  if (r != HuntResult::Found) return r;
  return Next(device, stop, wait);
}

HuntResult AlignedFrameReader::Next(SerialDevice& device, const StopEvent& stop, std::chrono::milliseconds wait) {
  return Next(device, stop, wait, UINT64_MAX);
}

ReadResult AlignedFrameReader::Fill(SerialDevice& device, const StopEvent& stop, std::chrono::milliseconds wait,
                                    std::size_t n) {
  if (end_ - begin_ >= n) return ReadResult::Complete;
  std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_), buffer_.begin() + static_cast<std::ptrdiff_t>(end_),
            buffer_.begin());
  end_ -= begin_;
  begin_ = 0;
  // A frame that tells its length may be long for its line's rate: the wait
  // is for the line's next bytes, and a frame takes as long as it keeps coming.
  for (;;) {
    std::size_t got = 0;
    const ReadResult r = device.ReadAtLeast(buffer_.data() + end_, n - end_, buffer_.size() - end_, got, wait, &stop);
    end_ += got;
    if (!shape_.lengthByte || r != ReadResult::TimedOut || got == 0) return r;
  }
}

ReadResult AlignedFrameReader::FillCandidate(SerialDevice& device, const StopEvent& stop,
                                             std::chrono::milliseconds wait, Verdict& verdict, std::size_t& length) {
  verdict = Verdict::NoStart;
  if (!shape_.lengthByte) {
    // A fixed length: the whole candidate, then its start and checksum.
    length = shape_.length;
    const ReadResult r = Fill(device, stop, wait, length);
    if (r == ReadResult::Complete) verdict = Judge(length);
    return r;
  }
  // The length travels in the frame: up to its byte first (a stream brings
  // more in the same read), then as much as it tells.
  length = std::size_t{shape_.lengthByte->byte} + 1;
  ReadResult r = Fill(device, stop, wait, length);
  if (r != ReadResult::Complete || !StartsAt(begin_)) return r;
  const std::size_t told = FrameLengthOf(shape_, std::span<const std::uint8_t>(buffer_.data() + begin_, end_ - begin_));
  if (told == kNoFrameLength) {
    verdict = Verdict::NoLength;
    return r;
  }
  length = told;
  r = Fill(device, stop, wait, length);
  if (r == ReadResult::Complete) verdict = Judge(length);
  return r;
}

HuntResult AlignedFrameReader::Next(SerialDevice& device, const StopEvent& stop, std::chrono::milliseconds wait,
                                    std::uint64_t skipLimit) {
  const std::uint64_t skippedBefore = skipped_;
  for (;;) {
    if (skipped_ - skippedBefore >= skipLimit) return HuntResult::TimedOut;
    Verdict verdict = Verdict::NoStart;
    std::size_t length = 0;  // of the candidate, as far as it is known
    ReadResult r = FillCandidate(device, stop, wait, verdict, length);
    currentVerdict_ = shape_.checksum == Checksum::None ? ChecksumVerdict::None : ChecksumVerdict::Ok;
    // A garbled frame is told from a shifted one by what follows it: the
    // next frame's start bytes, right after its length. The last frame
    // before a silence cannot be told, and is passed over.
    if (verdict == Verdict::BadChecksum && failed_ == FailedChecksum::TakeGarbled) {
      r = Fill(device, stop, wait, length + shape_.startCount);
      if (r == ReadResult::Complete && StartsAt(begin_ + length)) verdict = Verdict::Good;
      if (verdict == Verdict::Good) {
        ++garbled_;
        currentVerdict_ = ChecksumVerdict::Bad;
      }
    }
    if (verdict == Verdict::BadChecksum) ++badChecksums_;
    if (verdict == Verdict::Good) {
      std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_), length, current_.begin());
      currentLength_ = length;
      begin_ += length;
      return HuntResult::Found;
    }
    if (r == ReadResult::TimedOut && shape_.lengthByte && end_ - begin_ > shape_.length) {
      // A stray start whose length byte told more than came before a silence
      // may stand before whole frames that did come: those bytes are looked
      // at again, without waiting more, before the silence is told.
      Slide(end_ - begin_);
      wait = std::chrono::milliseconds{0};
      continue;
    }
    if (r != ReadResult::Complete) {
      // What a time-out (or a stop) cut short is dropped.
      skipped_ += end_ - begin_;
      begin_ = end_ = 0;
      return FromRead(r);
    }
    Slide(length);
  }
}

bool AlignedFrameReader::StartsAt(std::size_t at) const {
  const auto start = shape_.start.begin();
  return std::equal(start, start + static_cast<std::ptrdiff_t>(shape_.startCount),
                    buffer_.begin() + static_cast<std::ptrdiff_t>(at));
}

AlignedFrameReader::Verdict AlignedFrameReader::Judge(std::size_t length) const {
  if (!StartsAt(begin_)) return Verdict::NoStart;
  Frame frame{};
  std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_), length, frame.begin());
  return ChecksumHolds(protocol_, direction_, frame, length) ? Verdict::Good : Verdict::BadChecksum;
}

void AlignedFrameReader::Slide(std::size_t extent) {
  std::size_t from = 1;
  for (; from < extent; ++from) {
    const std::size_t at = begin_ + from;
    if (shape_.startCount == 0 || buffer_[at] != shape_.start[0]) continue;
    // Start bytes not read yet may still come.
    std::size_t k = 1;
    while (k < shape_.startCount && at + k < end_ && buffer_[at + k] == shape_.start[k]) ++k;
    if (k == shape_.startCount || at + k == end_) break;
  }
  begin_ += from;
  skipped_ += from;
}

void CountReceivedFrame(LinkState& link, std::int32_t status) {
  // The running reader is the one writer of both (the window's thread
  // stores LinkStatus only while no reader runs, and joins one first): a
  // plain load and store each, no locked read-modify-write, and no order
  // to keep, since nothing else is published through them.
  link.LinkStatus.store(NextStatus(link.LinkStatus.load(std::memory_order_relaxed), status),
                        std::memory_order_relaxed);
  link.FramesReceived.store(link.FramesReceived.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void NotifyShowRx(LinkState& link, std::uint32_t session, Worker reader, const FrameLogEntry& record) {
  LinkEvent event;
  event.kind = LinkEvent::Kind::ShowRx;
  event.session = session;
  event.reader = reader;
  event.record = record;
  event.linkStatus = link.LinkStatus.load();
  link.Notify(event);
}

FrameLogEntry TakeReceivedFrame(LinkState& link, LinkRole role, const ProtocolDescription& description,
                                const std::uint8_t* bytes, std::size_t length, std::optional<ChecksumVerdict> known) {
  FrameLog* log = link.FrameLogSink.load();
  const std::int64_t now =
      log != nullptr ? log->NowMs()
                     : std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  FrameLogEntry record = MakeFrameLogEntry(now, FrameDirection::Rx, role, description, bytes, length, known);
  if (log != nullptr) log->Push(record);  // frame log hook
  return record;
}

void NotifyReaderTimedOut(LinkState& link, std::uint32_t session) {
  LinkEvent event;
  event.kind = LinkEvent::Kind::ReaderTimedOut;
  event.session = session;
  event.linkStatus = link.LinkStatus.load();
  link.Notify(event);
}

void NotifyDeviceLost(LinkState& link, std::uint32_t session, const char* where) {
  LinkEvent event;
  event.kind = LinkEvent::Kind::DeviceLost;
  event.session = session;
  event.linkStatus = link.LinkStatus.load();
  event.detail = where;
  link.Notify(event);
}

namespace {

// Whether a reader's first frame came. When not, the reader ends: on a
// time-out LinkStatus becomes 0 and the window is told; a loss is reported.
bool FirstFrameArrived(const WorkerContext& ctx, HuntResult result) {
  switch (result) {
    case HuntResult::Found: return true;
    case HuntResult::Stopped: return false;
    case HuntResult::TimedOut:
      ctx.link.LinkStatus.store(kLinkStatusNoFirstFrame);
      NotifyReaderTimedOut(ctx.link, ctx.session);
      return false;
    case HuntResult::Lost: NotifyDeviceLost(ctx.link, ctx.session, "read"); return false;
  }
  return false;
}

}  // namespace

void SenderThread(const WorkerContext& ctx) {
  LinkState& link = ctx.link;
  if (!ctx.portConnected.load()) return;
  const ProtocolKind protocol = link.ActiveProtocol.load();
  const ProtocolDescription* description = FindProtocol(protocol);
  if (description == nullptr || !description->framesSent) return;
  const LinkProfile profile = ProfileFor(ctx.role, *description);
  StopEvent& stop = StopOf(link, Worker::Sender);
  std::size_t k = 0;
  std::uint32_t dropped = 0;  // frames the line did not take
  std::size_t length = profile.sentLength;
  Frame shown{};  // TxFrame as of the last frame prepared
  Frame wire{};   // the bytes as they go on the line (masked, checksummed)
  if (stop.IsSet()) return;
  for (;;) {
    // Without the lock the previous frame goes out again.
    link.WithTx([&] {
      length = PrepareNextFrame(ctx.role, protocol, link.TxFrame, wire, link.GearCode);
      shown = link.TxFrame;
    });
    // A line that takes nothing for a second drops this frame, which is then
    // not announced as sent; the next one tries again.
    bool written = false;
    switch (ctx.device.Write(wire.data(), length, kSenderWriteWait, &stop)) {
      case SerialDevice::WriteResult::Done:
        written = true;
        RecordFrame(link.FrameLogSink.load(), FrameDirection::Tx, ctx.role, protocol, wire.data(),
                    length);  // frame log hook
        break;
      case SerialDevice::WriteResult::TimedOut: ++dropped; break;
      case SerialDevice::WriteResult::Stopped: return;
      case SerialDevice::WriteResult::Lost: NotifyDeviceLost(link, ctx.session, "write"); return;
    }
    if (written && ++k >= profile.txNotifyEvery) {
      k = 0;
      LinkEvent event;
      event.kind = LinkEvent::Kind::ShowTx;
      event.session = ctx.session;
      event.tx = shown;
      event.linkStatus = link.LinkStatus.load();
      event.dropped = dropped;
      link.Notify(event);
    }
    ctx.device.Flush();
    // The pause ends early when the sender is stopped.
    if (stop.WaitFor(profile.txPause)) return;
  }
}

void SingleReadThread(const WorkerContext& ctx) {
  LinkState& link = ctx.link;
  if (!ctx.portConnected.load()) return;
  const ProtocolKind protocol = link.ActiveProtocol.load();
  const ProtocolDescription* description = FindProtocol(protocol);
  if (description == nullptr) return;
  const LinkProfile profile = ProfileFor(ctx.role, *description);
  const FrameShape& shape = profile.received;
  Frame scratch{};  // the frame as it is read
  StopEvent& stop = StopOf(link, Worker::SingleRead);

  std::uint64_t noise = 0;
  const HuntResult found = HuntFrame(ctx.device, stop, shape, scratch.data(), profile.singleRead, &noise);
  RecordNoise(link.FrameLogSink.load(), ctx.role, protocol, noise, 0);  // frame log hook
  if (!FirstFrameArrived(ctx, found)) return;
  const FrameLogEntry record =
      TakeReceivedFrame(link, ctx.role, *description, scratch.data(), FrameLengthOf(shape, scratch), std::nullopt);
  CountReceivedFrame(link, kLinkStatusFirstFrame);
  NotifyShowRx(link, ctx.session, Worker::SingleRead, record);
}

namespace {

// A frame a continuous reader took: logged, counted on, and every
// rxNotifyEvery-th one announced to the window (`k` counts since the last).
void TakeContinuousFrame(const WorkerContext& ctx, const ProtocolDescription& description, const LinkProfile& profile,
                         const Frame& frame, std::size_t length, std::size_t& k, std::optional<ChecksumVerdict> known) {
  const FrameLogEntry record = TakeReceivedFrame(ctx.link, ctx.role, description, frame.data(), length, known);
  CountReceivedFrame(ctx.link, kCountOn);
  if (++k >= profile.rxNotifyEvery) {
    k = 0;
    NotifyShowRx(ctx.link, ctx.session, Worker::ContinuousRead, record);
  }
}

// The controller hunts its first frame and then takes whole frames back to
// back, each checked, so that a stray byte costs only the frames it touched;
// a frame garbled in its place is taken all the same, its checksum verdict
// bad. It ends when the display falls silent, unless the owner asked it to
// read through silence: then each silence is told once and it hunts again.
void ControllerContinuousRead(const WorkerContext& ctx, const ProtocolDescription& description, StopEvent& stop) {
  LinkState& link = ctx.link;
  const ProtocolKind protocol = description.kind;
  const LinkProfile profile = ProfileFor(ctx.role, description);
  const bool throughSilence = link.ReadThroughSilence.load();
  AlignedFrameReader reader(description, ctx.role, FailedChecksum::TakeGarbled);
  NoiseTeller noise;  // frame log hook
  bool hunting = true;  // at the start and after a silence
  bool silent = false;  // a silence already told
  bool anyFrame = false;
  std::size_t k = 0;
  while (!stop.IsSet()) {
    const HuntResult r =
        hunting ? reader.Hunt(ctx.device, stop, profile.continuousHunt, profile.continuousFrame,
                              silent ? std::optional(kSilentLineWait) : std::nullopt)
                : reader.Next(ctx.device, stop, profile.continuousFrame);
    noise.Tell(link.FrameLogSink.load(), ctx.role, protocol, reader);  // frame log hook
    switch (r) {
      case HuntResult::Found: break;
      case HuntResult::Stopped: return;
      case HuntResult::Lost: NotifyDeviceLost(link, ctx.session, "read"); return;
      case HuntResult::TimedOut:
        hunting = true;
        if (silent) continue;
        link.LinkStatus.store(anyFrame ? kLinkStatusSilentAfterFrames : kLinkStatusNoFirstFrame);
        NotifyReaderTimedOut(link, ctx.session);
        if (!throughSilence) return;
        silent = true;
        continue;
    }
    if (hunting) {
      // The first frame of a run of frames is announced at once.
      hunting = false;
      silent = false;
      anyFrame = true;
      k = 0;
      const FrameLogEntry record = TakeReceivedFrame(link, ctx.role, description, reader.Current().data(),
                                                     reader.CurrentLength(), reader.CurrentVerdict());
      CountReceivedFrame(link, kLinkStatusFirstFrame);
      NotifyShowRx(link, ctx.session, Worker::ContinuousRead, record);
      continue;
    }
    TakeContinuousFrame(ctx, description, profile, reader.Current(), reader.CurrentLength(), k, reader.CurrentVerdict());
  }
}

// The display hunts afresh for every frame and keeps going through silence.
void DisplayContinuousRead(const WorkerContext& ctx, const ProtocolDescription& description, StopEvent& stop) {
  LinkState& link = ctx.link;
  const ProtocolKind protocol = description.kind;
  const LinkProfile profile = ProfileFor(ctx.role, description);
  const FrameShape& shape = profile.received;
  Frame scratch{};  // the frame as it is read
  std::size_t k = 0;
  bool silent = false;  // a silence already told
  while (!stop.IsSet()) {
    std::uint64_t noise = 0;
    const HuntResult r = HuntFrame(ctx.device, stop, shape, scratch.data(), profile.continuousHunt, &noise,
                                   silent ? std::optional(kSilentLineWait) : std::nullopt);
    RecordNoise(link.FrameLogSink.load(), ctx.role, protocol, noise, 0);  // frame log hook
    switch (r) {
      case HuntResult::Found: break;
      case HuntResult::Stopped: return;
      case HuntResult::TimedOut:
        // The window hears of a silence once, when it begins.
        if (link.LinkStatus.exchange(kLinkStatusNoFirstFrame) != kLinkStatusNoFirstFrame)
          NotifyReaderTimedOut(link, ctx.session);
        silent = true;
        continue;
      case HuntResult::Lost: NotifyDeviceLost(link, ctx.session, "read"); return;
    }
    silent = false;
    TakeContinuousFrame(ctx, description, profile, scratch, FrameLengthOf(shape, scratch), k, std::nullopt);
  }
}

}  // namespace

void ContinuousReadThread(const WorkerContext& ctx) {
  LinkState& link = ctx.link;
  if (!ctx.portConnected.load()) return;
  // The test mode only reads once.
  const ProtocolDescription* description = FindProtocol(link.ActiveProtocol.load());
  if (description == nullptr || !description->framesSent) return;
  StopEvent& stop = StopOf(link, Worker::ContinuousRead);
  if (ctx.role == LinkRole::Controller)
    ControllerContinuousRead(ctx, *description, stop);
  else
    DisplayContinuousRead(ctx, *description, stop);
}

}  // namespace scooter
