// The port information line of both windows: what it says for a path given
// with --port, for a path that leads nowhere and for a port that failed,
// and that it follows the logic when the reason goes away; a path too long
// for it shows with its middle left out; the COM number a given path stands
// for.
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QToolButton>
#include <QToolTip>
#include <QtTest>
#include <string>
#include <vector>

#include "display_sim/display_logic.h"
#include "widgets/port_info_label.h"

class PortInfoLabelTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    link_ = dir_.filePath(QStringLiteral("adapter"));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), link_));
  }

  void shows_data() {
    QTest::addColumn<QString>("given");  // "{link}": a link to /dev/null
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("tipLines");
    QTest::newRow("a link given: its path, what it leads to")
        << "{link}"
        << ""
        << "{link}: устройство без описания"
        << QStringList{"Путь: {link}", "Устройство: /dev/null", "Порт задан ключом --port; номер COM не используется"};
    QTest::newRow("a path that leads nowhere")
        << "/nonexistent/adapter"
        << ""
        << "/nonexistent/adapter: нет такого устройства" << QStringList{"Путь: /nonexistent/adapter"};
    QTest::newRow("a port that failed: the reason, the paths in the tooltip")
        << "{link}"
        << "Нет доступа к {link}"
        << "Нет доступа к {link}" << QStringList{"Нет доступа к {link}", "Путь: {link}", "Устройство: /dev/null"};
  }

  void shows() {
    QFETCH(QString, given);
    QFETCH(QString, reason);
    QFETCH(QString, text);
    QFETCH(QStringList, tipLines);
    const auto withLink = [this](QString s) { return s.replace(QStringLiteral("{link}"), link_); };

    scooter::DisplayLogic logic;
    logic.SetPortOverride(withLink(given).toStdString());
    logic.m_portReason = withLink(reason).toStdString();
    scooter::PortInfoLabel label(nullptr);
    label.Show(logic);
    QCOMPARE(label.text(), withLink(text));
    const QStringList tip = label.toolTip().split(QLatin1Char('\n'));
    for (const QString& line : tipLines) QVERIFY2(tip.contains(withLink(line)), qPrintable(label.toolTip()));

    // The reason gone (a port connected after all), the line names the port again.
    logic.m_portReason.clear();
    label.Show(logic);
    QVERIFY2(label.text().startsWith(withLink(given) + QStringLiteral(": ")), qPrintable(label.text()));
  }

  // A --port path longer than the line: where the label has the lines for
  // it, it shows whole as QLabel wraps it; where it has not, the start and
  // the device's name stay in sight, the middle goes, no line runs past the
  // label, and the whole text is in the tooltip. text() stays whole for
  // whoever reads it.
  void longPathShowsItsEnds_data() {
    QTest::addColumn<int>("lines");  // the label's height, in lines
    QTest::addColumn<bool>("elided");
    QTest::newRow("room for all of it") << 12 << false;
    QTest::newRow("three lines") << 3 << true;
    QTest::newRow("two lines") << 2 << true;
  }

  void longPathShowsItsEnds() {
    QFETCH(int, lines);
    QFETCH(bool, elided);
    const QString path = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    scooter::DisplayLogic logic;
    logic.SetPortOverride(path.toStdString());
    logic.m_portReason = "Нет доступа к " + path.toStdString();
    QWidget window;
    scooter::PortInfoLabel label(&window);
    label.setGeometry(0, 0, 100, lines * label.fontMetrics().lineSpacing());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    label.Show(logic);
    QCOMPARE(label.text(), QStringLiteral("Нет доступа к ") + path);
    QCOMPARE(label.Elided(), elided);
    if (!elided) return;
    const QStringList shownLines = label.ShownLines();
    QVERIFY(shownLines.size() <= lines);
    const QString shown = shownLines.join(QString());
    QVERIFY2(shown.contains(QStringLiteral("/dev/")) && shown.endsWith(QStringLiteral("port0")), qPrintable(shown));
    QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
    for (const QString& line : shownLines)
      QVERIFY2(label.fontMetrics().horizontalAdvance(line) <= label.contentsRect().width(), qPrintable(line));

    QHelpEvent hover(QEvent::ToolTip, label.rect().center(), label.mapToGlobal(label.rect().center()));
    QCoreApplication::sendEvent(&label, &hover);
    QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 3000);
    const QStringList tip = QToolTip::text().split(QLatin1Char('\n'));
    QToolTip::hideText();
    QCOMPARE(tip.value(0), label.text());
    QVERIFY2(tip.contains(QStringLiteral("Путь: ") + path), qPrintable(tip.join(QLatin1Char('|'))));
  }

  // The COM number a path stands for: the device's place in the list, links
  // followed on both sides; none for a device not in the list or no device.
  void comNumberOfDevice() {
    const QString a = dir_.filePath(QStringLiteral("ttyUSB0"));
    const QString b = dir_.filePath(QStringLiteral("ttyUSB1"));
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), a));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), b));
    const std::vector<std::string> devices = {a.toStdString(), b.toStdString()};
    QCOMPARE(scooter::ComNumberOfDevice(b.toStdString(), devices), 2);
    QCOMPARE(scooter::ComNumberOfDevice(link_.toStdString(), devices), 2);  // a link to the same device
    QCOMPARE(scooter::ComNumberOfDevice("/dev/full", devices), 0);
    QCOMPARE(scooter::ComNumberOfDevice("/nonexistent/adapter", devices), 0);
  }

  // The COM box of a window whose port was given: not the user's, showing
  // the number or nothing, and saying why.
  void comBoxOfAGivenPort_data() {
    QTest::addColumn<int>("com");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("tip");
    QTest::newRow("COM2") << 2 << "2"
                          << "Порт задан ключом --port: /dev/ttyUSB1 (это COM2)";
    QTest::newRow("none") << 0 << ""
                          << "Порт задан ключом --port: /dev/ttyUSB1 (не из портов COM1..COM10)";
  }

  void comBoxOfAGivenPort() {
    QFETCH(int, com);
    QFETCH(QString, shown);
    QFETCH(QString, tip);
    QLineEdit box(QStringLiteral("1"));
    QToolButton arrows;
    scooter::ShowPortGiven(&box, &arrows, "/dev/ttyUSB1", com);
    QCOMPARE(box.text(), shown);
    QVERIFY(!box.isEnabled() && !arrows.isEnabled());
    QCOMPARE(box.toolTip(), tip);
    QCOMPARE(arrows.toolTip(), tip);
  }

 private:
  QTemporaryDir dir_;
  QString link_;
};

QTEST_MAIN(PortInfoLabelTest)
#include "port_info_label_test.moc"
