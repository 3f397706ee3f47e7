// Dozor's window: two port choosers (tap 1, and tap 2 or "нет"), Start/Stop,
// one line per tap (port, what the device says of itself, protocol,
// direction, rate, frames, bad checksums), the latest value of every field
// of each direction, and below them the frame log's table and detail pane
// with "Записать в файл…" (widgets/log_window.h, embedded). It opens no
// larger than the screen's free area and keeps every control in view down
// to a 1280×720 screen with a taskbar: the tap lines wrap, the splitter
// shares what height there is between the panels and the log.
//
// Thread contract
// - The taps' threads (monitor/tap.h) only push reports into the window's
//   TapQueue; they never touch a widget and hold no lock while they notify.
// - The window's thread alone starts and stops the taps, drains the queue
//   on a timer (never waiting on it) into the DozorCore that numbers, pairs
//   and counts, and records the frames into the log window's FrameLog,
//   which it then drains itself: the log has one producer and one
//   consumer, both on this thread.
// - Stop (also on close and in the destructor) sets every tap's stop event
//   and joins its thread before the devices get their settings back.
#pragma once

#include <QDialog>
#include <QSize>
#include <QString>
#include <QTimer>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/frame_log.h"
#include "link/line_detect.h"
#include "monitor/dozor_core.h"
#include "monitor/dozor_options.h"
#include "monitor/tap.h"
#include "protocol/protocol_registry.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace scooter {
class LogWindow;
struct LogWindowSettings;
}  // namespace scooter

namespace scooter::monitor {

inline constexpr const char* kDozorTitle = "Dozor - монитор линии";
// The second chooser's item for a single tap.
inline constexpr const char* kNoTap = "нет";

class DozorWindow : public QDialog {
  Q_OBJECT
 public:
  // `ports` preselects the choosers (the --port paths, at most two). Tests
  // hand `logSettings` hooks (file dialog, question) through.
  explicit DozorWindow(const std::vector<QString>& ports, QWidget* parent = nullptr);
  DozorWindow(const std::vector<QString>& ports, const LogWindowSettings& logSettings, QWidget* parent = nullptr);
  ~DozorWindow() override;

  // "Начать": opens the chosen ports and starts listening; false (with the
  // reason shown) when a port cannot be opened or none is chosen.
  bool Start();
  // "Остановить": stops every tap, joins it and gives its port back.
  void Stop();
  bool Running() const { return !taps_.empty(); }

  // The timer's step: takes the taps' reports and shows them.
  void Drain();

  QString TapLine(std::size_t tap) const;
  QString StatusText() const;
  LogWindow& Log() { return *log_; }
  QTableWidget& Latest(Direction direction) { return *latest_[Index(direction)]; }
  // Every tap named its line, frames of both directions show (of the one
  // direction, with one tap) and the newest response that answers a request
  // (the newest frame) is selected: the window is ready for its picture.
  bool ShowsBothDirections();

  // The size the window opens at on a screen whose free area (less its
  // panels and taskbar) is `available`: 1280×860 where that fits, never more
  // than the area less room for the window manager's frame, never less than
  // what the layout needs.
  QSize InitialSize(const QSize& available) const;

 protected:
  void done(int result) override;

 private:
  // One row of a latest-values panel.
  struct Shown {
    Field field;
    std::string value;  // as the frame lines write it
    std::chrono::steady_clock::time_point changed{};
  };

  static std::size_t Index(Direction direction) { return direction == Direction::Request ? 0 : 1; }
  void Build(const std::vector<QString>& ports, const LogWindowSettings& logSettings);
  void Deliver(const TapReport& report);
  void RecordFrame(const TapReport& report, const DozorStep& step);
  // A tap's port went away and is waited for, or is back: told in the
  // status line and marked in the frame log (and its recording).
  void MarkGap(const TapReport& report);
  void ShowLatest(const FrameLogEntry& entry, Direction direction);
  void FadeHighlights();
  void UpdateTapLines();
  void UpdateControls();
  std::vector<QString> ChosenPorts() const;

  std::array<QComboBox*, kMaxTaps> portBoxes_{};
  std::array<QLabel*, kMaxTaps> tapLines_{};
  QPushButton* startButton_ = nullptr;
  QLabel* status_ = nullptr;
  std::array<QLabel*, 2> latestTitles_{};
  std::array<QTableWidget*, 2> latest_{};
  std::array<const ProtocolDescription*, 2> latestProtocol_{};
  std::array<std::vector<Shown>, 2> shown_;
  LogWindow* log_ = nullptr;
  QTimer timer_;

  TapQueue queue_;  // before taps_: their threads push into it until joined
  std::vector<std::unique_ptr<Tap>> taps_;
  DozorCore core_;
  // The taps' ports as the other programs' port lines show them, tap 1 first.
  std::vector<QString> identities_;
  std::vector<TapReport> batch_;  // the timer's scratch
};

}  // namespace scooter::monitor
