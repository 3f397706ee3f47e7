#include "serial/ui/window_main.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTextStream>
#include <QTimer>
#include <cstdlib>

#include "serial/ui/control_id.h"

namespace scooter {
namespace {

// Identifiers both windows give the controls that --start presses.
constexpr int kProtocolBox = 1008;
constexpr int kConnectButton = 1004;
constexpr int kContinuousReadButton = 1007;

// How long a picture of a read waits for its frames.
constexpr qint64 kFramesWaitMs = 20000;

void StartRead(QDialog& dialog, int protocol, const StartControls& controls) {
  FindControl<QComboBox>(&dialog, kProtocolBox)->setCurrentIndex(protocol);
  for (int id : {kConnectButton, controls.simulateBox, kContinuousReadButton}) {
    FindControl<QAbstractButton>(&dialog, id)->click();
  }
}

bool FramesShown(const QDialog& dialog, const StartControls& controls) {
  for (int id : controls.hexLines) {
    if (FindControl<QLineEdit>(&dialog, id)->text().isEmpty()) return false;
  }
  return true;
}

}  // namespace

WindowOptions ParseWindowOptions(QApplication& app, const QString& description) {
  QCommandLineParser parser;
  parser.setApplicationDescription(description);
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption port(QStringLiteral("port"),
                                QStringLiteral("Serial device to open instead of COM n (any path, also a pty)."),
                                QStringLiteral("PATH"));
  const QCommandLineOption start(
      QStringLiteral("start"),
      QStringLiteral("Once the window shows: choose PROTOCOL (halten or qs-s4), connect, tick the simulate "
                     "box and start the continuous read."),
      QStringLiteral("PROTOCOL"));
  const QCommandLineOption screenshot(
      QStringLiteral("screenshot"),
      QStringLiteral("Save a picture of the window to FILE and quit; with --start, once every hex line "
                     "shows a frame (at most 20 s)."),
      QStringLiteral("FILE"));
  parser.addOption(port);
  parser.addOption(start);
  parser.addOption(screenshot);
  parser.addOption(QCommandLineOption(QStringLiteral("headless"),
                                      QStringLiteral("Run without a window (--headless --help lists its options).")));
  parser.process(app);

  WindowOptions options{parser.value(port), parser.value(screenshot)};
  if (parser.isSet(start)) {
    const QString protocol = parser.value(start);
    if (protocol == QLatin1String("halten")) {
      options.start = 1;
    } else if (protocol == QLatin1String("qs-s4")) {
      options.start = 2;
    } else {
      QTextStream(stderr) << "--start: \"" << protocol << "\" is neither halten nor qs-s4\n";
      std::exit(2);
    }
  }
  return options;
}

int RunMainDialog(QDialog& dialog, const WindowOptions& options, const StartControls& start) {
  if (options.start >= 0) {
    QTimer::singleShot(0, &dialog, [&dialog, &options, &start] { StartRead(dialog, options.start, start); });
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
    const bool ready = options.start < 0 || FramesShown(dialog, start);
    if (!ready && waited.elapsed() < kFramesWaitMs) return;
    poll.stop();
    if (!ready) {
      QTextStream(stderr) << "no frames within " << kFramesWaitMs / 1000 << " s: no picture taken\n";
    } else if (dialog.grab().save(options.screenshot)) {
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
