// The frame log: every frame a reader took off the line and every frame the
// sender put on it, with the time, the direction, the wire bytes and the
// checksum verdict, each as its frame record (unmasked and decoded when it
// was made). The log window and the headless --frames/--log output read it
// and render the records; none decodes a frame again.
//
// Thread contract
// - Producers: the running reader (single read, continuous read or capture;
//   only one runs at a time and each is joined before the next starts) calls
//   Record with FrameDirection::Rx; the one sender calls it with Tx. Record
//   never blocks and never takes a lock: each direction is a single-producer
//   single-consumer ring, and an entry that does not fit is dropped and
//   counted. Dozor's window, whose taps report to it instead, is the one
//   producer of its log (Push, from the window's thread, which also drains).
// - Consumer: one thread (the window's, or the headless output thread) calls
//   Drain. Dropped() and NowMs() are safe from anywhere.
// - The log must outlive every worker that holds a pointer to it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <array>
#include <vector>

#include "protocol/frame.h"
#include "protocol/protocol_description.h"

namespace scooter {

enum class FrameDirection : std::uint8_t { Rx, Tx };
enum class ChecksumVerdict : std::uint8_t { None, Ok, Bad };
// A frame, or a run of received bytes that formed none (line noise, the part
// of a frame where reading began or a silence cut in), where it stood among
// the frames.
enum class FrameLogKind : std::uint8_t { Framed, Noise };

// The most fields one direction of a protocol has.
inline constexpr std::size_t kMostFrameFields = kMostFieldsPerDirection;

// The frame record: a frame checked, unmasked and decoded once, where it was
// read or sent; every view renders it and none checks, unmasks or decodes a
// frame again.
struct FrameLogEntry {
  FrameLogKind kind = FrameLogKind::Framed;
  std::int64_t timeMs = 0;  // wall clock in ms since 1970, never going back within a log
  FrameDirection direction = FrameDirection::Rx;
  ProtocolKind protocol = kRawProtocolKind;
  LinkRole role = LinkRole::Controller;  // the program that recorded it
  ChecksumVerdict checksum = ChecksumVerdict::None;
  std::uint8_t length = 0;
  bool hasUnmasked = false;  // a frame whose shape the line masks (a Halten RS response)
  std::uint8_t fieldCount = 0;
  Frame bytes{};     // as on the wire (masked where the line masks)
  Frame unmasked{};  // when hasUnmasked
  // The decoded fields, in the order of the protocol's table rows for the
  // frame's direction (DecodeFrameFields pairs them with their names).
  std::array<std::int32_t, kMostFrameFields> fields{};
  // A frame a listener heard on one of its taps (0 elsewhere: the programs
  // that play one end have one port): the tap (1-based), the frame's number
  // in the run and, for a response that answers a request heard, that
  // request's number (-1: none) and the milliseconds between the two.
  std::uint8_t tap = 0;
  std::uint64_t index = 0;
  std::int64_t replyTo = -1;
  std::int64_t gapMs = 0;
  // Noise: the bytes passed over, and among them the candidates that began
  // with the start bytes and failed their checksum.
  std::uint64_t noiseBytes = 0;
  std::uint64_t noiseBadChecksums = 0;
  friend bool operator==(const FrameLogEntry&, const FrameLogEntry&) = default;
};

// The record of one frame (at most kMaxFrameLength bytes are kept): its
// checksum verdict (`known` when the reader has judged it already), for a
// frame whose shape is masked on the line the unmasked copy, and its fields.
// A protocol nothing describes gets none of these.
FrameLogEntry MakeFrameLogEntry(std::int64_t timeMs, FrameDirection direction, LinkRole role, ProtocolKind protocol,
                                const std::uint8_t* bytes, std::size_t length,
                                std::optional<ChecksumVerdict> known = std::nullopt);
// The same under a description the caller holds already (a reader, once a frame).
FrameLogEntry MakeFrameLogEntry(std::int64_t timeMs, FrameDirection direction, LinkRole role,
                                const ProtocolDescription& description, const std::uint8_t* bytes, std::size_t length,
                                std::optional<ChecksumVerdict> known);

// The verdict of the shape's checksum on a frame of `direction` and
// `length` bytes, the checksum in its last ones (None for a shape without
// one, as in the test protocol).
ChecksumVerdict CheckFrame(const ProtocolDescription& protocol, Direction direction, const std::uint8_t* bytes,
                           std::size_t length);

// The frame the receiving side reads: a request when the controller
// receives it or the display sends it.
bool IsRequest(const FrameLogEntry& entry);
Direction DirectionOf(const FrameLogEntry& entry);  // Request or Response, as IsRequest

class FrameLog {
 public:
  // Entries each direction holds until drained (rounded up to a power of two).
  static constexpr std::size_t kDefaultCapacity = 8192;
  explicit FrameLog(std::size_t capacityPerDirection = kDefaultCapacity);
  ~FrameLog();
  FrameLog(const FrameLog&) = delete;
  FrameLog& operator=(const FrameLog&) = delete;

  // Producer side (see the contract). Takes the time itself.
  void Record(FrameDirection direction, LinkRole role, ProtocolKind protocol, const std::uint8_t* bytes,
              std::size_t length, std::optional<ChecksumVerdict> known = std::nullopt);

  // The received bytes a reader passed over since its last frame (Rx).
  void RecordNoise(LinkRole role, ProtocolKind protocol, std::uint64_t bytes, std::uint64_t badChecksums);

  // The same for an entry the producer made itself (its time included).
  void Push(const FrameLogEntry& entry);

  // Consumer side: takes what is waiting (the `most` oldest of it), both
  // directions merged by time, and appends the frames, and with
  // Noise::Keep the noise entries too (a view that shows frames only lets
  // them go). Returns how many entries were appended.
  enum class Noise { Skip, Keep };
  std::size_t Drain(std::vector<FrameLogEntry>& out, std::size_t most = SIZE_MAX, Noise noise = Noise::Skip);

  // Entries dropped because a ring was full, both directions.
  std::uint64_t Dropped() const;

  // Called by a producer, without a lock, when its ring has filled to half
  // since the last Drain: a consumer that drains on a timer drains early
  // instead of losing entries to a burst. Set before any producer runs.
  void SetFillMarkHook(std::function<void()> hook) { fillMark_ = std::move(hook); }

  // Called by a producer, without a lock, on the first entry it records
  // after the consumer armed it (ArmArrival): a consumer that sleeps until
  // there is something to write is woken once, not once an entry. Set
  // before any producer runs.
  void SetArrivalHook(std::function<void()> hook) { arrival_ = std::move(hook); }
  // Consumer side: the next entry recorded calls the arrival hook. False
  // when entries wait already (the hook may still be called for a later
  // one, which costs only a needless look).
  bool ArmArrival();

  // The log's clock: the wall clock at its start plus the steady clock since.
  std::int64_t NowMs() const;
  std::int64_t StartMs() const { return startMs_; }

 private:
  struct Ring;
  Ring& RingOf(FrameDirection direction);

  const std::int64_t startMs_;
  const std::chrono::steady_clock::time_point startSteady_;
  std::unique_ptr<Ring> rx_;
  std::unique_ptr<Ring> tx_;
  std::function<void()> fillMark_;  // set before the producers run, read by them
  std::function<void()> arrival_;   // the same
  // The consumer waits for the next entry: set by it (ArmArrival), taken
  // by the producer that records one. Its store and the producers' stores
  // of a ring's tail are sequentially consistent, so either the producer
  // sees it armed or the consumer sees the entry.
  std::atomic<bool> armed_{false};
};

// The workers' hook: records when a log is attached (null: none).
inline void RecordFrame(FrameLog* log, FrameDirection direction, LinkRole role, ProtocolKind protocol,
                        const std::uint8_t* bytes, std::size_t length,
                        std::optional<ChecksumVerdict> known = std::nullopt) {
  if (log != nullptr) log->Record(direction, role, protocol, bytes, length, known);
}
inline void RecordNoise(FrameLog* log, LinkRole role, ProtocolKind protocol, std::uint64_t bytes,
                        std::uint64_t badChecksums) {
  if (log != nullptr && bytes > 0) log->RecordNoise(role, protocol, bytes, badChecksums);
}

}  // namespace scooter
