// The link's worker bodies: the sender and the two readers. Each runs on its
// own thread started through LinkState::StartWorker and takes everything
// from its WorkerContext; none holds a lock while it notifies.
//
// The two programs differ only in their tables (waits, lengths, pauses,
// notification intervals), chosen by LinkRole.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <climits>
#include <cstdint>

#include "protocol/frame.h"

namespace scooter {

class LinkState;
class SerialDevice;
class StopEvent;

struct WorkerContext {
  LinkState& link;
  SerialDevice& device;
  const std::atomic<bool>& portConnected;
  LinkRole role;
  std::uint32_t session;  // stamped on every event, so stale ones can be told apart
  std::uint32_t run = 0;  // the command that started the worker
};

// Sender rows: what to send and how often.
struct SenderRow {
  std::size_t notifyEvery;
  std::chrono::milliseconds pause;
};
SenderRow SenderRowFor(LinkRole role, ProtocolKind protocol);

// How a reader finds and reads one frame.
struct FrameShape {
  std::uint8_t start[2];    // start bytes
  std::size_t startCount;   // 0, 1 or 2
  std::size_t length;       // whole frame
  std::size_t notifyEvery;  // continuous readers: every n-th frame
};
FrameShape ReceivedFrameShape(LinkRole role, ProtocolKind protocol);

// Outcome of hunting for one frame.
enum class HuntResult { Found, TimedOut, Stopped, Lost };

// Hunts for a frame of `shape` into `buffer` (room for shape.length): each
// start byte waits `firstWait` / `secondWait`, the rest `restWait`. A second
// byte that is not the second start byte is dropped (not tried as a first).
HuntResult HuntFrame(SerialDevice& device, const StopEvent& stop, const FrameShape& shape,
                     std::uint8_t* buffer, std::chrono::milliseconds firstWait,
                     std::chrono::milliseconds secondWait, std::chrono::milliseconds restWait);

void SenderThread(const WorkerContext& ctx);
void SingleReadThread(const WorkerContext& ctx);
void ContinuousReadThread(const WorkerContext& ctx);

// Stores a received frame under RxLock as the display or controller keeps it
// (display: also RxRawFrame, Halten RS responses unmasked) and sets
// LinkStatus to `status`, or counts on when `status` is kCountOn. Returns
// false when the lock was not obtained (nothing stored).
inline constexpr std::int32_t kCountOn = INT32_MIN;
bool StoreReceivedFrame(LinkState& link, LinkRole role, ProtocolKind protocol,
                        const std::uint8_t* frame, std::size_t length, std::int32_t status);

// Tells the window what a reader stored (snapshot of RxFrame, RxRawFrame
// and LinkStatus).
void NotifyShowRx(LinkState& link, std::uint32_t session);
// Tells the window a reader's wait ran out, after any frame it announced.
void NotifyReaderTimedOut(LinkState& link, std::uint32_t session);
// Tells the window the port went away under a worker.
void NotifyDeviceLost(LinkState& link, std::uint32_t session, const char* where);

}  // namespace scooter
