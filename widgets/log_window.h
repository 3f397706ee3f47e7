// The log window "Журнал обмена": the frame log as a table (time, direction,
// hex, checksum mark, a one-line summary), the selected frame's fields below
// it, Pause and Clear, and the recording into a JSON Lines file. Where Qt
// Charts is, a second tab "График" plots the table's decoded fields
// (widgets/plot_view.h).
//
// Everything here runs on the window's thread. A timer drains the frame log
// in batches (no signal per frame); the workers only ever touch the log's
// lock-free rings. The window owns the FrameLog; the link's workers hold a
// pointer to it, so the link must be shut down before the window goes (as a
// child of the dialog it goes after the dialog's logic, which joins them).
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/frame_log.h"
#include "link/frame_record_store.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QTabWidget;

namespace scooter {

class LinkState;
class LogFile;
class PlotView;

inline constexpr const char* kLogWindowTitle = "Журнал обмена";
inline constexpr const char* kLogActionName = "logAction";

// The frames shown, newest last, at most `keep` of them, each record held
// once in the room it needs (FrameRecordStore): the rows, their tooltips,
// the detail pane and the plot are rendered from it as they are asked for.
class FrameTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { Time, Direction, Hex, Checksum, Summary, ColumnCount };
  // `directionText` names an entry's direction; empty: "от устройства" or
  // "к устройству", as the port of a program that plays one end sees it.
  explicit FrameTableModel(std::size_t keep, QObject* parent = nullptr,
                           std::function<QString(const FrameLogEntry&)> directionText = {});

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Appends a batch, then drops the oldest beyond the bound.
  void Append(const std::vector<FrameLogEntry>& batch);
  void Clear();
  FrameLogEntry At(int row) const { return rows_[static_cast<std::size_t>(row)]; }
  const FrameRecordStore& Rows() const { return rows_; }
  // Entries dropped off the top to keep the bound (since the last Clear).
  std::uint64_t DroppedOlder() const { return droppedOlder_; }

 private:
  const std::size_t keep_;
  const std::function<QString(const FrameLogEntry&)> directionText_;
  FrameRecordStore rows_;
  std::uint64_t droppedOlder_ = 0;
};

struct LogWindowSettings {
  QString programName;  // "zentor2": names the default file
  // The recording's line for an entry (the headless --log line), with "\n".
  std::function<std::string(const FrameLogEntry&, std::int64_t runStartMs)> formatLine;
  // Whether the port is open: a recording ends when it closes.
  std::function<bool()> portOpen;
  std::size_t keep = 100000;
  // Five refreshes a second: at the line rate every refresh paints the whole
  // table anew, and ten cost twice the CPU for nothing a reader can follow.
  std::chrono::milliseconds drainEvery{200};
  // Tests replace the file dialog and the question; empty: the real ones.
  std::function<QString(const QString& suggested)> chooseFile;
  std::function<bool(const QString& path)> confirmReplace;
  // A part of another window instead of a window of its own.
  bool embedded = false;
  // The direction column's texts (see FrameTableModel) and the longest of
  // them, which sizes the column; empty: the one-end programs' texts.
  std::function<QString(const FrameLogEntry&)> directionText;
  QString longestDirection;
};

class LogWindow : public QWidget {
  Q_OBJECT
 public:
  LogWindow(LogWindowSettings settings, QWidget* parent = nullptr);
  ~LogWindow() override;  // ends a recording cleanly

  FrameLog& Log() { return *log_; }
  FrameTableModel& Model() { return *model_; }
  QTableView& Table() { return *table_; }
  // The "График" tab's view; nullptr in a build without Qt Charts.
  PlotView* Plot() { return plot_; }
  // Brings the "График" tab to the front (false without one).
  bool ShowPlot();

  // The timer's step: takes what the log holds, records it, shows it.
  void Drain();
  // "Записать в файл…": asks for a file (and before replacing one), then
  // records every frame from now on. False when nothing was started.
  bool StartRecording();
  // The same with `path` chosen (and the question asked before replacing a file).
  bool RecordTo(const QString& path);
  void StopRecording();
  // The link went away / is open again after `gapMs`: the frames the log
  // holds are recorded and shown first, then `line` (the gap's line, with
  // its "\n") goes into the recording, so it stands between the frames
  // before the gap and those after it; the line of counts under the table
  // tells the gap with the table's times of its ends (the latest gap;
  // "Очистить" forgets it). The plot never sees a gap.
  void MarkLinkLost(const std::string& line);
  void MarkLinkBack(const std::string& line, std::int64_t gapMs);
  bool Recording() const { return file_ != nullptr; }
  QString StatusText() const;
  // The line of counts under the table ("Кадров: 12; перерыв в связи …").
  QString CountsText() const;

 private:
  void ShowSelected();
  void UpdateCounts();
  void MarkGap(const std::string& line);
  void Record(const std::vector<FrameLogEntry>& batch);
  // Appends to the recording; a write that fails ends it and says why.
  void Write(const std::string& lines);

  LogWindowSettings settings_;
  std::unique_ptr<FrameLog> log_;
  FrameTableModel* model_;
  QTableView* table_;
  QPlainTextEdit* fields_;
  QLabel* counts_;
  QLabel* status_;
  QPushButton* pause_;
  QPushButton* record_;
  QTabWidget* tabs_ = nullptr;
  PlotView* plot_ = nullptr;
  QTimer timer_;
  // Shows a batch drained (or held): the table, the plot's data.
  void Show(const std::vector<FrameLogEntry>& batch);
  // Keeps a batch for the next drain that shows (paused, or drained by
  // StopRecording), the newest `keep` of what is held.
  void Hold(const std::vector<FrameLogEntry>& batch);

  std::vector<FrameLogEntry> batch_;  // the drain's scratch
  FrameRecordStore held_;             // drained while paused, at most `keep`
  std::unique_ptr<LogFile> file_;
  std::int64_t lostAtMs_ = 0;  // the log's clock when the link went away; 0 when it is back
  QString gapText_;            // the latest gap, in the line of counts
};

// Whether `path` may be written: true when nothing is there, else the
// user's answer to "Файл … уже есть. Заменить его?" (`confirm` answers
// instead of the message box when given).
bool MayReplace(QWidget* parent, const QString& path, const std::function<bool(const QString&)>& confirm);

// The dialog's hook: makes the window (hidden) and its log, attaches the
// log to `link`, and adds "Журнал обмена" (Ctrl+L) to the dialog's context
// menu. Call after InstallWindowItems.
LogWindow* InstallLogWindow(QWidget* dialog, LinkState& link, const QString& programName,
                            std::function<std::string(const FrameLogEntry&, std::int64_t)> formatLine,
                            std::function<bool()> portOpen);

}  // namespace scooter
