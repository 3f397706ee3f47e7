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
#include <optional>
#include <cstddef>
#include <climits>
#include <cstdint>

#include "protocol/frame.h"
#include "protocol/protocol_description.h"
#include "link/frame_log.h"
#include "link/link_profile.h"
#include "link/link_state.h"
#include "serial/serial_device.h"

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

// Hunts for a frame of `shape` into `buffer` (room for LongestFrame(shape)),
// waiting as `waits` says; the frame found is FrameLengthOf(shape, buffer)
// bytes long. A start byte after the first that is not the one expected is
// dropped with those before it (not tried as a first). A candidate whose
// length byte tells no frame is passed over, and the hunt goes on from its
// next byte that may start one. `passedOver`, when given, gains the number
// of bytes read that are not in the frame: those before it, and what a
// time-out cut short. `firstByte`, when given, is the wait for the hunt's
// very first byte instead of waits.first (a reader that has told a silence
// already has nothing to tell before the line speaks again); once a byte
// came every wait is as `waits` says. For a frame that tells its length,
// which may be long for its line's rate, waits.rest is for the line's next
// bytes, not for the whole rest. No checksum is judged here.
HuntResult HuntFrame(SerialDevice& device, const StopEvent& stop, const FrameShape& shape, std::uint8_t* buffer,
                     const HuntWaits& waits, std::uint64_t* passedOver = nullptr,
                     std::optional<std::chrono::milliseconds> firstByte = std::nullopt);

// The wait for the first byte after a silence was told: as long as the line
// stays silent (a stop still ends it at once), so a silent line costs no
// wake-ups; long enough to be forever, short enough for every clock.
inline constexpr std::chrono::milliseconds kSilentLineWait = std::chrono::hours(24);

// What a back-to-back reader does with a frame whose start bytes hold and
// whose checksum fails. Skip: it hunts on, as for any bytes that are no
// frame (a listener that only shows what it is sure of). TakeGarbled: when
// the next frame's start bytes follow right after its length, the frame was
// garbled on the line, not shifted, and is taken as it is (its checksum
// verdict tells it bad); otherwise it hunts on.
enum class FailedChecksum { Skip, TakeGarbled };

// Reads frames back to back and keeps them aligned. A frame counts when it
// begins with the shape's start bytes and passes its checksum (or, as
// `failed` says, when it is garbled but in its place); when one does not,
// its bytes after the first are searched for the next start and reading goes
// on from there. One stray, lost or garbled byte so costs the frames it
// touched and never shifts the rest of a run. A frame whose length travels
// in it is as long as its length byte tells; one whose length byte tells no
// frame (FrameLengthOf) is bytes passed over, not a bad checksum.
class AlignedFrameReader {
 public:
  // Reads the frames `role` receives under `protocol` (which must outlive
  // the reader).
  AlignedFrameReader(const ProtocolDescription& protocol, LinkRole role,
                     FailedChecksum failed = FailedChecksum::Skip)
      : protocol_(protocol),
        direction_(ProtocolDescription::ReceivedDirection(role)),
        shape_(protocol.Received(role)),
        failed_(failed) {}

  // Hunts a first candidate as HuntFrame does, then reads on as Next() does
  // until a whole frame stands in Current(); after the hunt each read waits
  // at most `wait`.
  // `firstByte` as HuntFrame takes it.
  HuntResult Hunt(SerialDevice& device, const StopEvent& stop, const HuntWaits& waits, std::chrono::milliseconds wait,
                  std::optional<std::chrono::milliseconds> firstByte = std::nullopt);
  // Reads the next whole frame into Current(), each read of missing bytes
  // waiting at most `wait` (for a frame that tells its length: for the
  // line's next bytes). Bytes that a time-out cut short are dropped, but
  // for a frame that tells its length whole frames among them are taken
  // first.
  // Each read takes what the device holds (up to kReadAhead bytes), so a
  // fast stream costs one system call for many frames.
  HuntResult Next(SerialDevice& device, const StopEvent& stop, std::chrono::milliseconds wait);
  // Next, giving up after passing over `skipLimit` bytes without a whole
  // frame, with TimedOut and the bytes read kept for the next call: a
  // listener whose line changed under it (bytes come, frames never) gets
  // the word without waiting for a silence.
  HuntResult Next(SerialDevice& device, const StopEvent& stop, std::chrono::milliseconds wait, std::uint64_t skipLimit);

  const Frame& Current() const { return current_; }
  // How long Current() is: the shape's length, or for a length that travels
  // in the frame the length it told.
  std::size_t CurrentLength() const { return currentLength_; }
  // The checksum verdict the reader gave Current() (Bad: a garbled frame
  // taken), so that its record need not check it again.
  ChecksumVerdict CurrentVerdict() const { return currentVerdict_; }

  // Bytes passed over since the reader was made: those before and between
  // frames (Hunt's first search included), the bytes of candidates that
  // failed, and the part of a frame a time-out cut short.
  std::uint64_t Skipped() const { return skipped_; }
  // Candidates that began with the start bytes, failed their checksum and
  // were passed over.
  std::uint64_t BadChecksums() const { return badChecksums_; }
  // Frames taken although their checksum failed (TakeGarbled).
  std::uint64_t Garbled() const { return garbled_; }

  static constexpr std::size_t kReadAhead = 4096;

 private:
  // NoLength: the start bytes hold and the length byte tells no frame.
  enum class Verdict { NoStart, NoLength, Good, BadChecksum };
  // The candidate of `length` bytes at begin_ (whole in the buffer).
  Verdict Judge(std::size_t length) const;
  // Reads the candidate at begin_ and judges it: `length` is then its
  // length, or as much of it as was read to tell it is none.
  ReadResult FillCandidate(SerialDevice& device, const StopEvent& stop, std::chrono::milliseconds wait,
                           Verdict& verdict, std::size_t& length);
  // The start bytes stand at `at` in the buffer (read as far as end_).
  bool StartsAt(std::size_t at) const;
  // Reads until `n` bytes from begin_ are in the buffer.
  ReadResult Fill(SerialDevice& device, const StopEvent& stop, std::chrono::milliseconds wait, std::size_t n);
  // Moves on to the next possible start after the candidate's first byte,
  // among its first `extent` bytes (past them when none is).
  void Slide(std::size_t extent);

  const ProtocolDescription& protocol_;
  const Direction direction_;
  const FrameShape& shape_;
  const FailedChecksum failed_;
  Frame current_{};
  std::size_t currentLength_ = 0;
  ChecksumVerdict currentVerdict_ = ChecksumVerdict::None;
  std::array<std::uint8_t, kReadAhead> buffer_{};
  std::size_t begin_ = 0;  // the next candidate starts here in buffer_
  std::size_t end_ = 0;    // bytes read end here
  std::uint64_t skipped_ = 0;
  std::uint64_t badChecksums_ = 0;
  std::uint64_t garbled_ = 0;
};

// Tells a frame log of the bytes an aligned reader passed over since the
// last Tell, before the frame or silence that follows them, so that they
// stand where they were on the line.
class NoiseTeller {
 public:
  void Tell(FrameLog* log, LinkRole role, ProtocolKind protocol, const AlignedFrameReader& reader) {
    RecordNoise(log, role, protocol, reader.Skipped() - bytes_, reader.BadChecksums() - badChecksums_);
    bytes_ = reader.Skipped();
    badChecksums_ = reader.BadChecksums();
  }

 private:
  std::uint64_t bytes_ = 0;         // Skipped() when last told
  std::uint64_t badChecksums_ = 0;  // BadChecksums() when last told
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
void NotifyShowRx(LinkState& link, std::uint32_t session, Worker reader, const FrameLogEntry& record);

// The record of a frame a reader took (`known`: the checksum verdict the
// reader gave it), handed to the frame log when one is attached; the window
// hears of it through NotifyShowRx with the same record.
FrameLogEntry TakeReceivedFrame(LinkState& link, LinkRole role, const ProtocolDescription& description,
                                const std::uint8_t* bytes, std::size_t length, std::optional<ChecksumVerdict> known);
// Tells the window a reader's wait ran out, after any frame it announced.
void NotifyReaderTimedOut(LinkState& link, std::uint32_t session);
// Tells the window the port went away under a worker.
void NotifyDeviceLost(LinkState& link, std::uint32_t session, const char* where);

}  // namespace scooter
