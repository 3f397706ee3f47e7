#include "controller_sim/zentor2_app.h"

#include <QCommandLineParser>
#include <QTimer>
#include <cstdio>

#include "controller_sim/zentor2_dialog.h"

namespace scooter {

CZentor2App::CZentor2App(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Zentor2"));
  setApplicationDisplayName(QStringLiteral("Zentor2"));
  setApplicationVersion(QStringLiteral("2.0.0.1"));
  setWindowIcon(MakeZentor2Icon());
}

int CZentor2App::Run() {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Zentor2: controller simulator for a scooter display"));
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
  // Listed for --help only: main runs the headless mode before any
  // QApplication exists, so the window never sees it set.
  parser.addOption(QCommandLineOption(QStringLiteral("headless"),
                                      QStringLiteral("Run without a window (--headless --help lists its options).")));
  parser.process(*this);

  CZentor2Dlg dialog(parser.value(port));
  if (parser.isSet(screenshot)) {
    const QString file = parser.value(screenshot);
    dialog.show();
    int result = 1;
    // Once the window has been laid out and painted.
    QTimer::singleShot(300, &dialog, [&dialog, &result, file] {
      result = dialog.grab().save(file) ? 0 : 1;
      if (result != 0) std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
      dialog.done(QDialog::Rejected);
    });
    dialog.exec();
    return result;
  }
  dialog.exec();
  return 0;
}

}  // namespace scooter
