#include "link/frame_record_store.h"

#include <algorithm>

namespace scooter {

namespace {

// Row::facts: the record's two-valued facts and its verdict, and the parts
// of a body that most records lack.
constexpr std::uint8_t kNoise = 1 << 0;        // FrameLogKind::Noise (else Framed)
constexpr std::uint8_t kTx = 1 << 1;           // FrameDirection::Tx (else Rx)
constexpr std::uint8_t kDisplay = 1 << 2;      // LinkRole::Display (else Controller)
constexpr int kChecksumShift = 3;              // two bits: ChecksumVerdict
constexpr std::uint8_t kHasUnmasked = 1 << 5;  // a frame whose shape the line masks
constexpr std::uint8_t kHasHeard = 1 << 6;     // a listener's tap and numbering (index, reply_to, gap_ms)
constexpr std::uint8_t kHasNoise = 1 << 7;     // noise counts

// Numbers as LEB128 varints, signed ones zigzagged first: the decoded
// values, the numbering and the counts are small numbers nearly always, a
// byte or two where the record holds eight or four.
constexpr std::size_t kMostVarintBytes = 10;

std::uint8_t* PutUnsigned(std::uint8_t* at, std::uint64_t v) {
  while (v >= 0x80) {
    *at++ = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  *at++ = static_cast<std::uint8_t>(v);
  return at;
}

std::uint8_t* PutSigned(std::uint8_t* at, std::int64_t v) {
  return PutUnsigned(at, (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
}

std::uint64_t GetUnsigned(const std::uint8_t*& at) {
  std::uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const std::uint8_t byte = *at++;
    v |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return v;
  }
}

std::int64_t GetSigned(const std::uint8_t*& at) {
  const std::uint64_t v = GetUnsigned(at);
  return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

// The most a body can take: both copies of the longest frame, every field,
// the numbering and the counts.
constexpr std::size_t kMostBodyBytes = 2 * kMaxFrameLength + 2 + (kMostFrameFields + 5) * kMostVarintBytes;

}  // namespace

std::uint16_t FrameRecordStore::BlockNumber(std::size_t i) const { return static_cast<std::uint16_t>(firstBlock_ + i); }

FrameRecordStore::FrameRecordStore() = default;
FrameRecordStore::~FrameRecordStore() = default;
FrameRecordStore::FrameRecordStore(FrameRecordStore&&) noexcept = default;
FrameRecordStore& FrameRecordStore::operator=(FrameRecordStore&&) noexcept = default;

void FrameRecordStore::push_back(const FrameLogEntry& e) {
  static_assert(kMostBodyBytes <= kBlockBytes, "a body fits in a block");
  if (used_ + kMostBodyBytes > kBlockBytes) {
    blocks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kBlockBytes));
    used_ = 0;
  }
  const std::size_t length = std::min<std::size_t>(e.length, kMaxFrameLength);
  const std::size_t fieldCount = std::min<std::size_t>(e.fieldCount, kMostFrameFields);
  Row row{};
  row.timeMs = e.timeMs;
  row.block = BlockNumber(blocks_.size() - 1);
  row.offset = static_cast<std::uint16_t>(used_);
  row.protocol = static_cast<std::int16_t>(e.protocol);
  row.length = static_cast<std::uint8_t>(length);
  const bool heard = e.tap != 0 || e.index != 0 || e.replyTo != -1 || e.gapMs != 0;
  const bool noise = e.noiseBytes != 0 || e.noiseBadChecksums != 0;
  row.facts = static_cast<std::uint8_t>(
      (e.kind == FrameLogKind::Noise ? kNoise : 0) | (e.direction == FrameDirection::Tx ? kTx : 0) |
      (e.role == LinkRole::Display ? kDisplay : 0) | static_cast<std::uint8_t>(e.checksum) << kChecksumShift |
      (e.hasUnmasked ? kHasUnmasked : 0) | (heard ? kHasHeard : 0) | (noise ? kHasNoise : 0));

  std::uint8_t* const start = blocks_.back().get() + used_;
  std::uint8_t* at = std::copy_n(e.bytes.begin(), length, start);
  if (e.hasUnmasked) at = std::copy_n(e.unmasked.begin(), length, at);
  *at++ = static_cast<std::uint8_t>(fieldCount);
  for (std::size_t i = 0; i < fieldCount; ++i) at = PutSigned(at, e.fields[i]);
  if (heard) {
    *at++ = e.tap;
    at = PutUnsigned(at, e.index);
    at = PutSigned(at, e.replyTo);
    at = PutSigned(at, e.gapMs);
  }
  if (noise) {
    at = PutUnsigned(at, e.noiseBytes);
    at = PutUnsigned(at, e.noiseBadChecksums);
  }
  used_ += static_cast<std::size_t>(at - start);
  rows_.push_back(row);
}

FrameLogEntry FrameRecordStore::operator[](std::size_t i) const {
  const Row& row = rows_[i];
  FrameLogEntry e;
  e.kind = row.facts & kNoise ? FrameLogKind::Noise : FrameLogKind::Framed;
  e.timeMs = row.timeMs;
  e.direction = row.facts & kTx ? FrameDirection::Tx : FrameDirection::Rx;
  e.protocol = static_cast<ProtocolKind>(row.protocol);
  e.role = row.facts & kDisplay ? LinkRole::Display : LinkRole::Controller;
  e.checksum = static_cast<ChecksumVerdict>((row.facts >> kChecksumShift) & 3);
  e.length = row.length;
  e.hasUnmasked = (row.facts & kHasUnmasked) != 0;
  const std::uint8_t* at = blocks_[static_cast<std::uint16_t>(row.block - firstBlock_)].get() + row.offset;
  std::copy_n(at, row.length, e.bytes.begin());
  at += row.length;
  if (e.hasUnmasked) {
    std::copy_n(at, row.length, e.unmasked.begin());
    at += row.length;
  }
  e.fieldCount = *at++;
  for (std::size_t f = 0; f < e.fieldCount; ++f) e.fields[f] = static_cast<std::int32_t>(GetSigned(at));
  if (row.facts & kHasHeard) {
    e.tap = *at++;
    e.index = GetUnsigned(at);
    e.replyTo = GetSigned(at);
    e.gapMs = GetSigned(at);
  }
  if (row.facts & kHasNoise) {
    e.noiseBytes = GetUnsigned(at);
    e.noiseBadChecksums = GetUnsigned(at);
  }
  return e;
}

void FrameRecordStore::pop_front(std::size_t count) {
  count = std::min(count, rows_.size());
  rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(count));
  // A block goes once no record is left in it; the one being filled stays.
  const std::size_t keep =
      rows_.empty() ? 1 : blocks_.size() - static_cast<std::uint16_t>(rows_.front().block - firstBlock_);
  while (blocks_.size() > keep) {
    blocks_.pop_front();
    ++firstBlock_;
  }
  if (rows_.empty()) rows_.shrink_to_fit();
}

void FrameRecordStore::clear() {
  rows_.clear();
  rows_.shrink_to_fit();
  blocks_.clear();
  firstBlock_ = 0;
  used_ = kBlockBytes;
}

std::size_t FrameRecordStore::HeldBytes() const { return rows_.size() * sizeof(Row) + blocks_.size() * kBlockBytes; }

}  // namespace scooter
