// Frame records kept by a view that holds many of them (the log window keeps
// 100,000), each in the room it needs rather than the room of the longest
// frame with every field there is: a record is its time and a few small facts
// in a row of 16 bytes, the rest (its wire bytes, its unmasked copy where it
// has one, its decoded values, a listener's tap and numbering, noise counts)
// packed one after another in blocks. Reading one back gives the record as it was
// stored, field for field; nothing is decoded, checked or unmasked again.
//
// No Qt, no lock: one thread (the window's) owns each store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>

#include "link/frame_log.h"

namespace scooter {

class FrameRecordStore {
 public:
  FrameRecordStore();
  ~FrameRecordStore();
  FrameRecordStore(FrameRecordStore&&) noexcept;
  FrameRecordStore& operator=(FrameRecordStore&&) noexcept;
  FrameRecordStore(const FrameRecordStore&) = delete;
  FrameRecordStore& operator=(const FrameRecordStore&) = delete;

  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  // The i-th record, oldest first.
  FrameLogEntry operator[](std::size_t i) const;
  FrameLogEntry front() const { return (*this)[0]; }
  FrameLogEntry back() const { return (*this)[size() - 1]; }
  // The time alone, without unpacking the rest.
  std::int64_t TimeMs(std::size_t i) const { return rows_[i].timeMs; }

  void push_back(const FrameLogEntry& entry);
  // Forgets the `count` oldest records (all when there are fewer).
  void pop_front(std::size_t count = 1);
  void clear();

  // Bytes held for the records, rows and blocks (for the benchmarks).
  std::size_t HeldBytes() const;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = FrameLogEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = FrameLogEntry;  // made on reading: there is no stored FrameLogEntry to refer to
    const_iterator() = default;
    const_iterator(const FrameRecordStore* store, std::size_t at) : store_(store), at_(at) {}
    FrameLogEntry operator*() const { return (*store_)[at_]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++at_;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }

   private:
    const FrameRecordStore* store_ = nullptr;
    std::size_t at_ = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

 private:
  // A block of packed record bodies; a body never straddles two.
  static constexpr std::size_t kBlockBytes = 64 * 1024;
  struct Row {
    std::int64_t timeMs;
    // The block's number, counted on from the store's first and wrapping:
    // far fewer blocks than 65,536 are ever held at once, so the difference
    // from firstBlock_ finds it (blocks_[block - firstBlock_]).
    std::uint16_t block;
    std::uint16_t offset;   // where the body starts in it
    std::int16_t protocol;  // ProtocolKind
    std::uint8_t length;
    // The kind, direction, role and checksum verdict, and which parts the
    // body has that most records lack (the bits in frame_record_store.cpp).
    std::uint8_t facts;
  };

  static_assert(sizeof(Row) == 16);
  std::uint16_t BlockNumber(std::size_t i) const;  // of blocks_[i]

  std::deque<Row> rows_;
  std::deque<std::unique_ptr<std::uint8_t[]>> blocks_;
  std::uint16_t firstBlock_ = 0;    // the number of blocks_.front()
  std::size_t used_ = kBlockBytes;  // bytes used in blocks_.back() (full: none yet)
};

}  // namespace scooter
