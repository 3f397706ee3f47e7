#include "link/replay.h"

#include <algorithm>

#include "link/frame_log.h"
#include "link/link_profile.h"
#include "link/link_state.h"
#include "link/link_workers.h"
#include "serial/serial_device.h"

namespace scooter {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a write may wait for a line that takes nothing (the sender's).
constexpr milliseconds kReplayWriteWait{1000};

}  // namespace

milliseconds SenderPeriod(LinkRole role, ProtocolKind protocol, std::size_t length) {
  const ProtocolDescription* description = FindProtocol(protocol);
  if (description == nullptr) return milliseconds{0};
  const RoleTiming& timing = description->Timing(role);
  const std::int32_t baud = description->commandBaud > 0 ? description->commandBaud : description->openBaud;
  const auto wire = baud > 0 ? static_cast<std::int64_t>((length * 10 * 1000 + static_cast<std::size_t>(baud) - 1) /
                                                         static_cast<std::size_t>(baud))
                             : 0;
  return timing.txPause + milliseconds{wire};
}

void ReplayThread(const WorkerContext& ctx, std::shared_ptr<const ReplayPlan> plan) {
  LinkState& link = ctx.link;
  if (!ctx.portConnected.load() || !plan || plan->frames.empty()) return;
  const ProtocolDescription* description = FindProtocol(plan->protocol);
  const LinkProfile profile = description != nullptr ? ProfileFor(ctx.role, *description) : LinkProfile{};
  const std::size_t notifyEvery = std::max<std::size_t>(profile.txNotifyEvery, 1);
  StopEvent& stop = link.StopEventOf(Worker::Sender);
  std::size_t k = 0;
  std::uint32_t dropped = 0;
  Clock::time_point passStart = Clock::now();
  for (;;) {
    Clock::time_point due = passStart;
    milliseconds last{0};  // the offset of the frame before, within the pass
    bool first = true;
    for (const ReplayFrame& frame : plan->frames) {
      milliseconds at = last;
      if (frame.offset) {
        at = *frame.offset;
      } else if (!first) {
        at = last + SenderPeriod(ctx.role, plan->protocol, frame.length);
      }
      // A frame placed before the one ahead of it (times that went back)
      // goes right after it.
      last = std::max(last, at);
      due = passStart + last;
      // To the frame's own time, not rounded up to the next millisecond.
      if (due > Clock::now() && stop.WaitUntil(due)) return;
      if (stop.IsSet()) return;
      const Clock::time_point writing = Clock::now();
      switch (ctx.device.Write(frame.bytes.data(), frame.length, kReplayWriteWait, &stop)) {
        case SerialDevice::WriteResult::Done: break;
        case SerialDevice::WriteResult::TimedOut: ++dropped; continue;
        case SerialDevice::WriteResult::Stopped: return;
        case SerialDevice::WriteResult::Lost: NotifyDeviceLost(link, ctx.session, "write"); return;
      }
      // The pass's times count from its first frame as it went out: a first
      // frame held up (a busy start) does not bunch up the ones after it.
      if (first) passStart = std::max(passStart, writing - last);
      first = false;
      RecordFrame(link.FrameLogSink.load(), FrameDirection::Tx, ctx.role, plan->protocol, frame.bytes.data(),
                  frame.length);  // frame log hook
      if (++k >= notifyEvery) {
        k = 0;
        LinkEvent event;
        event.kind = LinkEvent::Kind::ShowTx;
        event.session = ctx.session;
        event.tx = frame.bytes;
        event.linkStatus = link.LinkStatus.load();
        event.dropped = dropped;
        link.Notify(event);
      }
      ctx.device.Flush();
    }
    if (!plan->loop) return;
    const milliseconds period = SenderPeriod(ctx.role, plan->protocol, plan->frames.back().length);
    passStart = due + period;
  }
}

}  // namespace scooter
