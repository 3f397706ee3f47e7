// The log window's store of records: every record read back field for field
// as it went in, whatever parts it has, and the oldest let go without
// disturbing the rest.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "link/frame_record_store.h"
#include "util/sample_frames.h"

namespace scooter::testing {
namespace {

FrameLogEntry Made(FrameDirection direction, LinkRole role, ProtocolKind protocol, const SampleBytes& bytes,
                   std::optional<ChecksumVerdict> known = std::nullopt) {
  return MakeFrameLogEntry(1'800'000'000'123, direction, role, protocol, bytes.data(), bytes.size(), known);
}

FrameLogEntry Heard(FrameLogEntry e, std::uint8_t tap, std::uint64_t index, std::int64_t replyTo, std::int64_t gapMs) {
  e.tap = tap;
  e.index = index;
  e.replyTo = replyTo;
  e.gapMs = gapMs;
  return e;
}

FrameLogEntry Noise(std::uint64_t bytes, std::uint64_t bad) {
  FrameLogEntry e;
  e.kind = FrameLogKind::Noise;
  e.timeMs = -5;  // a clock before 1970 is still a time
  e.protocol = kQsS4Kind;
  e.noiseBytes = bytes;
  e.noiseBadChecksums = bad;
  return e;
}

// Values at the ends of what each part can hold: a packed number that lost
// a bit, or a part read at the wrong place, shows here.
FrameLogEntry Extremes() {
  FrameLogEntry e = Made(FrameDirection::Rx, LinkRole::Controller, kQsS4Kind, QsS4Request(0xFF));
  e.fields[0] = std::numeric_limits<std::int32_t>::min();
  e.fields[1] = std::numeric_limits<std::int32_t>::max();
  e.fields[2] = -1;
  return Heard(e, 255, std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int64_t>::max(),
               std::numeric_limits<std::int64_t>::min());
}

struct RecordCase {
  const char* name;
  FrameLogEntry entry;
};

std::vector<RecordCase> RecordCases() {
  FrameLogEntry badResponse = Made(FrameDirection::Rx, LinkRole::Display, kHaltenRsKind, HaltenResponse(7));
  badResponse.bytes[5] ^= 0x40;
  badResponse.checksum = ChecksumVerdict::Bad;
  return {
      {"halten request received, gear code below its mask (a negative field)",
       Made(FrameDirection::Rx, LinkRole::Controller, kHaltenRsKind, HaltenRequest(0x00))},
      {"halten response sent, with its unmasked copy",
       Made(FrameDirection::Tx, LinkRole::Controller, kHaltenRsKind, HaltenResponse(0x21))},
      {"halten response whose checksum failed", badResponse},
      {"qs-s4 request, twenty bytes",
       Made(FrameDirection::Tx, LinkRole::Display, kQsS4Kind, QsS4Request(0x80))},
      {"qs-s4 response", Made(FrameDirection::Rx, LinkRole::Display, kQsS4Kind, QsS4Response(0x55))},
      {"test protocol, no fields, no verdict",
       Made(FrameDirection::Rx, LinkRole::Controller, kTestModeKind, {0xAA, 0x00, 0x55})},
      {"empty frame", Made(FrameDirection::Rx, LinkRole::Controller, kTestModeKind, {})},
      {"no protocol, sent by the display",
       Made(FrameDirection::Tx, LinkRole::Display, ProtocolKind::None, {0x01, 0x02})},
      {"heard request, answering nothing",
       Heard(Made(FrameDirection::Rx, LinkRole::Controller, kHaltenRsKind, HaltenRequest(5)), 1, 0, -1, 0)},
      {"heard response, answering request 6 after 21 ms",
       Heard(Made(FrameDirection::Rx, LinkRole::Display, kHaltenRsKind, HaltenResponse(1)), 2, 7, 6, 21)},
      {"noise", Noise(1234567, 3)},
      {"noise without bad checksums", Noise(1, 0)},
      {"numbers at their ends", Extremes()},
  };
}

TEST(FrameRecordStore, ReadsEveryRecordBackAsItWent) {
  const std::vector<RecordCase> cases = RecordCases();
  FrameRecordStore store;
  for (const RecordCase& c : cases) store.push_back(c.entry);
  ASSERT_EQ(store.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(store[i] == cases[i].entry) << cases[i].name;
    EXPECT_EQ(store.TimeMs(i), cases[i].entry.timeMs) << cases[i].name;
  }
  std::size_t i = 0;
  for (const FrameLogEntry& e : store) EXPECT_TRUE(e == cases[i++].entry) << "iterating: " << cases[i - 1].name;
  EXPECT_EQ(i, cases.size());
}

// Many blocks' worth, the oldest dropped as the log window drops them: what
// stays reads back unchanged, and the blocks of what went are given back.
TEST(FrameRecordStore, DropsTheOldestAndGivesTheirRoomBack) {
  constexpr std::size_t kKeep = 1000;
  std::vector<FrameLogEntry> all;
  for (std::size_t n = 0; n < 60000; ++n) {
    FrameLogEntry e = n % 2 == 0 ? Made(FrameDirection::Rx, LinkRole::Controller, kHaltenRsKind,
                                        HaltenRequest(static_cast<std::uint8_t>(n)))
                                 : Made(FrameDirection::Tx, LinkRole::Controller, kHaltenRsKind,
                                        HaltenResponse(static_cast<std::uint8_t>(n)));
    e.timeMs += static_cast<std::int64_t>(n);
    all.push_back(e);
  }
  FrameRecordStore store;
  std::size_t most = 0;
  for (const FrameLogEntry& e : all) {
    store.push_back(e);
    if (store.size() > kKeep) store.pop_front(store.size() - kKeep);
    most = std::max(most, store.HeldBytes());
  }
  ASSERT_EQ(store.size(), kKeep);
  for (std::size_t i = 0; i < kKeep; ++i) ASSERT_TRUE(store[i] == all[all.size() - kKeep + i]) << "record " << i;
  EXPECT_TRUE(store.front() == all[all.size() - kKeep]);
  EXPECT_TRUE(store.back() == all.back());
  // A thousand records take a block or two, not the sixty thousand's.
  EXPECT_LE(most, 3 * 64 * 1024 + kKeep * 16 * 2);

  store.pop_front(kKeep + 5);  // more than there are
  EXPECT_TRUE(store.empty());
  store.push_back(all.front());
  ASSERT_EQ(store.size(), 1u);
  EXPECT_TRUE(store.front() == all.front());
  store.clear();
  EXPECT_TRUE(store.empty());
  EXPECT_EQ(store.HeldBytes(), 0u);
  store.push_back(all.back());
  EXPECT_TRUE(store.back() == all.back());
}

// What the log window keeps per record, against the record itself.
TEST(FrameRecordStore, HoldsAFrameInFarLessRoomThanItsRecord) {
  FrameRecordStore store;
  const FrameLogEntry response =
      Made(FrameDirection::Tx, LinkRole::Controller, kHaltenRsKind, HaltenResponse(1));
  constexpr std::size_t kCount = 100000;
  for (std::size_t n = 0; n < kCount; ++n) store.push_back(response);
  EXPECT_LT(store.HeldBytes(), kCount * sizeof(FrameLogEntry) / 2)
      << store.HeldBytes() / kCount << " bytes a record, the record itself " << sizeof(FrameLogEntry);
}

}  // namespace
}  // namespace scooter::testing
