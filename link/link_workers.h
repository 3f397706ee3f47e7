// The link's worker bodies: the sender and the two readers. Each runs on its
// own thread started through LinkState::StartWorker and takes everything
// from its WorkerContext; none holds a lock while it notifies.
//
// The two programs and the protocols differ only in the protocols'
// descriptions, read through link/link_profile.h.
#pragma once

#include <atomic>
#include <array>
#include <chrono>
#include <cstddef>
#include <climits>
#include <cstdint>

#include "protocol/frame.h"
#include "protocol/protocol_description.h"
#include "link/link_profile.h"
#include "link/link_state.h"

namespace scooter {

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

// Reads frames back to back and keeps them aligned. A frame counts only when
// it begins with the shape's start bytes and passes its checksum; when one
// does not, its bytes after the first are searched for the next start and
// reading goes on from there. One stray, lost or garbled byte so costs the
// frames it touched and never shifts the rest of a run.
class AlignedFrameReader {
 public:
  // Reads the frames `role` receives under `protocol` (which must outlive
  // the reader).
  AlignedFrameReader(const ProtocolDescription& protocol, LinkRole role)
      : protocol_(protocol),
        direction_(ProtocolDescription::ReceivedDirection(role)),
        shape_(protocol.Received(role)) {}

  // Hunts a first candidate as HuntFrame does, then reads on as Next() does
  // until a whole frame stands in Frame(); after the hunt each read waits
  // at most `wait`.
  HuntResult Hunt(SerialDevice& device, const StopEvent& stop, const HuntWaits& waits, std::chrono::milliseconds wait);
  // Reads the next whole frame into Current(), each read of missing bytes
  // waiting at most `wait`. Bytes that a time-out cut short are dropped.
  // Each read takes what the device holds (up to kReadAhead bytes), so a
  // fast stream costs one system call for many frames.
  HuntResult Next(SerialDevice& device, const StopEvent& stop, std::chrono::milliseconds wait);
  // Next, giving up after passing over `skipLimit` bytes without a whole
  // frame, with TimedOut and the bytes read kept for the next call: a
  // listener whose line changed under it (bytes come, frames never) gets
  // the word without waiting for a silence.
  HuntResult Next(SerialDevice& device, const StopEvent& stop, std::chrono::milliseconds wait, std::uint64_t skipLimit);

  const Frame& Current() const { return current_; }

  // Bytes passed over since the reader was made: those before and between
  // frames, the bytes of candidates that failed, and the part of a frame a
  // time-out cut short. Next() alone counts them (Hunt's first search
  // reads byte by byte and keeps no count).
  std::uint64_t Skipped() const { return skipped_; }
  // Candidates that began with the start bytes and failed their checksum.
  std::uint64_t BadChecksums() const { return badChecksums_; }

  static constexpr std::size_t kReadAhead = 4096;

 private:
  bool Whole();
  // Moves on to the next possible start after the candidate's first byte.
  void Slide();

  const ProtocolDescription& protocol_;
  const Direction direction_;
  const FrameShape& shape_;
  Frame current_{};
  std::array<std::uint8_t, kReadAhead> buffer_{};
  std::size_t begin_ = 0;  // the next candidate starts here in buffer_
  std::size_t end_ = 0;    // bytes read end here
  std::uint64_t skipped_ = 0;
  std::uint64_t badChecksums_ = 0;
};

void SenderThread(const WorkerContext& ctx);
void SingleReadThread(const WorkerContext& ctx);
void ContinuousReadThread(const WorkerContext& ctx);

// Counts a received frame: LinkStatus becomes `status`, or counts on when
// `status` is kCountOn, and FramesReceived goes up by one.
inline constexpr std::int32_t kCountOn = INT32_MIN;
void CountReceivedFrame(LinkState& link, std::int32_t status);

// Tells the window of a frame `reader` took under `protocol`: the event
// carries the frame as it came off the line and LinkStatus as it is now.
void NotifyShowRx(LinkState& link, std::uint32_t session, Worker reader, ProtocolKind protocol,
                  const std::uint8_t* frame, std::size_t length);
// Tells the window a reader's wait ran out, after any frame it announced.
void NotifyReaderTimedOut(LinkState& link, std::uint32_t session);
// Tells the window the port went away under a worker.
void NotifyDeviceLost(LinkState& link, std::uint32_t session, const char* where);

}  // namespace scooter
