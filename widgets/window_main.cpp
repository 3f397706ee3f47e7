#include "widgets/window_main.h"

#include "protocol/protocol_folders.h"
#include "protocol/protocol_registry.h"
#include "widgets/control_id.h"
#include "widgets/field_panel.h"
#include "widgets/log_window.h"
#if BENCH_TOOLS_PLOTS
#include "widgets/plot_view.h"
#endif
#include "version.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QStringList>
#include <QTableView>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <iterator>

namespace scooter {
namespace {

void CloseDialogs(QDialog& dialog) {
  // A dialog opened over the window (About, the baud rate, a message) goes
  // first, so that its own loop returns.
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* other = qobject_cast<QDialog*>(top); other && other != &dialog && other->isVisible()) other->reject();
  }
  dialog.done(QDialog::Rejected);
}

#ifdef _WIN32
// Ctrl+C, Ctrl+Break and a closed console close the window as its close
// button would, so its port gets its settings back. Windows calls the
// handler on a thread of its own: it queues the close to the window's
// thread and, for a closing console (which ends the process once the
// handler returns), waits a bounded time for the window to be gone.
std::atomic<QDialog*> closedBySignal{nullptr};  // set while a CloseOnSignal lives

HANDLE WindowGone() {  // set when it is destroyed
  static const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  QDialog* const dialog = closedBySignal.load();
  if (dialog == nullptr) return FALSE;
  QMetaObject::invokeMethod(dialog, [dialog] { CloseDialogs(*dialog); }, Qt::QueuedConnection);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    ::WaitForSingleObject(WindowGone(), 4000);
  }
  return TRUE;
}

class CloseOnSignal {
 public:
  explicit CloseOnSignal(QDialog& dialog) {
    ::ResetEvent(WindowGone());
    closedBySignal = &dialog;
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  }
  ~CloseOnSignal() {
    ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    closedBySignal = nullptr;
    ::SetEvent(WindowGone());
  }
  CloseOnSignal(const CloseOnSignal&) = delete;
  CloseOnSignal& operator=(const CloseOnSignal&) = delete;
};
#else
// ^C, kill, a closed terminal and ^\ close the window as its close button
// would, so its port gets its settings back. The handler may only write a
// byte; the window's thread reads it through a socket notifier.
constexpr int kCloseSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
int closeSignalFd = -1;  // the write end, set before the handlers

extern "C" void OnCloseSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(closeSignalFd, &byte, 1);
  errno = saved;
}

class CloseOnSignal {
 public:
  explicit CloseOnSignal(QDialog& dialog) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds_) != 0) return;
    closeSignalFd = fds_[1];
    notifier_ = new QSocketNotifier(fds_[0], QSocketNotifier::Read, &dialog);
    QObject::connect(notifier_, &QSocketNotifier::activated, &dialog, [this, &dialog] {
      char bytes[16];
      while (::read(fds_[0], bytes, sizeof bytes) > 0) {
      }
      CloseDialogs(dialog);
    });
    struct sigaction action {};
    action.sa_handler = OnCloseSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kCloseSignals); ++i) ::sigaction(kCloseSignals[i], &action, &old_[i]);
  }
  ~CloseOnSignal() {
    if (fds_[0] < 0) return;
    for (std::size_t i = 0; i < std::size(kCloseSignals); ++i) ::sigaction(kCloseSignals[i], &old_[i], nullptr);
    delete notifier_;
    closeSignalFd = -1;
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  CloseOnSignal(const CloseOnSignal&) = delete;
  CloseOnSignal& operator=(const CloseOnSignal&) = delete;

 private:
  int fds_[2] = {-1, -1};
  QSocketNotifier* notifier_ = nullptr;
  struct sigaction old_[std::size(kCloseSignals)]{};
};
#endif

// How long a picture of a read waits for its frames.
constexpr qint64 kFramesWaitMs = 20000;
// A picture of the plot shows a minute of frames: its range, filled.
constexpr qint64 kPlotSpanMs = 60000;
constexpr qint64 kPlotWaitMs = 90000;

void StartRead(QDialog& dialog, ProtocolKind protocol, const StartControls& controls) {
  FindControl<QComboBox>(&dialog, SharedControl::Protocol)->setCurrentIndex(ComboIndex(controls.role, protocol));
  for (int id :
       {ControlNumber(SharedControl::Connect), controls.simulateBox, ControlNumber(SharedControl::ContinuousRead)}) {
    FindControl<QAbstractButton>(&dialog, id)->click();
  }
}

// "halten or qs-s4": the protocols --start takes, those read continuously.
QString StartNames(const char* last) {
  QStringList names;
  for (std::string_view name : SendingProtocolNames()) names << QString::fromUtf8(name.data(), name.size());
  const QString lastName = names.isEmpty() ? QString() : names.takeLast();
  return names.isEmpty() ? lastName : names.join(QStringLiteral(", ")) + QLatin1String(last) + lastName;
}

bool FramesShown(const QDialog& dialog, const StartControls& controls) {
  for (int id : controls.hexLines) {
    if (FindControl<QLineEdit>(&dialog, id)->text().isEmpty()) return false;
  }
  return true;
}

// Opens one of the windows the context menu offers, as its item does.
void TriggerItem(QDialog& dialog, const char* actionName) {
  for (QAction* action : dialog.actions()) {
    if (action->objectName() == QLatin1String(actionName)) action->trigger();
  }
}

void OpenLogWindow(QDialog& dialog) { TriggerItem(dialog, kLogActionName); }

// The log window ready for its picture: it has taken what the log holds,
// shows frames of both directions among its newest, and the newest received
// one is selected so its fields show below the table.
bool LogShowsBothDirections(LogWindow& window) {
  window.Drain();
  const FrameTableModel& model = window.Model();
  constexpr int kLooked = 50;
  int newestRx = -1;
  bool tx = false;
  for (int row = model.rowCount() - 1; row >= 0 && row >= model.rowCount() - kLooked; --row) {
    if (model.At(row).direction == FrameDirection::Tx) {
      tx = true;
    } else if (newestRx < 0) {
      newestRx = row;
    }
  }
  if (newestRx < 0 || !tx) return false;
  window.Table().selectRow(newestRx);
  return true;
}

// Ticks the --plot fields in the log window's plot once its frames have
// carried each of them (the first direction that carried one). True once
// they are plotted.
bool PlotFields(LogWindow& window, const std::vector<Field>& fields) {
#if BENCH_TOOLS_PLOTS
  PlotView* plot = window.Plot();
  std::vector<PlotField> chosen;
  for (Field f : fields) {
    const auto& offered = plot->Offered();
    const auto at = std::find_if(offered.begin(), offered.end(), [f](const PlotField& p) { return p.field == f; });
    if (at == offered.end()) return false;
    chosen.push_back(*at);
  }
  return plot->Choose(chosen);
#else
  (void)window;
  (void)fields;
  return false;
#endif
}

bool LogSpans(LogWindow& window, qint64 ms) {
  const auto& rows = window.Model().Rows();
  return !rows.empty() && rows.TimeMs(rows.size() - 1) - rows.TimeMs(0) >= ms;
}

}  // namespace

void AddProtocolOptionsHelp(QCommandLineParser& parser) {
  // Taken out of the arguments before any parser runs (SetUpProtocols):
  // here for the help only.
  parser.addOption(QCommandLineOption(QStringLiteral("protocols"),
                                      QString::fromUtf8(kProtocolsOptionHelp.data(), kProtocolsOptionHelp.size()),
                                      QStringLiteral("DIR")));
  parser.addOption(QCommandLineOption(QStringLiteral("check-protocol"),
                                      QString::fromUtf8(kCheckProtocolOptionHelp.data(),
                                                        kCheckProtocolOptionHelp.size()),
                                      QStringLiteral("FILE")));
}

std::optional<int> ParseWindowCommandLine(int argc, char** argv, const WindowProgram& program, WindowOptions& options) {
  // No QApplication exists yet: --help, --version and a bad option must work
  // where no display is, so the parser runs on its own and prints itself.
  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromUtf8(program.description));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  const QCommandLineOption port(QStringLiteral("port"),
                                QStringLiteral("Serial device to open instead of COM n (any path, also a pty)."),
                                QStringLiteral("PATH"));
  const QCommandLineOption start(
      QStringLiteral("start"),
      QStringLiteral("Once the window shows: choose PROTOCOL (%1), connect, tick the simulate "
                     "box and start the continuous read.")
          .arg(StartNames(" or ")),
      QStringLiteral("PROTOCOL"));
  const QCommandLineOption screenshot(
      QStringLiteral("screenshot"),
      QStringLiteral("Save a picture of the window to FILE and quit; with --start, once every hex line "
                     "shows a frame (at most 20 s)."),
      QStringLiteral("FILE"));
  const QCommandLineOption logWindow(
      QStringLiteral("log-window"),
      QStringLiteral("Open the frame log window with the main window; with --screenshot the picture is of the "
                     "log, taken once it shows frames of both directions."));
  const QCommandLineOption plot(
      QStringLiteral("plot"),
      QStringLiteral("Open the frame log window on its plot of FIELDS (names as in the frame lines, comma-separated, "
                     "at most four: speed_time,power); with --screenshot the picture is of the plot, taken once the "
                     "log holds a minute of frames."),
      QStringLiteral("FIELDS"));
  const QCommandLineOption fieldPanel(
      QStringLiteral("field-panel"),
      QStringLiteral("Open the frame fields panel (\"Поля кадра\") with the main window; with --screenshot the "
                     "picture is of the panel, taken when the window's would be."));
  // Qt's own -geometry moves only a plain window, never a dialog, and the
  // parser below would refuse it anyway.
  const QCommandLineOption position(
      QStringLiteral("position"),
      QStringLiteral("Open the window with its top left corner at X,Y of the desktop (default: centred)."),
      QStringLiteral("X,Y"));
  parser.addOption(port);
  parser.addOption(start);
  parser.addOption(screenshot);
  parser.addOption(position);
  parser.addOption(logWindow);
  parser.addOption(plot);
  parser.addOption(fieldPanel);
  parser.addOption(
      QCommandLineOption(QStringLiteral("list-ports"),
                         QStringLiteral("Print the serial devices in COM order, one JSON line each, and quit.")));
  parser.addOption(QCommandLineOption(
      QStringLiteral("decode"),
      QStringLiteral("Print the frames of a capture file (bk... or km..., of either program) as JSON lines, and quit."),
      QStringLiteral("FILE")));
  AddProtocolOptionsHelp(parser);
  parser.addOption(QCommandLineOption(QStringLiteral("headless"),
                                      QStringLiteral("Run without a window (--headless --help lists its options).")));
  QStringList arguments;
  // main hands over UTF-8 on every system (on Windows made from the wide
  // command line), never the ANSI code page's bytes.
  for (int i = 0; i < argc; ++i) arguments << QString::fromUtf8(argv[i]);
  const QString command = QString::fromUtf8(program.command);
  QTextStream out(stdout), err(stderr);
  if (!parser.parse(arguments)) {
    err << command << ": " << parser.errorText() << "\n"
        << "Usage: " << command << " [--port PATH] [--start PROTOCOL] [--screenshot FILE] (" << command
        << " --help lists the options)\n";
    return 2;
  }
  if (parser.isSet(help)) {
    out << parser.helpText().replace(QStringLiteral("<executable_name>"), command);
    return 0;
  }
  if (parser.isSet(version)) {
    out << QString::fromStdString(VersionLine(program.name)) << "\n";
    return 0;
  }
  if (parser.isSet(start)) {
    const QString protocol = parser.value(start);
    const ProtocolDescription* named = FindProtocol(protocol.toStdString());
    if (named == nullptr || !named->framesSent) {
      err << command << ": --start: \"" << protocol << "\" is neither " << StartNames(" nor ") << "\n";
      return 2;
    }
    options.start = named->kind;
  }
  if (parser.isSet(position)) {
    const QStringList xy = parser.value(position).split(QLatin1Char(','));
    bool xOk = false, yOk = false;
    const int x = xy.size() == 2 ? xy[0].trimmed().toInt(&xOk) : 0;
    const int y = xy.size() == 2 ? xy[1].trimmed().toInt(&yOk) : 0;
    if (!xOk || !yOk) {
      err << command << ": --position: \"" << parser.value(position) << "\" is not X,Y\n";
      return 2;
    }
    options.position = QPoint(x, y);
  }
  if (parser.isSet(plot)) {
#if BENCH_TOOLS_PLOTS
    const QStringList names = parser.value(plot).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& name : names) {
      const std::optional<Field> field = FieldByName(name.trimmed().toStdString());
      if (!field) {
        err << command << ": --plot: \"" << name << "\" is no field of the frame lines\n";
        return 2;
      }
      options.plot.push_back(*field);
    }
    if (options.plot.empty() || options.plot.size() > PlotView::kMaxFields) {
      err << command << ": --plot takes one to " << PlotView::kMaxFields << " field names\n";
      return 2;
    }
#else
    err << command << ": --plot: this build has no plots (it was built without Qt Charts)\n";
    return 2;
#endif
  }
#ifndef _WIN32
  // Without a display the platform plugin would abort the process.
  const bool platformGiven = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
  if (!platformGiven && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    err << command << ": no display to show the window on (DISPLAY is not set); run it with --headless, "
        << "or under xvfb-run\n";
    return 1;
  }
#endif
#ifdef _WIN32
  // Started from Explorer, the program got a console of its own: it would
  // stand empty behind the window, so it goes. Started from a console, the
  // program shares it and keeps it.
  DWORD processes[2];
  if (::GetConsoleProcessList(processes, 2) == 1) ::FreeConsole();
#endif
  options.port = parser.value(port);
  options.screenshot = parser.value(screenshot);
  options.logWindow = parser.isSet(logWindow) || !options.plot.empty();
  options.fieldPanel = parser.isSet(fieldPanel);
  return std::nullopt;
}

int RunMainDialog(QDialog& dialog, const WindowOptions& options, const StartControls& start,
                  const std::function<bool()>& ready) {
  CloseOnSignal closeOnSignal(dialog);
  if (options.position) dialog.move(*options.position);
  if (options.start != ProtocolKind::None) {
    QTimer::singleShot(0, &dialog, [&dialog, &options, &start] { StartRead(dialog, options.start, start); });
  }
  if (options.logWindow) QTimer::singleShot(0, &dialog, [&dialog] { OpenLogWindow(dialog); });
  LogWindow* const log = options.logWindow ? dialog.findChild<LogWindow*>() : nullptr;
  if (options.fieldPanel) QTimer::singleShot(0, &dialog, [&dialog] { TriggerItem(dialog, kFieldPanelActionName); });
  FieldPanel* const panel = options.fieldPanel ? dialog.findChild<FieldPanel*>() : nullptr;
  QWidget& pictured = panel != nullptr ? static_cast<QWidget&>(*panel)
                      : log != nullptr ? static_cast<QWidget&>(*log)
                                       : dialog;
  // The plot's fields are ticked once the log has carried them.
  bool plotted = options.plot.empty();
  QTimer plotWait;
  if (!plotted && log != nullptr) {
    log->ShowPlot();
    QObject::connect(&plotWait, &QTimer::timeout, &dialog, [&] {
      plotted = PlotFields(*log, options.plot);
      if (plotted) plotWait.stop();
    });
    plotWait.start(200);
  }
  if (options.screenshot.isEmpty()) {
    dialog.exec();
    return 0;
  }
  int result = 1;
  QElapsedTimer waited;
  waited.start();
  QTimer poll;
  poll.setInterval(100);
  QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
    const bool shown =
        ready ? ready()
              : options.start == ProtocolKind::None ||
                    (FramesShown(dialog, start) && (log == nullptr || LogShowsBothDirections(*log)) &&
                     (options.plot.empty() || (plotted && LogSpans(*log, kPlotSpanMs))));
    const qint64 wait = options.plot.empty() ? kFramesWaitMs : kPlotWaitMs;
    if (!shown && waited.elapsed() < wait) return;
    poll.stop();
    if (!shown) {
      QTextStream(stderr) << "no frames within " << wait / 1000 << " s: no picture taken\n";
    } else if (pictured.grab().save(options.screenshot)) {
      result = 0;
    } else {
      QTextStream(stderr) << "cannot save the picture to " << options.screenshot << "\n";
    }
    dialog.done(QDialog::Rejected);
  });
  poll.start();
  dialog.exec();
  return result;
}

}  // namespace scooter
