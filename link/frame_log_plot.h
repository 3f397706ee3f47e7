// The frame log's decoded fields as time series, for a plot of them against
// the wall clock: the points of the fields chosen, the times of the frames
// whose checksum failed (marked, never a value), the fields the log has
// carried so far, the min/max decimation that keeps a plot of 100,000
// frames to a few thousand points, and the CSV text of what is plotted.
//
// No Qt: the log window's plot view draws what these hold. Not thread-safe;
// one thread (the window's) owns each object.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/frame_log.h"

namespace scooter {

struct PlotPoint {
  std::int64_t timeMs = 0;
  double value = 0;
  friend bool operator==(const PlotPoint&, const PlotPoint&) = default;
};

// Thins a run of points (in time order) to at most two per time bucket: the
// bucket's smallest and its largest value, in the order they came, so a
// spike inside a bucket survives the thinning. The range's first and last
// points are kept too, so a line reaches the newest value (2 * buckets + 2
// points at most). The range [fromMs, toMs] is cut into `buckets` equal
// spans; points outside it are left out. A range holding no more than two
// points a bucket keeps every point as it is.
class MinMaxDecimator {
 public:
  explicit MinMaxDecimator(std::size_t buckets) : buckets_(buckets == 0 ? 1 : buckets) {}
  std::size_t Buckets() const { return buckets_; }
  // Replaces `out` with the thinned points of [first, last) (random access,
  // in time order) within the range.
  template <typename It>
  void Decimate(It first, It last, std::int64_t fromMs, std::int64_t toMs, std::vector<PlotPoint>& out) const;
  void Decimate(std::span<const PlotPoint> points, std::int64_t fromMs, std::int64_t toMs,
                std::vector<PlotPoint>& out) const {
    Decimate(points.begin(), points.end(), fromMs, toMs, out);
  }

 private:
  std::size_t buckets_;
};

template <typename It>
void MinMaxDecimator::Decimate(It begin, It end, std::int64_t fromMs, std::int64_t toMs,
                               std::vector<PlotPoint>& out) const {
  out.clear();
  if (toMs < fromMs) return;
  const auto byTime = [](const PlotPoint& p, std::int64_t t) { return p.timeMs < t; };
  const It first = std::lower_bound(begin, end, fromMs, byTime);
  const It last = std::lower_bound(first, end, toMs + 1, byTime);
  if (static_cast<std::size_t>(last - first) <= 2 * buckets_) {
    out.assign(first, last);
    return;
  }
  // Bucket b holds the times t with (t - from) * buckets / span == b: equal
  // spans that end exactly at the range's end. The products stay far below
  // 2^63 for any time of this era and any sensible bucket count.
  const std::int64_t span = toMs - fromMs + 1;
  const auto buckets = static_cast<std::int64_t>(buckets_);
  std::int64_t current = -1;
  It low = first, high = first;
  const auto flush = [&] {
    if (current < 0) return;
    if (low == high) {
      out.push_back(*low);
    } else if (low < high) {
      out.push_back(*low);
      out.push_back(*high);
    } else {
      out.push_back(*high);
      out.push_back(*low);
    }
  };
  for (It p = first; p != last; ++p) {
    const std::int64_t bucket = (p->timeMs - fromMs) * buckets / span;
    if (bucket != current) {
      flush();
      current = bucket;
      low = high = p;
      continue;
    }
    if (p->value < low->value) low = p;
    if (p->value > high->value) high = p;
  }
  flush();
  if (!(out.front() == *first)) out.insert(out.begin(), *first);
  if (!(out.back() == *(last - 1))) out.push_back(*(last - 1));
}

// A field as plotted: the direction of the frames it comes in (as the log
// window's direction column, and the frame lines' "dir") and the field. A
// listener (Dozor) receives every frame it hears on its taps: for those
// (entry.tap > 0) `heard` says whether the field comes in the requests or
// in the responses, and `direction` is Rx; the programs that play one end
// leave it empty, their Rx and Tx telling the two apart.
struct PlotField {
  PlotField() = default;
  PlotField(FrameDirection d, Field f, std::optional<Direction> h = std::nullopt) : direction(d), field(f), heard(h) {}

  FrameDirection direction = FrameDirection::Rx;
  Field field = Field::GearCode;
  std::optional<Direction> heard;
  friend bool operator==(const PlotField&, const PlotField&) = default;
};

// The field `field` of the frames `entry` is one of.
PlotField PlotFieldOf(const FrameLogEntry& entry, Field field);
// Whether `field` comes in frames like `entry`.
bool Carries(const FrameLogEntry& entry, const PlotField& field);

class FramePlotData {
 public:
  // The fields plotted, in order; what was gathered before is dropped (call
  // Add again for the entries already shown).
  void Choose(std::vector<PlotField> fields);
  const std::vector<PlotField>& Chosen() const { return chosen_; }

  // One frame, in time order: decoded once; each chosen field it carries
  // gets a point, unless its checksum failed, when it gets a bad mark.
  // Every field of its table becomes one that can be chosen.
  void Add(const FrameLogEntry& entry);
  // Forgets what came before `timeMs` (the table dropped those entries).
  void DropBefore(std::int64_t timeMs);
  // Forgets every point and mark; the fields chosen and seen stay.
  void Clear();

  // The points of the i-th chosen field, in time order.
  const std::deque<PlotPoint>& Points(std::size_t i) const { return points_[i]; }
  // The times of the frames of a chosen field's direction whose checksum failed.
  const std::deque<std::int64_t>& BadTimes() const { return bad_; }
  // Every field the frames added so far carried, in the order first seen.
  const std::vector<PlotField>& Seen() const { return seen_; }

  // The oldest and newest time of any point or mark (0 and 0 when none).
  std::int64_t FirstMs() const;
  std::int64_t LastMs() const;

 private:
  void Note(const FrameLogEntry& entry);

  std::vector<PlotField> chosen_;
  std::vector<std::deque<PlotPoint>> points_;
  std::deque<std::int64_t> bad_;
  std::vector<PlotField> seen_;
  // The (direction, protocol, role) triples whose table is in seen_ already.
  std::vector<std::uint32_t> tablesSeen_;
};

// The CSV of `entries` in [fromMs, toMs] that carry a chosen field: a
// header "time,dir,<field names as the frame lines name them>", then one
// row per frame: its ISO time (IsoTime), "rx" or "tx" ("request" or
// "response" for a frame a listener heard, as its frame lines have it), and
// the chosen fields' values; a cell stays empty where the frame does not carry
// the field, and every cell of a frame whose checksum failed. Lines end
// in "\r\n", as RFC 4180 has them.
template <typename Entries>
std::string PlotCsv(const Entries& entries, const std::vector<PlotField>& chosen, std::int64_t fromMs,
                    std::int64_t toMs);
std::string PlotCsvHeader(const std::vector<PlotField>& chosen);
// The row of one entry ("" when it carries no chosen field).
std::string PlotCsvRow(const FrameLogEntry& entry, const std::vector<PlotField>& chosen);

template <typename Entries>
std::string PlotCsv(const Entries& entries, const std::vector<PlotField>& chosen, std::int64_t fromMs,
                    std::int64_t toMs) {
  std::string text = PlotCsvHeader(chosen);
  for (const FrameLogEntry& e : entries) {
    if (e.timeMs >= fromMs && e.timeMs <= toMs) text += PlotCsvRow(e, chosen);
  }
  return text;
}

}  // namespace scooter
