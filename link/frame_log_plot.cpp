/*
 * Collects the decoded fields of logged frames into one time series per chosen field, and writes
 * the same choice as CSV. Choose sets the series, then Add takes the entries in time order: it
 * first notes which fields the frame makes available, then stores either points or one bad mark.
 * Carries is the test that both Add and the CSV rows use to match a frame to a chosen field.
 */
#include "link/frame_log_plot.h"

#include <algorithm>
#include <iterator>

#include "link/frame_log_text.h"

namespace scooter {

PlotField PlotFieldOf(const FrameLogEntry& entry, Field field) {
  PlotField f{entry.direction, field, std::nullopt};
  if (entry.tap > 0) f.heard = IsRequest(entry) ? Direction::Request : Direction::Response;
  return f;
}

// Compares only direction and heard side, not the protocol, so a true result does not prove the
// frame has the field; callers still look it up with Find.
bool Carries(const FrameLogEntry& entry, const PlotField& field) {
  const PlotField same = PlotFieldOf(entry, field.field);
  return same.direction == field.direction && same.heard == field.heard;
}

namespace {

bool CarriesAny(const FrameLogEntry& entry, const std::vector<PlotField>& chosen) {
  return std::any_of(chosen.begin(), chosen.end(), [&](const PlotField& c) { return Carries(entry, c); });
}

const FieldValueText* Find(const std::vector<FieldValueText>& fields, Field field) {
  const auto it = std::find_if(fields.begin(), fields.end(), [field](const FieldValueText& f) { return f.field == field; });
  return it == fields.end() ? nullptr : &*it;
}

}  // namespace

void FramePlotData::Choose(std::vector<PlotField> fields) {
  chosen_ = std::move(fields);
  // points_[i] belongs to chosen_[i], so both change together; seen_ and tablesSeen_ stay.
  points_.assign(chosen_.size(), {});
  bad_.clear();
}

void FramePlotData::Note(const FrameLogEntry& entry) {
  // The tap enters only as zero or non-zero, so frames from taps 1 and 2 share a key while a frame
  // without a tap gets its own.
  const std::uint32_t table =
      static_cast<std::uint32_t>(entry.direction) | static_cast<std::uint32_t>(entry.protocol) << 8 |
      static_cast<std::uint32_t>(entry.role) << 16 | static_cast<std::uint32_t>(entry.tap > 0) << 24;
  if (std::find(tablesSeen_.begin(), tablesSeen_.end(), table) != tablesSeen_.end()) return;
  tablesSeen_.push_back(table);
  // Every row of the table decodes, whatever the bytes: a bad frame's
  // protocol still says what its direction carries.
  for (const FieldValue& f : DecodeFrameFields(entry)) {
    const PlotField field = PlotFieldOf(entry, f.field);
    if (std::find(seen_.begin(), seen_.end(), field) == seen_.end()) seen_.push_back(field);
  }
}

void FramePlotData::Add(const FrameLogEntry& entry) {
  // Comes before the filter so that fields can be offered while nothing is chosen yet.
  Note(entry);
  if (!CarriesAny(entry, chosen_)) return;
  if (entry.checksum == ChecksumVerdict::Bad) {
    // One mark per frame, however many chosen fields match it.
    bad_.push_back(entry.timeMs);
    return;
  }
  const std::vector<FieldValueText> fields = FrameFieldTexts(entry);
  for (std::size_t i = 0; i < chosen_.size(); ++i) {
    if (!Carries(entry, chosen_[i])) continue;
    if (const FieldValueText* f = Find(fields, chosen_[i].field)) points_[i].push_back({entry.timeMs, f->value});
  }
}

// Popping from the front relies on time order; an entry at exactly timeMs stays.
void FramePlotData::DropBefore(std::int64_t timeMs) {
  for (auto& points : points_) {
    while (!points.empty() && points.front().timeMs < timeMs) points.pop_front();
  }
  while (!bad_.empty() && bad_.front() < timeMs) bad_.pop_front();
}

void FramePlotData::Clear() {
  for (auto& points : points_) points.clear();
  bad_.clear();
}

std::int64_t FramePlotData::FirstMs() const {
  // Tells a real time from the initial 0: with no marks and series starting at 500 and 300, the
  // result is 300, not 0.
  bool any = !bad_.empty();
  std::int64_t first = any ? bad_.front() : 0;
  for (const auto& points : points_) {
    if (points.empty()) continue;
    first = any ? std::min(first, points.front().timeMs) : points.front().timeMs;
    any = true;
  }
  return first;
}

std::int64_t FramePlotData::LastMs() const {
  bool any = !bad_.empty();
  std::int64_t last = any ? bad_.back() : 0;
  for (const auto& points : points_) {
    if (points.empty()) continue;
    last = any ? std::max(last, points.back().timeMs) : points.back().timeMs;
    any = true;
  }
  return last;
}

std::string PlotCsvHeader(const std::vector<PlotField>& chosen) {
  std::string text = "time,dir";
  for (const PlotField& c : chosen) {
    text += ',';
    text += FieldName(c.field);
  }
  return text + "\r\n";
}

std::string PlotCsvRow(const FrameLogEntry& entry, const std::vector<PlotField>& chosen) {
  if (!CarriesAny(entry, chosen)) return {};
  std::string row = IsoTime(entry.timeMs);
  if (entry.tap > 0)
    row += IsRequest(entry) ? ",request" : ",response";
  else
    row += entry.direction == FrameDirection::Rx ? ",rx" : ",tx";
  const bool bad = entry.checksum == ChecksumVerdict::Bad;
  // With no fields every lookup fails, so a bad frame with two chosen fields ends in ",,".
  const std::vector<FieldValueText> fields = bad ? std::vector<FieldValueText>{} : FrameFieldTexts(entry);
  for (const PlotField& c : chosen) {
    // The comma precedes the check so that a skipped cell keeps its column under the header.
    row += ',';
    if (!Carries(entry, c)) continue;
    if (const FieldValueText* f = Find(fields, c.field)) row += f->text;
  }
  return row + "\r\n";
}

}  // namespace scooter
