#include "widgets/log_window.h"

#include <QAction>
#include <QClipboard>
#include <QColor>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "link/frame_log_text.h"
#include "link/link_state.h"
#include "link/log_file.h"
#include "link/utf8_path.h"
#include "link/whole_file.h"
#include "protocol/protocol_description.h"
#include "widgets/hex_font.h"
#if BENCH_TOOLS_PLOTS
#include "widgets/plot_view.h"
#endif

namespace scooter {

namespace {

// The bytes the hex column holds whole: the longest frame of the loaded
// protocols (at its shortest where its length travels in it), up to 32; a
// longer frame's cell ends in an ellipsis and the pane below holds it whole.
std::size_t LongestShownFrame() {
  std::size_t longest = 0;
  for (const ProtocolDescription* protocol : Protocols())
    longest = std::max({longest, protocol->request.length, protocol->response.length});
  return std::clamp<std::size_t>(longest, 1, 32);
}

QString FieldText(Field field) {
  const std::string_view name = FieldName(field);
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

// Values as the frame lines write them: a field in tenths shows its tenths.
QString Summary(const FrameLogEntry& entry) {
  QStringList parts;
  for (const FieldValueText& f : FrameFieldTexts(entry))
    parts << QStringLiteral("%1=%2").arg(FieldText(f.field), QString::fromStdString(f.text));
  return parts.join(QStringLiteral(", "));
}

}  // namespace

// The bound is raised to at least 1. With 0, Append would skip the whole batch and announce an
// insertion whose last row comes before its first.
FrameTableModel::FrameTableModel(std::size_t keep, QObject* parent,
                                 std::function<QString(const FrameLogEntry&)> directionText)
    : QAbstractTableModel(parent), keep_(std::max<std::size_t>(keep, 1)), directionText_(std::move(directionText)) {}

// A valid parent is a cell, and cells of a flat table have no children, so the answer there must
// be 0.
int FrameTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FrameTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant FrameTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  // A view asks for many roles of every cell it paints: the record is read
  // back only for those that show something.
  if (role != Qt::DisplayRole && role != Qt::ForegroundRole && role != Qt::ToolTipRole) return {};
  const FrameLogEntry e = At(index.row());
  // A frame whose checksum fails stands out in red.
  if (role == Qt::ForegroundRole && e.checksum == ChecksumVerdict::Bad) return QColor(Qt::red);
  // The summary may be wider than its column: the whole of it on hovering.
  if (role == Qt::ToolTipRole && index.column() == Summary) return scooter::Summary(e);
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case Time: return QDateTime::fromMSecsSinceEpoch(e.timeMs).toString(QStringLiteral("HH:mm:ss.zzz"));
    case Direction:
      if (directionText_) return directionText_(e);
      return e.direction == FrameDirection::Rx ? QStringLiteral("от устройства") : QStringLiteral("к устройству");
    case Hex: return QString::fromStdString(FrameHex(e));
    case Checksum:
      switch (e.checksum) {
        case ChecksumVerdict::Ok: return QStringLiteral("✓");
        case ChecksumVerdict::Bad: return QStringLiteral("✗");
        case ChecksumVerdict::None: return QStringLiteral("—");
      }
      return {};
    case Summary: return scooter::Summary(e);
    default: return {};
  }
}

QVariant FrameTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case Time: return QStringLiteral("Время");
    case Direction: return QStringLiteral("Направление");
    case Hex: return QStringLiteral("Байты");
    case Checksum: return QStringLiteral("КС");
    case Summary: return QStringLiteral("Поля");
    default: return {};
  }
}

void FrameTableModel::Append(const std::vector<FrameLogEntry>& batch) {
  if (batch.empty()) return;
  // A batch larger than the bound keeps only its newest part.
  const std::size_t skip = batch.size() > keep_ ? batch.size() - keep_ : 0;
  droppedOlder_ += skip;
  const std::size_t adding = batch.size() - skip;
  const std::size_t overflow = rows_.size() + adding > keep_ ? rows_.size() + adding - keep_ : 0;
  if (overflow > 0) {
    beginRemoveRows({}, 0, static_cast<int>(overflow) - 1);
    rows_.pop_front(overflow);
    endRemoveRows();
    droppedOlder_ += overflow;
  }
  const int first = static_cast<int>(rows_.size());
  beginInsertRows({}, first, first + static_cast<int>(adding) - 1);
  for (auto e = batch.begin() + static_cast<std::ptrdiff_t>(skip); e != batch.end(); ++e) rows_.push_back(*e);
  endInsertRows();
}

// A reset makes the view forget its current row without emitting currentRowChanged, so the caller
// has to empty the field pane itself.
void FrameTableModel::Clear() {
  beginResetModel();
  rows_.clear();
  droppedOlder_ = 0;
  endResetModel();
}

LogWindow::LogWindow(LogWindowSettings settings, QWidget* parent)
    : QWidget(parent, settings.embedded ? Qt::Widget : Qt::Window),
      settings_(std::move(settings)),
      log_(std::make_unique<FrameLog>()),
      model_(new FrameTableModel(settings_.keep, this, settings_.directionText)),
      table_(new QTableView(this)),
      fields_(new QPlainTextEdit(this)),
      counts_(new QLabel(this)),
      status_(new QLabel(this)),
      pause_(new QPushButton(QStringLiteral("Пауза"), this)),
      record_(new QPushButton(QStringLiteral("Записать в файл…"), this)) {
  setWindowTitle(QString::fromUtf8(kLogWindowTitle));
  table_->setModel(model_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->verticalHeader()->setVisible(false);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setFont(MakeHexFont());
  // One line per frame, each column wide enough for its longest text: the
  // whole of the longest frame, the time, the longer direction.
  table_->setWordWrap(false);
  const QFontMetrics metrics(table_->font());
  table_->verticalHeader()->setDefaultSectionSize(metrics.height() + 6);
  const auto fit = [&](int column, const QString& longest) {
    table_->setColumnWidth(column, metrics.horizontalAdvance(longest) + 16);
  };
  fit(FrameTableModel::Time, QStringLiteral("00:00:00.000"));
  fit(FrameTableModel::Direction,
      settings_.longestDirection.isEmpty() ? QStringLiteral("от устройства") : settings_.longestDirection);
  fit(FrameTableModel::Hex, QString(3 * static_cast<int>(LongestShownFrame()) - 1, QLatin1Char('0')));
  fit(FrameTableModel::Checksum, QStringLiteral("КС"));
  fields_->setReadOnly(true);
  fields_->setFont(MakeHexFont());
  pause_->setCheckable(true);
  pause_->setObjectName(QStringLiteral("pauseButton"));
  auto* clear = new QPushButton(QStringLiteral("Очистить"), this);

  auto* split = new QSplitter(Qt::Vertical, this);
  split->addWidget(table_);
  split->addWidget(fields_);
  split->setStretchFactor(0, 4);
  split->setStretchFactor(1, 1);
  // Room below for a QS-S4 request whole: time, bytes and nine fields.
  split->setSizes({QFontMetrics(table_->font()).height() * 20, QFontMetrics(fields_->font()).height() * 13});
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(pause_);
  buttons->addWidget(clear);
  buttons->addWidget(record_);
  buttons->addStretch(1);
  auto* layout = new QVBoxLayout(this);
#if BENCH_TOOLS_PLOTS
  tabs_ = new QTabWidget(this);
  tabs_->addTab(split, QStringLiteral("Таблица"));
  plot_ = new PlotView(model_->Rows(),
                       {settings_.programName, settings_.chooseFile, settings_.confirmReplace}, this);
  tabs_->addTab(plot_, QStringLiteral("График"));
  // The plot is drawn while it is in front only: from the drain, and when
  // it comes to the front.
  connect(tabs_, &QTabWidget::currentChanged, this, [this] {
    if (tabs_->currentWidget() == plot_) plot_->Redraw();
  });
  layout->addWidget(tabs_, 1);
#else
  layout->addWidget(split, 1);
#endif
  layout->addWidget(counts_);
  layout->addWidget(status_);
  layout->addLayout(buttons);
  if (!settings_.embedded) resize(1240, 600);

  connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { ShowSelected(); });
  // Ctrl+C in the table copies the selected frame's bytes, as hex.
  auto* copy = new QAction(this);
  copy->setShortcut(QKeySequence::Copy);
  copy->setShortcutContext(Qt::WidgetShortcut);
  table_->addAction(copy);
  connect(copy, &QAction::triggered, this, [this] {
    const QModelIndex current = table_->selectionModel()->currentIndex();
    if (current.isValid())
      QGuiApplication::clipboard()->setText(QString::fromStdString(FrameHex(model_->At(current.row()))));
  });
  connect(pause_, &QPushButton::toggled, this, [this](bool paused) {
    pause_->setText(paused ? QStringLiteral("Продолжить") : QStringLiteral("Пауза"));
    if (!paused) Drain();
  });
  connect(clear, &QPushButton::clicked, this, [this] {
    held_.clear();
    gapText_.clear();
    model_->Clear();
    fields_->clear();
#if BENCH_TOOLS_PLOTS
    plot_->Cleared();
#endif
    UpdateCounts();
  });
  connect(record_, &QPushButton::clicked, this, [this] {
    if (Recording())
      StopRecording();
    else
      StartRecording();
  });
  // The program's end closes a recording with everything drained.
  connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { StopRecording(); });
  connect(&timer_, &QTimer::timeout, this, [this] { Drain(); });
  timer_.start(settings_.drainEvery);
  UpdateCounts();
}

// Has to run in this body, while the log, the file and the child widgets that StopRecording uses
// still exist.
LogWindow::~LogWindow() { StopRecording(); }

namespace {

// The most records a drain takes from the log, or unpacks from what was
// held while paused, at once: its scratch and the recording's text of them
// stay small however many came since the last.
constexpr std::size_t kDrainChunk = 4096;

}  // namespace

void LogWindow::Hold(const std::vector<FrameLogEntry>& batch) {
  for (const FrameLogEntry& e : batch) held_.push_back(e);
  // The table keeps only `keep` entries anyway.
  if (held_.size() > settings_.keep) held_.pop_front(held_.size() - settings_.keep);
}

void LogWindow::Drain() {
  const bool paused = pause_->isChecked();
  bool shown = false;
  if (!paused && !held_.empty()) {
    // What was held comes first, as it came.
    for (std::size_t i = 0; i < held_.size();) {
      batch_.clear();
      for (; i < held_.size() && batch_.size() < kDrainChunk; ++i) batch_.push_back(held_[i]);
      Show(batch_);
    }
    held_.clear();
    shown = true;
  }
  // A chunk with fewer frames than asked for ends the drain: the log is
  // empty (or noise, which the table leaves out, filled the chunk: the rest
  // comes with the next drain).
  for (bool more = true; more;) {
    batch_.clear();
    more = log_->Drain(batch_, kDrainChunk) == kDrainChunk;
    if (batch_.empty()) break;
    Record(batch_);
    if (paused) {
      Hold(batch_);
    } else {
      Show(batch_);
      shown = true;
    }
  }
  if (Recording() && settings_.portOpen && !settings_.portOpen()) {
    StopRecording();
    status_->setText(QStringLiteral("Запись закончена: порт закрыт"));
  }
#if BENCH_TOOLS_PLOTS
  if (shown && tabs_->currentWidget() == plot_ && isVisible()) plot_->Refresh();
#else
  (void)shown;
#endif
  UpdateCounts();
}

void LogWindow::Show(const std::vector<FrameLogEntry>& batch) {
  // Follow the newest frame unless the user has scrolled up to read.
  QScrollBar* bar = table_->verticalScrollBar();
  const bool atBottom = bar->value() >= bar->maximum();
  model_->Append(batch);
  if (atBottom) table_->scrollToBottom();
#if BENCH_TOOLS_PLOTS
  plot_->Added(batch, model_->Rows().TimeMs(0));
#endif
}

bool LogWindow::ShowPlot() {
#if BENCH_TOOLS_PLOTS
  // A change of tab emits currentChanged, whose handler redraws the plot; if the tab is already in
  // front, nothing is emitted.
  tabs_->setCurrentWidget(plot_);
  return true;
#else
  return false;
#endif
}

bool MayReplace(QWidget* parent, const QString& path, const std::function<bool(const QString&)>& confirm) {
  const QFileInfo info(path);
  // exists() follows a link and is false when the target is missing, so the second test makes a
  // dangling link count as something to be replaced.
  if (!info.exists() && !info.isSymLink()) return true;
  return confirm ? confirm(path)
                 : QMessageBox::question(parent, QString::fromUtf8(kLogWindowTitle),
                                         QStringLiteral("Файл %1 уже есть. Заменить его?").arg(path)) ==
                       QMessageBox::Yes;
}

// The batch is joined into one string and so costs a single append to the file. Without a
// formatLine no frame is written, though gap lines still are.
void LogWindow::Record(const std::vector<FrameLogEntry>& batch) {
  if (!Recording() || !settings_.formatLine) return;
  std::string lines;
  for (const FrameLogEntry& e : batch) lines += settings_.formatLine(e, log_->StartMs());
  Write(lines);
}

void LogWindow::Write(const std::string& lines) {
  if (!Recording() || file_->Append(lines)) return;
  // The reason is fetched before the reset destroys the file object that holds it. From then on
  // Recording() is false, and later batches pass by the file without another attempt.
  const QString reason = QString::fromStdString(FileErrorText(file_->Error()));
  file_.reset();
  record_->setText(QStringLiteral("Записать в файл…"));
  status_->setText(QStringLiteral("Запись остановлена: %1").arg(reason));
}

bool LogWindow::StartRecording() {
  const QString suggested = QDir::current().filePath(
      QStringLiteral("%1-%2.jsonl")
          .arg(settings_.programName, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
  // The dialog's own overwrite question is switched off because RecordTo asks through MayReplace;
  // otherwise the user would be asked twice.
  const QString path = settings_.chooseFile
                           ? settings_.chooseFile(suggested)
                           : QFileDialog::getSaveFileName(this, QStringLiteral("Записать журнал"), suggested,
                                                          QStringLiteral("JSON Lines (*.jsonl)"), nullptr,
                                                          QFileDialog::DontConfirmOverwrite);
  if (path.isEmpty()) return false;
  return RecordTo(path);
}

// An earlier recording is ended first, and it stays ended even if the user then declines to
// replace the file or the new one cannot be created.
bool LogWindow::RecordTo(const QString& path) {
  StopRecording();
  // Frames drained before this moment are not part of the recording.
  Drain();
  // Looked up before the question is asked, so Create is told what was there beforehand. The
  // message box runs its own event loop: the timer goes on draining meanwhile, but file_ is still
  // null and those frames are not recorded.
  const QFileInfo info(path);
  const bool there = info.exists() || info.isSymLink();
  if (!MayReplace(this, path, settings_.confirmReplace)) return false;
  int error = 0;
  file_ = LogFile::Create(PathFromUtf8(path.toStdString()), there, error);
  if (!file_) {
    status_->setText(QStringLiteral("Файл %1 не создан: %2").arg(path, QString::fromStdString(FileErrorText(error))));
    return false;
  }
  record_->setText(QStringLiteral("Остановить запись"));
  status_->setText(QStringLiteral("Запись в %1").arg(path));
  return true;
}

void LogWindow::StopRecording() {
  if (!Recording()) return;
  // What the log still holds goes into the file before it closes, all of
  // it, noise or not, and is shown by the next drain.
  std::vector<FrameLogEntry> rest;
  log_->Drain(rest);
  Record(rest);
  Hold(rest);
  if (!file_) return;  // the last write failed and said so
  const bool closed = file_->Close();
  const QString reason = closed ? QString() : QString::fromStdString(FileErrorText(file_->Error()));
  file_.reset();
  record_->setText(QStringLiteral("Записать в файл…"));
  status_->setText(closed ? QStringLiteral("Запись закончена") : QStringLiteral("Запись остановлена: %1").arg(reason));
}

void LogWindow::MarkGap(const std::string& line) {
  Drain();
  Write(line);
  UpdateCounts();
}

namespace {

QString ClockText(std::int64_t ms) {
  return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss.zzz"));
}

}  // namespace

// gapText_ is set before MarkGap, because the Drain inside it already rebuilds the line of counts.
void LogWindow::MarkLinkLost(const std::string& line) {
  lostAtMs_ = log_->NowMs();
  gapText_ = QStringLiteral("связь потеряна в %1").arg(ClockText(lostAtMs_));
  MarkGap(line);
}

// Uses the moment noted by MarkLinkLost if there is one, else counts back from now: back at 50000
// ms after a gap of 1200 ms gives a loss at 48800 ms. Zeroing lostAtMs_ keeps the next gap from
// reusing this start.
void LogWindow::MarkLinkBack(const std::string& line, std::int64_t gapMs) {
  const std::int64_t backMs = log_->NowMs();
  const std::int64_t lostMs = lostAtMs_ != 0 ? lostAtMs_ : backMs - gapMs;
  gapText_ = QStringLiteral("перерыв в связи %1 мс: с %2 по %3").arg(gapMs).arg(ClockText(lostMs), ClockText(backMs));
  lostAtMs_ = 0;
  MarkGap(line);
}

QString LogWindow::StatusText() const { return status_->text(); }

QString LogWindow::CountsText() const { return counts_->text(); }

void LogWindow::ShowSelected() {
  const QModelIndex current = table_->selectionModel()->currentIndex();
  if (!current.isValid()) {
    fields_->clear();
    return;
  }
  const FrameLogEntry& e = model_->At(current.row());
  // The whole frame first, to be selected and copied from here.
  QString text = QStringLiteral("время: %1\nбайты: %2\n")
                     .arg(QString::fromStdString(IsoTime(e.timeMs)), QString::fromStdString(FrameHex(e)));
  // A listener's frame: which tap heard it, and the request a response answers.
  if (e.tap != 0) {
    text += QStringLiteral("канал: %1, кадр № %2\n").arg(e.tap).arg(e.index);
    if (e.replyTo >= 0) text += QStringLiteral("ответ на кадр № %1 через %2 мс\n").arg(e.replyTo).arg(e.gapMs);
  }
  for (const FieldValueText& f : FrameFieldTexts(e))
    text += QStringLiteral("%1 = %2\n").arg(FieldText(f.field), QString::fromStdString(f.text));
  const std::string unmasked = UnmaskedHex(e);
  if (!unmasked.empty()) text += QStringLiteral("без маски: %1\n").arg(QString::fromStdString(unmasked));
  fields_->setPlainText(text);
}

// Parts with nothing to tell are left out: 100 rows after 20 removals read "Кадров: 100; более
// ранних отброшено: 20", with no word on pauses or gaps.
void LogWindow::UpdateCounts() {
  QString text = QStringLiteral("Кадров: %1").arg(model_->rowCount());
  if (model_->DroppedOlder() > 0) text += QStringLiteral("; более ранних отброшено: %1").arg(model_->DroppedOlder());
  if (log_->Dropped() > 0) text += QStringLiteral("; пропущено журналом: %1").arg(log_->Dropped());
  if (pause_->isChecked()) text += QStringLiteral("; пауза, ждут показа: %1").arg(held_.size());
  if (!gapText_.isEmpty()) text += QStringLiteral("; ") + gapText_;
  counts_->setText(text);
}

LogWindow* InstallLogWindow(QWidget* dialog, LinkState& link, const QString& programName,
                            std::function<std::string(const FrameLogEntry&, std::int64_t)> formatLine,
                            std::function<bool()> portOpen) {
  LogWindowSettings settings;
  settings.programName = programName;
  settings.formatLine = std::move(formatLine);
  settings.portOpen = std::move(portOpen);
  // The dialog becomes the parent and deletes the window; the returned pointer does not own it.
  // The timer already runs in the constructor, so the log is drained even while the window is
  // hidden.
  auto* window = new LogWindow(std::move(settings), dialog);
  // The window keeps ownership of the log; the link gets only its address, so this must wait until
  // the window exists.
  link.FrameLogSink.store(&window->Log());
  auto* action = new QAction(QString::fromUtf8(kLogWindowTitle), dialog);
  action->setObjectName(kLogActionName);
  action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
  action->setShortcutContext(Qt::WindowShortcut);
  // The window is the connection's context, so Qt drops the connection if the window goes before
  // the action. Raising and activating matter when it is already open but covered.
  QObject::connect(action, &QAction::triggered, window, [window] {
    window->show();
    window->raise();
    window->activateWindow();
  });
  dialog->addAction(action);
  return window;
}

}  // namespace scooter
