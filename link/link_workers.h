// The link's worker bodies: the sender and the two readers. Each runs on its
// own thread started through LinkState::StartWorker and takes everything
// from its WorkerContext; none holds a lock while it notifies.
//
// The two programs differ only in their profiles (link/link_profile.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <climits>
#include <cstdint>

#include "protocol/frame.h"
#include "link/link_profile.h"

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

// Outcome of hunting for one frame.
enum class HuntResult { Found, TimedOut, Stopped, Lost };

// Hunts for a frame of `shape` into `buffer` (room for shape.length), waiting
// as `waits` says. A second byte that is not the second start byte is
// dropped (not tried as a first).
HuntResult HuntFrame(SerialDevice& device, const StopEvent& stop, const FrameShape& shape, std::uint8_t* buffer,
                     const HuntWaits& waits);

void SenderThread(const WorkerContext& ctx);
void SingleReadThread(const WorkerContext& ctx);
void ContinuousReadThread(const WorkerContext& ctx);

// Stores a received frame inside WithRx as the display or controller keeps it
// (display: also RxRawFrame, Halten RS responses unmasked) and sets
// LinkStatus to `status`, or counts on when `status` is kCountOn. Returns
// false when the lock was not obtained (nothing stored).
inline constexpr std::int32_t kCountOn = INT32_MIN;
bool StoreReceivedFrame(LinkState& link, LinkRole role, ProtocolKind protocol, const std::uint8_t* frame,
                        std::size_t length, std::int32_t status);

// Tells the window what a reader stored (snapshot of RxFrame, RxRawFrame
// and LinkStatus).
void NotifyShowRx(LinkState& link, std::uint32_t session);
// Tells the window a reader's wait ran out, after any frame it announced.
void NotifyReaderTimedOut(LinkState& link, std::uint32_t session);
// Tells the window the port went away under a worker.
void NotifyDeviceLost(LinkState& link, std::uint32_t session, const char* where);

}  // namespace scooter
