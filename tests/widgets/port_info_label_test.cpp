// The port information line of both windows: what it says for a path given
// with --port, for a path that leads nowhere and for a port that failed,
// and that it follows the logic when the reason goes away.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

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

 private:
  QTemporaryDir dir_;
  QString link_;
};

QTEST_MAIN(PortInfoLabelTest)
#include "port_info_label_test.moc"
