#include "serial/ui/window_main.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTextStream>
#include <QTimer>

namespace scooter {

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
  parser.process(app);
  return {parser.value(port), parser.value(screenshot)};
}

int RunMainDialog(QDialog& dialog, const QString& screenshot) {
  if (screenshot.isEmpty()) {
    dialog.exec();
    return 0;
  }
  dialog.show();
  int result = 1;
  QTimer::singleShot(0, &dialog, [&dialog, &result, screenshot] {
    result = dialog.grab().save(screenshot) ? 0 : 1;
    if (result != 0) QTextStream(stderr) << "cannot save the picture to " << screenshot << "\n";
    dialog.done(QDialog::Rejected);
  });
  dialog.exec();
  return result;
}

}  // namespace scooter
