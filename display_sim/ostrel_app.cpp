#include "display_sim/ostrel_app.h"

#include <QCommandLineParser>
#include <QTextStream>
#include <QTimer>

#include "display_sim/ostrel_dialog.h"

namespace scooter {

COstrelApp::COstrelApp(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Ostrel"));
  setApplicationVersion(QStringLiteral("2.0.0.1"));
}

int COstrelApp::Run() {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Display simulator for the scooter serial link"));
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption port(QStringLiteral("port"),
                                QStringLiteral("Serial device to open instead of the COM mapping."),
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

  COstrelDlg dialog;
  if (parser.isSet(port)) {
    dialog.Logic().SetPortOverride(parser.value(port).toStdString());
    dialog.LoadData();
  }
  if (parser.isSet(screenshot)) {
    const QString file = parser.value(screenshot);
    dialog.show();
    QTimer::singleShot(0, &dialog, [&dialog, file] {
      if (!dialog.grab().save(file)) {
        QTextStream(stderr) << "cannot save the picture to " << file << "\n";
        dialog.done(1);
        return;
      }
      dialog.done(0);
    });
    return dialog.exec();
  }
  dialog.exec();
  return 0;
}

}  // namespace scooter
