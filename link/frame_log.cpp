#include "link/frame_log.h"

#include <algorithm>
#include <memory>
#include <type_traits>
#include <utility>

namespace scooter {

ChecksumVerdict CheckFrame(const ProtocolDescription& protocol, Direction direction, const std::uint8_t* bytes,
                           std::size_t length) {
  if (protocol.Shape(direction).checksum == Checksum::None) return ChecksumVerdict::None;
  Frame frame{};
  std::copy_n(bytes, std::min(length, frame.size()), frame.begin());
  return ChecksumHolds(protocol, direction, frame, length) ? ChecksumVerdict::Ok : ChecksumVerdict::Bad;
}

namespace {

FrameLogEntry BareEntry(std::int64_t timeMs, FrameDirection direction, LinkRole role, ProtocolKind protocol,
                        const std::uint8_t* bytes, std::size_t length) {
  FrameLogEntry e;
  length = std::min(length, kMaxFrameLength);
  e.timeMs = timeMs;
  e.direction = direction;
  e.protocol = protocol;
  e.role = role;
  e.length = static_cast<std::uint8_t>(length);
  std::copy_n(bytes, length, e.bytes.begin());
  return e;
}

}  // namespace

FrameLogEntry MakeFrameLogEntry(std::int64_t timeMs, FrameDirection direction, LinkRole role, ProtocolKind protocol,
                                const std::uint8_t* bytes, std::size_t length, std::optional<ChecksumVerdict> known) {
  if (const ProtocolDescription* description = FindProtocol(protocol))
    return MakeFrameLogEntry(timeMs, direction, role, *description, bytes, length, known);
  return BareEntry(timeMs, direction, role, protocol, bytes, length);
}

FrameLogEntry MakeFrameLogEntry(std::int64_t timeMs, FrameDirection direction, LinkRole role,
                                const ProtocolDescription& description, const std::uint8_t* bytes, std::size_t length,
                                std::optional<ChecksumVerdict> known) {
  FrameLogEntry e = BareEntry(timeMs, direction, role, description.kind, bytes, length);
  length = e.length;
  const Direction frameDirection = IsRequest(e) ? Direction::Request : Direction::Response;
  const FrameShape& shape = description.Shape(frameDirection);
  e.checksum = known ? *known : CheckFrame(description, frameDirection, bytes, length);
  // The display shows a masked response unmasked; the record keeps both.
  e.hasUnmasked = shape.maskByte.has_value();
  if (e.hasUnmasked) {
    e.unmasked = e.bytes;
    UnmaskFrame(shape, e.unmasked);
  }
  e.fieldCount = static_cast<std::uint8_t>(
      DecodeFieldValues(description, frameDirection, e.hasUnmasked ? e.unmasked : e.bytes, e.fields));
  return e;
}

bool IsRequest(const FrameLogEntry& entry) {
  return (entry.role == LinkRole::Controller) == (entry.direction == FrameDirection::Rx);
}

Direction DirectionOf(const FrameLogEntry& entry) {
  return IsRequest(entry) ? Direction::Request : Direction::Response;
}

struct FrameLog::Ring {
  // The slots are allocated, not filled: a page of them becomes resident
  // when the producer first writes into it, so a direction that records
  // little (the sender's, often nothing) costs next to no memory.
  explicit Ring(std::size_t capacity) : slots(std::allocator<FrameLogEntry>().allocate(capacity)), mask(capacity - 1) {}
  ~Ring() { std::allocator<FrameLogEntry>().deallocate(slots, mask + 1); }
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;
  FrameLogEntry* const slots;  // each constructed by the producer before it is published
  const std::size_t mask;
  // head: the next slot the consumer reads, written by the consumer only.
  // tail: the next slot the producer fills, written by the producer only.
  // Release on each store publishes the slot (or frees it) to the other side.
  alignas(64) std::atomic<std::size_t> head{0};
  alignas(64) std::atomic<std::size_t> tail{0};
  alignas(64) std::atomic<std::uint64_t> dropped{0};  // bumped by the producer only
  // The fill mark was passed since the last drain: set by the producer,
  // cleared by the consumer.
  std::atomic<bool> marked{false};
};

static_assert(std::is_trivially_copyable_v<FrameLogEntry> && std::is_trivially_destructible_v<FrameLogEntry>,
              "ring slots are written over and freed without destructors");

namespace {

std::size_t RoundUpToPowerOfTwo(std::size_t n) {
  std::size_t p = 2;
  while (p < n) p <<= 1;
  return p;
}

std::int64_t SystemMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

FrameLog::FrameLog(std::size_t capacityPerDirection)
    : startMs_(SystemMs()),
      startSteady_(std::chrono::steady_clock::now()),
      rx_(std::make_unique<Ring>(RoundUpToPowerOfTwo(capacityPerDirection))),
      tx_(std::make_unique<Ring>(RoundUpToPowerOfTwo(capacityPerDirection))) {}

FrameLog::~FrameLog() = default;

FrameLog::Ring& FrameLog::RingOf(FrameDirection direction) { return direction == FrameDirection::Rx ? *rx_ : *tx_; }

std::int64_t FrameLog::NowMs() const {
  return startMs_ +
         std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startSteady_).count();
}

void FrameLog::Record(FrameDirection direction, LinkRole role, ProtocolKind protocol, const std::uint8_t* bytes,
                      std::size_t length, std::optional<ChecksumVerdict> known) {
  Push(MakeFrameLogEntry(NowMs(), direction, role, protocol, bytes, length, known));
}

void FrameLog::RecordNoise(LinkRole role, ProtocolKind protocol, std::uint64_t bytes, std::uint64_t badChecksums) {
  FrameLogEntry e;
  e.kind = FrameLogKind::Noise;
  e.timeMs = NowMs();
  e.direction = FrameDirection::Rx;
  e.protocol = protocol;
  e.role = role;
  e.noiseBytes = bytes;
  e.noiseBadChecksums = badChecksums;
  Push(e);
}

void FrameLog::Push(const FrameLogEntry& entry) {
  Ring& ring = RingOf(entry.direction);
  const std::size_t tail = ring.tail.load(std::memory_order_relaxed);
  const std::size_t held = tail - ring.head.load(std::memory_order_acquire);
  if (held > ring.mask) {
    ring.dropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  std::construct_at(ring.slots + (tail & ring.mask), entry);
  if (arrival_) {
    ring.tail.store(tail + 1, std::memory_order_seq_cst);
    if (armed_.load(std::memory_order_seq_cst) && armed_.exchange(false, std::memory_order_acq_rel)) arrival_();
  } else {
    ring.tail.store(tail + 1, std::memory_order_release);
  }
  if (fillMark_ && held + 1 >= (ring.mask + 1) / 2 && !ring.marked.exchange(true, std::memory_order_relaxed))
    fillMark_();
}

std::size_t FrameLog::Drain(std::vector<FrameLogEntry>& out, std::size_t most, Noise noise) {
  // Each ring is in time order already: the two are merged as they are
  // taken, the received frame first on a tie.
  std::size_t rxHead = rx_->head.load(std::memory_order_relaxed);
  std::size_t txHead = tx_->head.load(std::memory_order_relaxed);
  const std::size_t rxTail = rx_->tail.load(std::memory_order_acquire);
  const std::size_t txTail = tx_->tail.load(std::memory_order_acquire);
  std::size_t appended = 0;
  for (std::size_t taken = 0; taken < most && (rxHead != rxTail || txHead != txTail); ++taken) {
    const FrameLogEntry* rx = rxHead != rxTail ? &rx_->slots[rxHead & rx_->mask] : nullptr;
    const FrameLogEntry* tx = txHead != txTail ? &tx_->slots[txHead & tx_->mask] : nullptr;
    const FrameLogEntry* next = tx;
    if (rx != nullptr && (tx == nullptr || rx->timeMs <= tx->timeMs)) {
      next = rx;
      ++rxHead;
    } else {
      ++txHead;
    }
    if (next->kind == FrameLogKind::Noise && noise == Noise::Skip) continue;
    out.push_back(*next);
    ++appended;
  }
  for (auto [ring, head] : {std::pair{rx_.get(), rxHead}, std::pair{tx_.get(), txHead}}) {
    ring->head.store(head, std::memory_order_release);
    ring->marked.store(false, std::memory_order_relaxed);
  }
  return appended;
}

bool FrameLog::ArmArrival() {
  armed_.store(true, std::memory_order_seq_cst);
  // head is the consumer's own: what it has not taken is what waits.
  return rx_->tail.load(std::memory_order_seq_cst) == rx_->head.load(std::memory_order_relaxed) &&
         tx_->tail.load(std::memory_order_seq_cst) == tx_->head.load(std::memory_order_relaxed);
}

std::uint64_t FrameLog::Dropped() const {
  return rx_->dropped.load(std::memory_order_relaxed) + tx_->dropped.load(std::memory_order_relaxed);
}

}  // namespace scooter
