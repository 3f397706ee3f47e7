// The log window's "График" view: decoded fields of either direction
// against the wall clock, up to four at once, each on a value axis of its
// own and named with where its frames come from ("speed_time (от
// устройства)"; a listener hears both ends, each a device: "power_limit (от
// дисплея)", "power (от контроллера)"); the last 10 s, 1 min, 10 min or the
// whole log, following the newest frame unless the log window is paused or
// the user has zoomed in (drag a span of the time axis; "К новым" follows
// again); a frame whose checksum failed is a red mark at the foot of the
// plot, never a value. It saves a picture (PNG) and the plotted frames as
// CSV.
//
// Each axis spans what its field held over the time shown, with a little
// room. A field that held one value has no span to fit: the fields that
// did share one scale, from zero (or the lowest of them, below it) to the
// highest of them, so each line stands at its value against the others
// (brake 1 low, power_limit 40 high, errors 0 at the foot) instead of every
// one in the middle of its own axis.
//
// The data is FramePlotData (no Qt): the frames the table takes are decoded
// as they come, for the fields chosen (and all the table holds once more
// when the choice changes), and a redraw thins each field to at most two
// points per time bucket (MinMaxDecimator), however long the log. The log
// window feeds it from its drain timer, and redraws it from there only
// while it is in front, at most every kRefreshMs.
// Built only where Qt Charts is (BENCH_TOOLS_PLOTS).
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "link/frame_log_plot.h"
#include "link/frame_record_store.h"

class QChart;
class QChartView;
class QComboBox;
class QDateTimeAxis;
class QLabel;
class QLineSeries;
class QListWidget;
class QPushButton;
class QScatterSeries;
class QValueAxis;

namespace scooter {

struct PlotViewSettings {
  QString programName;  // names the default files: "zentor2-plot-..."
  // Tests replace the file dialog and the question; empty: the real ones.
  std::function<QString(const QString& suggested)> chooseFile;
  std::function<bool(const QString& path)> confirmReplace;
};

class PlotView : public QWidget {
  Q_OBJECT
 public:
  enum class Range { Last10s, Last1min, Last10min, Whole };
  static constexpr std::size_t kMaxFields = 4;
  // Time buckets across the plot at most (one per three pixels of its
  // width): at most two points each per field, and the ends.
  static constexpr std::size_t kBuckets = 500;

  // `rows` are the entries the table holds (oldest first); the view reads
  // them again only when the fields chosen change or a CSV is saved.
  PlotView(const FrameRecordStore& rows, PlotViewSettings settings, QWidget* parent = nullptr);

  // The table took `batch`, and now holds nothing older than `oldestMs`.
  void Added(const std::vector<FrameLogEntry>& batch, std::int64_t oldestMs);
  // The table was emptied.
  void Cleared();
  // Draws what the data holds now, over the range in force.
  void Redraw();
  // The drain's redraw: at most every kRefreshMs. Drawing the lines is
  // most of what the plot costs, and a plot that moves on 2.5 times a
  // second is as easy to follow as one that moves 5 times.
  static constexpr qint64 kRefreshMs = 400;
  void Refresh();

  // Plots these fields (at most kMaxFields), ticked in the chooser as a
  // user would; false for one never seen in the log.
  bool Choose(const std::vector<PlotField>& fields);
  // The fields the chooser offers: every one the log's frames carried.
  const std::vector<PlotField>& Offered() const { return data_.Seen(); }
  void SetRange(Range range);
  // Whether the time axis follows the newest frame (false once zoomed).
  bool Following() const { return !zoomed_; }

  // "Сохранить картинку…" and "Сохранить CSV…": ask for a file (and before
  // replacing one), then write it whole. False when nothing was written.
  bool SavePicture();
  bool SaveCsv();

  QChart& Chart() { return *chart_; }
  QLineSeries& SeriesAt(std::size_t i) { return *series_[i]; }
  QScatterSeries& BadMarks() { return *bad_; }
  QDateTimeAxis& TimeAxis() { return *time_; }
  QString StatusText() const;

 private:
  void SyncChooser();
  void ChooserChanged();
  void Rebuild();
  void TimeRange(std::int64_t& from, std::int64_t& to) const;
  QString AskForFile(const QString& title, const QString& suffix, const QString& filter);
  bool WriteFile(const QString& path, const QByteArray& bytes);

  const FrameRecordStore& rows_;
  PlotViewSettings settings_;
  FramePlotData data_;
  std::vector<PlotPoint> thinned_;  // Redraw's scratch
  QListWidget* chooser_;
  QComboBox* range_;
  QPushButton* follow_;
  QLabel* status_;
  QChart* chart_;
  QChartView* view_;
  QDateTimeAxis* time_;
  QValueAxis* markAxis_;
  QScatterSeries* bad_;
  std::vector<QLineSeries*> series_;  // one per chosen field
  std::vector<QValueAxis*> axes_;     // the series' value axes
  QElapsedTimer drawn_;               // since the last Redraw
  bool zoomed_ = false;
  bool settingRange_ = false;  // Redraw moves the time axis, not the user
  bool syncing_ = false;       // the chooser is being filled, not ticked
};

}  // namespace scooter
