#include "widgets/plot_view.h"

#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QListWidget>
#include <QPen>
#include <QPixmap>
#include <QPushButton>
#include <QScatterSeries>
#include <QValueAxis>
#include <QVBoxLayout>
#include <algorithm>
#include <string_view>

#include "link/utf8_path.h"
#include "link/whole_file.h"
#include "widgets/log_window.h"

namespace scooter {

namespace {

// Where the field's frames come from, as the log's direction column says it
// in the programs that play one end; a listener hears both ends, each a
// device, and names the one that sent the frame.
QString Source(const PlotField& f) {
  if (f.heard) return *f.heard == Direction::Request ? QStringLiteral("от дисплея") : QStringLiteral("от контроллера");
  return f.direction == FrameDirection::Rx ? QStringLiteral("от устройства") : QStringLiteral("к устройству");
}

QString FieldLabel(const PlotField& f) {
  const std::string_view name = FieldName(f.field);
  return QStringLiteral("%1 (%2)").arg(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())), Source(f));
}

// Zero stands for "no fixed span": TimeRange then starts at the oldest entry instead of counting
// back from the newest.
std::int64_t SpanMs(PlotView::Range range) {
  switch (range) {
    case PlotView::Range::Last10s: return 10'000;
    case PlotView::Range::Last1min: return 60'000;
    case PlotView::Range::Last10min: return 600'000;
    case PlotView::Range::Whole: break;
  }
  return 0;
}

// One colour per plotted field, its line, its axis and the axis's labels;
// red is the bad frames' mark.
const QColor& Colour(std::size_t i) {
  static const QColor kColours[PlotView::kMaxFields] = {QColor(0x1F, 0x77, 0xB4), QColor(0xFF, 0x7F, 0x0E),
                                                        QColor(0x2C, 0xA0, 0x2C), QColor(0x94, 0x67, 0xBD)};
  // The remainder keeps the index inside the table; index 4 would take the first colour again.
  return kColours[i % PlotView::kMaxFields];
}

constexpr double kMarkHeight = 0.03;  // the bad frames' marks, on an axis of 0..1

}  // namespace

PlotView::PlotView(const FrameRecordStore& rows, PlotViewSettings settings, QWidget* parent)
    : QWidget(parent),
      rows_(rows),
      settings_(std::move(settings)),
      chooser_(new QListWidget(this)),
      range_(new QComboBox(this)),
      follow_(new QPushButton(QStringLiteral("К новым"), this)),
      status_(new QLabel(this)),
      chart_(new QChart),
      view_(new QChartView(chart_, this)),
      time_(new QDateTimeAxis),
      markAxis_(new QValueAxis),
      bad_(new QScatterSeries) {
  chooser_->setObjectName(QStringLiteral("plotFields"));
  range_->setObjectName(QStringLiteral("plotRange"));
  range_->addItems(
      {QStringLiteral("10 с"), QStringLiteral("1 мин"), QStringLiteral("10 мин"), QStringLiteral("весь журнал")});
  range_->setCurrentIndex(static_cast<int>(Range::Last1min));
  follow_->setEnabled(false);
  status_->setWordWrap(true);
  auto* savePicture = new QPushButton(QStringLiteral("Сохранить картинку…"), this);
  auto* saveCsv = new QPushButton(QStringLiteral("Сохранить CSV…"), this);

  chart_->setAnimationOptions(QChart::NoAnimation);
  chart_->legend()->setAlignment(Qt::AlignTop);
  chart_->setMargins(QMargins(4, 4, 4, 4));
  time_->setFormat(QStringLiteral("HH:mm:ss"));
  time_->setTickCount(7);
  chart_->addAxis(time_, Qt::AlignBottom);
  markAxis_->setRange(0, 1);
  markAxis_->setVisible(false);
  chart_->addAxis(markAxis_, Qt::AlignLeft);
  bad_->setName(QStringLiteral("КС не сошлась"));
  bad_->setColor(Qt::red);
  bad_->setBorderColor(Qt::red);
  bad_->setMarkerSize(7);
  chart_->addSeries(bad_);
  bad_->attachAxis(time_);
  bad_->attachAxis(markAxis_);
  // Drag across the plot to look closer at a span of time; the right button
  // steps back out.
  view_->setRubberBand(QChartView::HorizontalRubberBand);
  view_->setMinimumSize(400, 250);

  auto* side = new QVBoxLayout;
  side->addWidget(new QLabel(QStringLiteral("Поля (до %1):").arg(kMaxFields), this));
  side->addWidget(chooser_, 1);
  side->addWidget(new QLabel(QStringLiteral("Время:"), this));
  side->addWidget(range_);
  side->addWidget(follow_);
  side->addWidget(savePicture);
  side->addWidget(saveCsv);
  side->addWidget(status_);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(side);
  layout->addWidget(view_, 1);
  chooser_->setMaximumWidth(chooser_->fontMetrics().horizontalAdvance(
                                FieldLabel({FrameDirection::Rx, Field::CruiseConfirm, Direction::Response})) +
                            40);

  connect(chooser_, &QListWidget::itemChanged, this, [this] {
    if (!syncing_) ChooserChanged();
  });
  connect(range_, &QComboBox::currentIndexChanged, this, [this] {
    zoomed_ = false;
    follow_->setEnabled(false);
    Redraw();
  });
  connect(follow_, &QPushButton::clicked, this, [this] {
    zoomed_ = false;
    follow_->setEnabled(false);
    Redraw();
  });
  // Any change of the time axis not made by Redraw is the user's zoom.
  connect(time_, &QDateTimeAxis::rangeChanged, this, [this] {
    if (settingRange_) return;
    zoomed_ = true;
    follow_->setEnabled(true);
    Redraw();
  });
  connect(savePicture, &QPushButton::clicked, this, [this] { SavePicture(); });
  connect(saveCsv, &QPushButton::clicked, this, [this] { SaveCsv(); });
}

// The number of seen fields is compared before and after, so the chooser is touched only when a
// batch brought a field not met before. Drawing is left to Refresh, which limits how often it
// happens.
void PlotView::Added(const std::vector<FrameLogEntry>& batch, std::int64_t oldestMs) {
  const std::size_t seen = data_.Seen().size();
  for (const FrameLogEntry& e : batch) data_.Add(e);
  data_.DropBefore(oldestMs);
  if (data_.Seen().size() != seen) SyncChooser();
}

void PlotView::Cleared() {
  data_.Clear();
  Redraw();
}

// Adds the missing tail only: with 3 items and 5 seen fields, it appends those at 3 and 4, and the
// ticks already made stay. This relies on new fields being added at the end of Seen, so that a row
// number equals a field's index there. The flag is needed because setting up an item in the list
// emits itemChanged, which would run ChooserChanged on a half-filled item.
void PlotView::SyncChooser() {
  syncing_ = true;
  const auto& seen = data_.Seen();
  for (auto i = static_cast<std::size_t>(chooser_->count()); i < seen.size(); ++i) {
    auto* item = new QListWidgetItem(FieldLabel(seen[i]), chooser_);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    item->setData(Qt::UserRole, static_cast<int>(i));
  }
  syncing_ = false;
}

// Too many fields or an unseen one is refused before any tick changes. After that, each
// setCheckState that changes a tick runs ChooserChanged through the signal, just as a click does.
// The final comparison catches the rest: {A, A} ticks A once, so the choice is {A} and the result
// is false, though the ticks have changed. An empty list clears the plot and returns true.
bool PlotView::Choose(const std::vector<PlotField>& fields) {
  if (fields.size() > kMaxFields) return false;
  const auto& seen = data_.Seen();
  std::vector<int> rows;
  for (const PlotField& f : fields) {
    const auto at = std::find(seen.begin(), seen.end(), f);
    if (at == seen.end()) return false;
    rows.push_back(static_cast<int>(at - seen.begin()));
  }
  for (int row = 0; row < chooser_->count(); ++row) chooser_->item(row)->setCheckState(Qt::Unchecked);
  // Ticked one by one, so the fields keep the order given.
  for (int row : rows) chooser_->item(row)->setCheckState(Qt::Checked);
  return data_.Chosen() == fields;
}

void PlotView::ChooserChanged() {
  const auto& seen = data_.Seen();
  std::vector<PlotField> chosen;
  // The fields still ticked keep their places (and colours); a newly ticked
  // one comes last.
  for (const PlotField& f : data_.Chosen()) {
    const auto at = std::find(seen.begin(), seen.end(), f);
    if (chooser_->item(static_cast<int>(at - seen.begin()))->checkState() == Qt::Checked) chosen.push_back(f);
  }
  // Second pass, for the new ticks: rows not ticked and fields the first pass kept are skipped,
  // and the remainder is appended while there is room.
  for (int row = 0; row < chooser_->count(); ++row) {
    QListWidgetItem* item = chooser_->item(row);
    const PlotField& f = seen[static_cast<std::size_t>(item->data(Qt::UserRole).toInt())];
    if (item->checkState() != Qt::Checked || std::find(chosen.begin(), chosen.end(), f) != chosen.end()) continue;
    // A fifth tick is taken back and the reason shown. `syncing_` keeps that untick from calling
    // this method again from inside its own loop.
    if (chosen.size() == kMaxFields) {
      syncing_ = true;
      item->setCheckState(Qt::Unchecked);
      syncing_ = false;
      status_->setText(QStringLiteral("Не больше %1 полей сразу").arg(kMaxFields));
      continue;
    }
    chosen.push_back(f);
  }
  // After a refused tick the choice is what it was, so the costly Rebuild is skipped.
  if (chosen == data_.Chosen()) return;
  data_.Choose(chosen);
  Rebuild();
}

void PlotView::Rebuild() {
  // Points are decoded for the chosen fields as frames are added, so the held frames go through
  // again to give a newly ticked field its past, not just what comes next.
  for (const FrameLogEntry& e : rows_) data_.Add(e);
  // removeSeries and removeAxis hand ownership back to the caller, so each object is deleted here;
  // without that, every change of the choice would leave the old ones behind.
  for (QLineSeries* s : series_) {
    chart_->removeSeries(s);
    delete s;
  }
  for (QValueAxis* a : axes_) {
    chart_->removeAxis(a);
    delete a;
  }
  series_.clear();
  axes_.clear();
  const auto& chosen = data_.Chosen();
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    auto* series = new QLineSeries;
    series->setName(FieldLabel(chosen[i]));
    // A cosmetic hairline: any other pen is stroked as a path, several times
    // the cost of the line itself for a thousand points five times a second.
    QPen pen(Colour(i));
    pen.setWidth(1);
    pen.setCosmetic(true);
    series->setPen(pen);
    chart_->addSeries(series);
    auto* axis = new QValueAxis;
    const std::string_view name = FieldName(chosen[i].field);
    axis->setTitleText(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    axis->setTitleBrush(Colour(i));
    axis->setLabelsColor(Colour(i));
    axis->setLinePenColor(Colour(i));
    axis->setLabelFormat(QStringLiteral("%g"));
    // Two axes on each side, the first of each side next to the plot.
    chart_->addAxis(axis, i % 2 == 0 ? Qt::AlignLeft : Qt::AlignRight);
    series->attachAxis(time_);
    series->attachAxis(axis);
    series_.push_back(series);
    axes_.push_back(axis);
  }
  Redraw();
}

void PlotView::TimeRange(std::int64_t& from, std::int64_t& to) const {
  if (zoomed_) {
    from = time_->min().toMSecsSinceEpoch();
    to = time_->max().toMSecsSinceEpoch();
    return;
  }
  const std::int64_t newest = rows_.empty() ? QDateTime::currentMSecsSinceEpoch() : rows_.TimeMs(rows_.size() - 1);
  const std::int64_t oldest = rows_.empty() ? newest : rows_.TimeMs(0);
  const std::int64_t span = SpanMs(static_cast<Range>(range_->currentIndex()));
  from = span > 0 ? newest - span : oldest;
  to = std::max(newest, from + 1000);
}

void PlotView::SetRange(Range range) { range_->setCurrentIndex(static_cast<int>(range)); }

void PlotView::Refresh() {
  // A little early still counts: the drain's timer does not tick exactly.
  if (drawn_.isValid() && drawn_.elapsed() < kRefreshMs - 50) return;
  Redraw();
}

void PlotView::Redraw() {
  drawn_.start();
  std::int64_t from = 0, to = 0;
  TimeRange(from, to);
  if (!zoomed_) {
    settingRange_ = true;
    time_->setRange(QDateTime::fromMSecsSinceEpoch(from), QDateTime::fromMSecsSinceEpoch(to));
    settingRange_ = false;
  }
  // A bucket for every three pixels of the plot's width: two points each
  // draw every detail the plot can show, and drawing the line is most of a
  // redraw's cost.
  const auto width = static_cast<std::size_t>(std::max(0.0, chart_->plotArea().width()));
  const MinMaxDecimator decimator(std::clamp<std::size_t>(width / 3, 50, kBuckets));
  QList<QPointF> points;
  struct Span {
    double low = 0, high = 0;
    bool any = false;
  };
  std::vector<Span> spans(series_.size());
  // The one scale of the fields that hold one value: zero and every such value.
  double flatLow = 0, flatHigh = 0;
  for (std::size_t i = 0; i < series_.size(); ++i) {
    const std::deque<PlotPoint>& all = data_.Points(i);
    decimator.Decimate(all.begin(), all.end(), from, to, thinned_);
    points.clear();
    points.reserve(static_cast<qsizetype>(thinned_.size()));
    Span& span = spans[i];
    for (const PlotPoint& p : thinned_) {
      points.append(QPointF(static_cast<qreal>(p.timeMs), p.value));
      span.low = span.any ? std::min(span.low, p.value) : p.value;
      span.high = span.any ? std::max(span.high, p.value) : p.value;
      span.any = true;
    }
    series_[i]->replace(points);
    if (span.any && span.low == span.high) {
      flatLow = std::min(flatLow, span.low);
      flatHigh = std::max(flatHigh, span.high);
    }
  }
  if (flatHigh == flatLow) flatHigh = flatLow + 1;  // only zeros: they lie at the foot
  for (std::size_t i = 0; i < series_.size(); ++i) {
    Span span = spans[i];
    if (!span.any) {
      span = {-1, 1, false};
    } else if (span.low == span.high) {
      span = {flatLow, flatHigh, true};
    }
    // A little room above and below.
    const double pad = (span.high - span.low) * 0.05;
    axes_[i]->setRange(span.low - pad, span.high + pad);
    // Round steps on the axis (0, 200, 400 rather than -44, 198, 440).
    axes_[i]->applyNiceNumbers();
  }
  // The marks are thinned like a field, from their times.
  std::vector<PlotPoint> marks;
  const auto& badTimes = data_.BadTimes();
  for (auto t = std::lower_bound(badTimes.begin(), badTimes.end(), from); t != badTimes.end() && *t <= to; ++t)
    marks.push_back({*t, kMarkHeight});
  decimator.Decimate(marks, from, to, thinned_);
  points.clear();
  for (const PlotPoint& p : thinned_) points.append(QPointF(static_cast<qreal>(p.timeMs), p.value));
  bad_->replace(points);
  markAxis_->setRange(0, 1);
}

// Returns an empty path both when the user cancels and when replacing a file is refused; callers
// treat the two alike and write nothing. The dialog's own overwrite question is turned off because
// MayReplace asks it, for a path from `chooseFile` as well.
QString PlotView::AskForFile(const QString& title, const QString& suffix, const QString& filter) {
  const QString suggested = QDir::current().filePath(
      QStringLiteral("%1-plot-%2.%3")
          .arg(settings_.programName, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")),
               suffix));
  const QString path = settings_.chooseFile ? settings_.chooseFile(suggested)
                                            : QFileDialog::getSaveFileName(this, title, suggested, filter, nullptr,
                                                                           QFileDialog::DontConfirmOverwrite);
  if (path.isEmpty() || !MayReplace(this, path, settings_.confirmReplace)) return {};
  return path;
}

bool PlotView::WriteFile(const QString& path, const QByteArray& bytes) {
  const std::optional<int> error =
      WriteWholeFile(PathFromUtf8(path.toStdString()), std::string_view(bytes.constData(), bytes.size()));
  status_->setText(
      error ? QStringLiteral("Файл %1 не записан: %2").arg(path, QString::fromStdString(FileErrorText(*error)))
            : QStringLiteral("Сохранено в %1").arg(path));
  return !error;
}

bool PlotView::SavePicture() {
  const QString path =
      AskForFile(QStringLiteral("Сохранить картинку"), QStringLiteral("png"), QStringLiteral("PNG (*.png)"));
  if (path.isEmpty()) return false;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // Grabbed after the dialog has closed, so the picture shows the plot as it is then. It takes in
  // the chart view alone, without the chooser and buttons, and is encoded in memory so that
  // WriteFile handles both formats.
  view_->grab().save(&buffer, "PNG");
  return WriteFile(path, bytes);
}

bool PlotView::SaveCsv() {
  if (data_.Chosen().empty()) {
    status_->setText(QStringLiteral("Не выбрано ни одного поля"));
    return false;
  }
  const QString path =
      AskForFile(QStringLiteral("Сохранить CSV"), QStringLiteral("csv"), QStringLiteral("CSV (*.csv)"));
  if (path.isEmpty()) return false;
  // The frames of the time shown, every one of them, not the thinned points.
  std::int64_t from = 0, to = 0;
  TimeRange(from, to);
  const std::string text = PlotCsv(rows_, data_.Chosen(), from, to);
  return WriteFile(path, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
}

QString PlotView::StatusText() const { return status_->text(); }

}  // namespace scooter
