#include "monitor/dozor_app.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QStringList>
#include <QTextStream>
#include <QTimer>
#include <functional>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "monitor/dozor_options.h"
#include "monitor/dozor_window.h"
#include "version.h"
#include "widgets/program_icon.h"
#include "widgets/qt_translation.h"
#include "widgets/window_main.h"

namespace scooter::monitor {

int RunDozorWindow(int argc, char** argv, const char* description) {
  // No QApplication yet: --help, --version and a bad option answer where no
  // display is.
  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromUtf8(description));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  const QCommandLineOption port(
      QStringLiteral("port"),
      QStringLiteral("Serial device of a tap (any path, also a pty); give it twice for both wires."),
      QStringLiteral("PATH"));
  const QCommandLineOption start(QStringLiteral("start"),
                                 QStringLiteral("Start listening on the --port devices once the window shows."));
  const QCommandLineOption screenshot(
      QStringLiteral("screenshot"),
      QStringLiteral("Save a picture of the window to FILE and quit; with --start, once every tap has named its "
                     "line and frames of both directions show (at most 20 s)."),
      QStringLiteral("FILE"));
  parser.addOption(port);
  parser.addOption(start);
  parser.addOption(screenshot);
  parser.addOption(
      QCommandLineOption(QStringLiteral("list-ports"),
                         QStringLiteral("Print the serial devices in COM order, one JSON line each, and quit.")));
  parser.addOption(QCommandLineOption(
      QStringLiteral("decode"),
      QStringLiteral("Print the frames of a frame log (Dozor's or either program's) or of a capture file as JSON "
                     "lines, and quit."),
      QStringLiteral("FILE")));
  AddProtocolOptionsHelp(parser);
  parser.addOption(QCommandLineOption(QStringLiteral("headless"),
                                      QStringLiteral("Run without a window (--headless --help lists its options).")));
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromUtf8(argv[i]);
  QTextStream out(stdout), err(stderr);
  if (!parser.parse(arguments)) {
    err << "dozor: " << parser.errorText() << "\n"
        << "Usage: dozor [--port PATH [--port PATH]] [--start] [--screenshot FILE] (dozor --help lists the options)\n";
    return 2;
  }
  if (parser.isSet(help)) {
    out << parser.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("dozor"));
    return 0;
  }
  if (parser.isSet(version)) {
    out << QString::fromStdString(VersionLine("Dozor")) << "\n";
    return 0;
  }
  const QStringList ports = parser.values(port);
  if (ports.size() > static_cast<qsizetype>(kMaxTaps)) {
    err << "dozor: --port: at most " << kMaxTaps << " taps, one on each wire\n";
    return 2;
  }
#ifndef _WIN32
  // Without a display the platform plugin would abort the process.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    err << "dozor: no display to show the window on (DISPLAY is not set); run it with --headless, "
        << "or under xvfb-run\n";
    return 1;
  }
#else
  // Started from Explorer, the console of its own would stand empty.
  DWORD processes[2];
  if (::GetConsoleProcessList(processes, 2) == 1) ::FreeConsole();
#endif

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Dozor"));
  QApplication::setApplicationDisplayName(QStringLiteral("Dozor"));
  QApplication::setApplicationVersion(QString::fromUtf8(kVersion));
  QApplication::setWindowIcon(ProgramIcon(QStringLiteral("dozor")));
  InstallQtTranslation(app);

  std::vector<QString> chosen(ports.begin(), ports.end());
  DozorWindow window(chosen);
  const bool listen = parser.isSet(start);
  if (listen) QTimer::singleShot(0, &window, [&window] { window.Start(); });
  WindowOptions options;
  options.screenshot = parser.value(screenshot);
  // A picture of a window that listens waits for what it heard.
  std::function<bool()> ready;
  if (listen) ready = [&window] { return window.Running() && window.ShowsBothDirections(); };
  return RunMainDialog(window, options, {}, ready);
}

}  // namespace scooter::monitor
