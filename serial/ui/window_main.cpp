/*
 * Reads the window's command-line options and runs its dialog until it closes, either
 * interactively or just long enough to save a picture. While the dialog runs, a scoped guard turns
 * termination signals into bytes on a socket pair, which the event loop reads before ending the
 * dialog. The application object must exist before the options are parsed, and the dialog must
 * outlive the run.
 */
#include "serial/ui/window_main.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <cerrno>
#include <iterator>

namespace scooter {
namespace {

// ^C, kill, a closed terminal and ^\ close the window as its close button
// would, so its port gets its settings back. The handler may only write a
// byte; the window's thread reads it through a socket notifier.
constexpr int kCloseSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
int closeSignalFd = -1;  // the write end, set before the handlers

extern "C" void OnCloseSignal(int) {
  // The signal may land between a system call and the interrupted code's check of errno, so a
  // failed write here must not change it.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(closeSignalFd, &byte, 1);
  errno = saved;
}

class CloseOnSignal {
 public:
  explicit CloseOnSignal(QDialog& dialog) {
    // Non-blocking at both ends: a full buffer cannot stall the signal handler, and the draining
    // loop ends once the socket is empty. Without a pair, the signals keep their previous actions.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds_) != 0) return;
    closeSignalFd = fds_[1];
    notifier_ = new QSocketNotifier(fds_[0], QSocketNotifier::Read, &dialog);
    QObject::connect(notifier_, &QSocketNotifier::activated, &dialog, [this, &dialog] {
      char bytes[16];
      while (::read(fds_[0], bytes, sizeof bytes) > 0) {
      }
      // A dialog opened over the window (About, the baud rate, a message)
      // goes first, so that its own loop returns.
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* other = qobject_cast<QDialog*>(top); other && other != &dialog && other->isVisible())
          other->reject();
      }
      dialog.done(QDialog::Rejected);
    });
    struct sigaction action {};
    action.sa_handler = OnCloseSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kCloseSignals); ++i) ::sigaction(kCloseSignals[i], &action, &old_[i]);
  }
  ~CloseOnSignal() {
    if (fds_[0] < 0) return;
    // The old actions return before the descriptors close, so a late signal cannot write to a
    // closed or reused one.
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
  struct sigaction old_[std::size(kCloseSignals)] {};
};

}  // namespace

WindowOptions ParseWindowOptions(QApplication& app, const QString& description) {
  QCommandLineParser parser;
  parser.setApplicationDescription(description);
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption port(QStringLiteral("port"),
                                QStringLiteral("Serial device to open instead of COM n (any path, also a pty)."),
                                QStringLiteral("PATH"));
  const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                      QStringLiteral("Save a picture of the window to FILE and quit."),
                                      QStringLiteral("FILE"));
  parser.addOption(port);
  parser.addOption(screenshot);
  parser.addOption(QCommandLineOption(QStringLiteral("headless"),
                                      QStringLiteral("Run without a window (--headless --help lists its options).")));
  // Prints and exits by itself for help, version or a bad option, so the return below sees only
  // accepted arguments.
  parser.process(app);
  return {parser.value(port), parser.value(screenshot)};
}

int RunMainDialog(QDialog& dialog, const QString& screenshot) {
  CloseOnSignal closeOnSignal(dialog);
  if (screenshot.isEmpty()) {
    dialog.exec();
    return 0;
  }
  dialog.show();
  // Stays 1 if the dialog closes before the picture is taken.
  int result = 1;
  // A zero delay still waits for the event loop, so this runs inside exec() below, while the
  // captured locals are alive.
  QTimer::singleShot(0, &dialog, [&dialog, &result, screenshot] {
    result = dialog.grab().save(screenshot) ? 0 : 1;
    if (result != 0) QTextStream(stderr) << "cannot save the picture to " << screenshot << "\n";
    dialog.done(QDialog::Rejected);
  });
  dialog.exec();
  return result;
}

}  // namespace scooter
