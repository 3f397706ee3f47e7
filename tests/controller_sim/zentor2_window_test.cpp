// The controller simulator's real dialog, driven under the offscreen
// platform against a pseudo-terminal whose master side plays the display.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <memory>
#include <vector>

#include "controller_sim/zentor2_dialog.h"
#include "serial/line_rate.h"
#include "widgets/baud_dialog.h"
#include "widgets/control_id.h"
#include "widgets/dialog_units.h"
#include "widgets/port_info_label.h"
#include "widgets/up_down.h"
#include "widgets/window_items.h"
#include "util/line_edit_sight.h"
#include "util/pty_pair.h"

using namespace std::chrono_literals;
using scooter::CZentor2Dlg;
using scooter::FindControl;
using Bytes = std::vector<std::uint8_t>;

Q_DECLARE_METATYPE(Bytes)

namespace {

constexpr int kWait = 3000;  // ms, for anything the link has to deliver

const Bytes kHaltenRequest = {0x01, 0x03, 0x01, 0x00, 0x00, 0x05, 0x08, 0x5A, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0xD5};
const Bytes kQsS4Request = {0x01, 0x14, 0x01, 0x01, 0x05, 0x00, 0x1E, 0x00, 0x6B, 0x01,
                            0x01, 0x00, 0x5A, 0x01, 0x02, 0x1C, 0x00, 0x00, 0x0C, 0x2C};

// One dialog on one pty, shown.
struct Bench {
  explicit Bench(const QString& path = {}) : dlg(path) { dlg.show(); }
  Bench(scooter::testing::PtyPair& pty) : dlg(QString::fromStdString(pty.SlavePath())) { dlg.show(); }

  template <typename T = QWidget>
  T* C(int id) {
    T* control = FindControl<T>(&dlg, id);
    if (!control) qFatal("no control %d", id);
    return control;
  }
  QString Text(int id) {
    if (auto* edit = FindControl<QLineEdit>(&dlg, id)) return edit->text();
    return C<QLabel>(id)->text();
  }
  void Click(int id) { C<QAbstractButton>(id)->click(); }
  QToolButton* PortArrow(bool up) {
    auto* spin = C<scooter::UpDownControl>(1003);
    return up ? spin->UpArrow() : spin->DownArrow();
  }

  CZentor2Dlg dlg;
};

QString Hex(const Bytes& bytes) {
  QString text;
  for (std::uint8_t b : bytes) text += QStringLiteral("%1 ").arg(b, 2, 16, QLatin1Char('0')).toUpper();
  return text;
}

}  // namespace

class Zentor2WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initialState();
  void connectAndDisconnect();
  void singleReadShowsTheDecodedRequest();
  void continuousReadStatuses();
  void simulatedResponse_data();
  void simulatedResponse();
  void speedTimeShowsWhatTheFrameSentCarries();
  void hexLinesShowTheFirstByte_data();
  void hexLinesShowTheFirstByte();
  void readWithoutAProtocolStartsAndReportsNothing_data();
  void readWithoutAProtocolStartsAndReportsNothing();
  void comSpinBounds_data();
  void comSpinBounds();
  void failedConnectShowsTheReason();
  void secondInstanceIsRefusedTheSamePort();
  void lostDeviceIsShownAndStopsTheLink();
  void baudDialogStepsAndApplies();
  void baudDialogTakesWhatThePortRuns_data();
  void baudDialogTakesWhatThePortRuns();
  void dataExchangeEdgeCases();
  void numberBoxRefusesTextThatIsNoNumber_data();
  void numberBoxRefusesTextThatIsNoNumber();
  void framesShownLeaveATypedBoxAlone();
  void enterTakesTheBoxItIsIn();
};

void Zentor2WindowTest::initialState() {
  Bench b;
  QCOMPARE(b.dlg.windowTitle(), QStringLiteral("Zentor - БК"));
  // The icon's PNGs are resources of a static library: left out of the link,
  // the icon would be silently empty.
  QCOMPARE(b.dlg.windowIcon().availableSizes(), (QList<QSize>{{48, 48}, {256, 256}}));
  QVERIFY(!b.dlg.windowIcon().pixmap(48).isNull());
  QCOMPARE(b.Text(1002), QStringLiteral("1"));
  QCOMPARE(b.Text(1016), QStringLiteral("0"));
  QCOMPARE(b.Text(1017), QStringLiteral("5"));
  for (int id : {1019, 1026, 1028}) QCOMPARE(b.Text(id), QString());
  for (int id : {1006, 1007, 1029}) QVERIFY(!b.C(id)->isEnabled());
  QVERIFY(b.C(1027)->isHidden());
  auto* combo = b.C<QComboBox>(1008);
  QCOMPARE(combo->count(), 3);
  QCOMPARE(combo->itemText(0), QStringLiteral("Неизвестный (test)"));
  QCOMPARE(combo->itemText(1), QStringLiteral(" Halten RS"));
  QCOMPARE(combo->itemText(2), QStringLiteral(" QS-S4"));
  QCOMPARE(combo->currentIndex(), 1);
  QCOMPARE(b.C<QSlider>(1014)->maximum(), 1024);
  QCOMPARE(b.C<QSlider>(1015)->value(), 5);
  // Template positions, in dialog units of the dialog's font.
  const QFont font = scooter::DialogFont();
  QCOMPARE(b.C(1025)->geometry(), scooter::DialogUnitsRect(font, 7, 238, 172, 14));
  QCOMPARE(b.C(2)->geometry(), scooter::DialogUnitsRect(font, 258, 265, 50, 14));
  QCOMPARE(b.C(1000)->font().pixelSize(), 12);
  QVERIFY(b.C(1000)->font().fixedPitch());
  // Tab order starts at "Завершить" and runs through the request lines.
  QCOMPARE(b.C(2)->nextInFocusChain(), b.C(1000));
  // The system-menu items, in the window itself.
  auto* about = b.dlg.findChild<QAction*>(scooter::kAboutActionName);
  auto* baud = b.dlg.findChild<QAction*>(scooter::kBaudActionName);
  QVERIFY(about && baud);
  QCOMPARE(about->text(), QStringLiteral("&О проекте Zentor2..."));
  QCOMPARE(baud->text(), QStringLiteral("Скорость ..."));
  baud->trigger();  // no port: opens nothing (a modal dialog would block here)
}

void Zentor2WindowTest::connectAndDisconnect() {
  scooter::testing::PtyPair pty;
  QVERIFY(pty.Ok());
  Bench b(pty);
  // The port given is named by its path and what it is, not by a COM number.
  const QString given = QString::fromStdString(pty.SlavePath());
  QCOMPARE(b.dlg.PortInfo()->text(), given + QStringLiteral(": псевдотерминал"));
  QVERIFY(b.dlg.PortInfo()->toolTip().contains(given));
  b.Click(1004);
  QCOMPARE(b.Text(1019), QStringLiteral("Соединение установ."));
  for (int id : {1006, 1007, 1029}) QVERIFY(b.C(id)->isEnabled());
  QCOMPARE(b.dlg.PortInfo()->text(), given + QStringLiteral(": псевдотерминал"));
  b.Click(1005);
  QCOMPARE(b.Text(1019), QString());
  for (int id : {1006, 1007, 1029}) QVERIFY(!b.C(id)->isEnabled());
}

void Zentor2WindowTest::singleReadShowsTheDecodedRequest() {
  scooter::testing::PtyPair pty;
  QVERIFY(pty.Ok());
  Bench b(pty);
  b.Click(1004);
  b.Click(1006);
  pty.Send(kHaltenRequest);
  QTRY_COMPARE_WITH_TIMEOUT(b.Text(1000), Hex(kHaltenRequest), kWait);
  QCOMPARE(b.Text(1026), QStringLiteral("1й пакет"));
  // zero start, cruise, soft start, EBS, power limit, gear, and the three
  // settings Halten RS does not carry.
  const std::pair<int, const char*> texts[] = {{1009, "0"},  {1010, "0"}, {1011, "1"}, {1012, "1"}, {1013, "90"},
                                               {1030, "05"}, {1022, ""},  {1031, ""},  {1032, ""}};
  for (const auto& [id, text] : texts) QCOMPARE(b.Text(id), QString::fromUtf8(text));

  // Nothing comes: the single read times out, and the window says so.
  b.Click(1006);
  QTRY_COMPARE_WITH_TIMEOUT(b.Text(1026), QStringLiteral("Time Out"), kWait);
  QCOMPARE(b.Text(1001), QString());  // no request came, none shifted down
}

void Zentor2WindowTest::continuousReadStatuses() {
  scooter::testing::PtyPair pty;
  QVERIFY(pty.Ok());
  Bench b(pty);
  b.Click(1004);
  b.Click(1007);
  auto send = [&](int frames) {
    Bytes stream;
    for (int i = 0; i < frames; ++i) stream.insert(stream.end(), kHaltenRequest.begin(), kHaltenRequest.end());
    pty.Send(stream);
  };
  // Notified after the 1st frame, then after every 5th: 1, 6, 11, 16.
  const std::pair<int, const char*> steps[] = {{1, "1й пакет"}, {5, "06"}, {5, "0B"}, {5, "10"}};
  for (const auto& [frames, status] : steps) {
    send(frames);
    QTRY_COMPARE_WITH_TIMEOUT(b.Text(1026), QString::fromUtf8(status), kWait);
  }
  // Four more, then the display falls silent: the reader ends with 3.
  send(4);
  QTRY_COMPARE_WITH_TIMEOUT(b.Text(1026), QStringLiteral("03"), kWait);
  QCOMPARE(b.dlg.Logic().Link().LinkStatus.load(), 3);
  b.Click(1027);  // the hidden test button reads the same value
  QCOMPARE(b.Text(1026), QStringLiteral("3 (TimeOut)"));
}

void Zentor2WindowTest::simulatedResponse_data() {
  QTest::addColumn<int>("protocol");
  QTest::addColumn<QList<int>>("boxes");
  QTest::addColumn<int>("speedTime");
  QTest::addColumn<int>("power");
  QTest::addColumn<QString>("text");
  QTest::addColumn<Bytes>("wire");
  QTest::addColumn<QString>("line");  // edit 1020 at the first ShowTx

  QTest::newRow("Halten RS, brake, V/T 0, P 5")
      << 1 << QList<int>{1021} << 0 << 5 << QStringLiteral("36 00 00 00 20 00 00 00 00 00 05 75 31 5E")
      << Bytes{0x36, 0x01, 0x00, 0x23, 0x43, 0x23, 0x00, 0x23, 0x23, 0x23, 0x28, 0x98, 0x54, 0x23, 0x90}
      // The 5th frame, unmasked, with its mask 0x2F and the wire's checksum.
      << QStringLiteral("36 05 00 00 20 00 00 00 00 00 05 75 31 2F 8C ");
  QTest::newRow("QS-S4, initial controls")
      << 2 << QList<int>{} << 0 << 5 << QStringLiteral("02 0E 01 00 00 00 00 05 17 70 00 00 0C")
      << Bytes{0x02, 0x0E, 0x01, 0x00, 0x00, 0x00, 0x00, 0x05, 0x17, 0x70, 0x00, 0x00, 0x0C, 0x63}
      << QStringLiteral("02 0E 01 00 00 00 00 05 17 70 00 00 0C 63 ");
  QTest::newRow("QS-S4, E07, brake, V/T 100, P 50")
      << 2 << QList<int>{1024, 1021} << 100 << 50 << QStringLiteral("02 0E 01 40 20 00 00 32 07 39 00 00 0C")
      << Bytes{0x02, 0x0E, 0x01, 0x40, 0x20, 0x00, 0x00, 0x32, 0x07, 0x39, 0x00, 0x00, 0x0C, 0x6D}
      << QStringLiteral("02 0E 01 40 20 00 00 32 07 39 00 00 0C 6D ");
}

void Zentor2WindowTest::simulatedResponse() {
  QFETCH(int, protocol);
  QFETCH(QList<int>, boxes);
  QFETCH(int, speedTime);
  QFETCH(int, power);
  QFETCH(QString, text);
  QFETCH(Bytes, wire);
  QFETCH(QString, line);

  scooter::testing::PtyPair pty;
  QVERIFY(pty.Ok());
  Bench b(pty);
  b.C<QComboBox>(1008)->setCurrentIndex(protocol);
  b.Click(1004);
  for (int id : boxes) b.Click(id);
  b.C<QSlider>(1014)->setValue(speedTime);
  b.C<QSlider>(1015)->setValue(power);
  b.Click(1018);
  b.Click(1006);
  QCOMPARE(b.Text(1025), text);
  QCOMPARE(pty.Receive(wire.size(), 1000ms), wire);
  QTRY_COMPARE_WITH_TIMEOUT(b.Text(1020), line, kWait);

  // Clearing the simulate box stops the sender: the wire falls quiet.
  b.Click(1018);
  pty.Receive(64 * wire.size(), 100ms);  // whatever was on its way
  QVERIFY(pty.Receive(1, 400ms).empty());
}

// Edit 1016 shows the V/T value of the frame being sent, whatever the combo
// box was switched to since the read started; before any read, the value
// the first read will send.
void Zentor2WindowTest::speedTimeShowsWhatTheFrameSentCarries() {
  scooter::testing::PtyPair pty;
  QVERIFY(pty.Ok());
  Bench b(pty);
  auto* combo = b.C<QComboBox>(1008);
  auto* slider = b.C<QSlider>(1014);
  combo->setCurrentIndex(2);
  slider->setValue(100);
  QCOMPARE(b.Text(1016), QStringLiteral("1849"));  // the QS-S4 period of position 100
  combo->setCurrentIndex(1);
  QCOMPARE(b.Text(1016), QStringLiteral("100"));

  b.Click(1004);
  b.Click(1018);
  b.Click(1006);  // Halten RS responses carry V/T 100
  combo->setCurrentIndex(2);
  QCOMPARE(b.Text(1016), QStringLiteral("100"));
  slider->setValue(200);
  QCOMPARE(b.Text(1016), QStringLiteral("200"));
  // Bytes 7 and 8 of the response shown: V/T 200 (0x00C8).
  QTRY_COMPARE_WITH_TIMEOUT(b.Text(1020).mid(7 * 3, 5), QStringLiteral("00 C8"), kWait);

  b.Click(1006);  // now QS-S4 responses go out, with the period
  QCOMPARE(b.Text(1016), QStringLiteral("1649"));
}

void Zentor2WindowTest::hexLinesShowTheFirstByte_data() {
  QTest::addColumn<int>("protocol");
  QTest::addColumn<Bytes>("request");
  QTest::addColumn<QList<int>>("lines");
  // The test protocol shows 20 raw bytes and sends nothing.
  QTest::newRow("test protocol") << 0 << kQsS4Request << QList<int>{1000, 1001};
  QTest::newRow("Halten RS") << 1 << kHaltenRequest << QList<int>{1000, 1001, 1020};
  QTest::newRow("QS-S4") << 2 << kQsS4Request << QList<int>{1000, 1001, 1020};
}

// A 20-byte request is wider than its box: the box must still show its
// start, not scroll to its end, and the whole of it on hovering.
void Zentor2WindowTest::hexLinesShowTheFirstByte() {
  QFETCH(int, protocol);
  QFETCH(Bytes, request);
  QFETCH(QList<int>, lines);
  scooter::testing::PtyPair pty;
  QVERIFY(pty.Ok());
  Bench b(pty);
  b.C<QComboBox>(1008)->setCurrentIndex(protocol);
  b.Click(1004);
  if (protocol != 0) b.Click(1018);
  // Two requests: the first moves down into 1001.
  for (int id : {1000, 1001}) {
    b.Click(1006);
    pty.Send(request);
    QTRY_COMPARE_WITH_TIMEOUT(b.Text(id), Hex(request), kWait);
  }
  for (int id : lines) {
    auto* line = b.C<QLineEdit>(id);
    QTRY_VERIFY_WITH_TIMEOUT(!line->text().isEmpty(), kWait);
    const QString hidden = scooter::testing::FirstCharactersHidden(line);
    QVERIFY2(hidden.isEmpty(), qPrintable(hidden));
    QCOMPARE(scooter::testing::TipOnHovering(line), line->text().trimmed());
  }
  QCOMPARE(b.C(1000)->toolTip(), Hex(request).trimmed());
}

void Zentor2WindowTest::readWithoutAProtocolStartsAndReportsNothing_data() {
  QTest::addColumn<int>("button");
  QTest::newRow("Ед. чтен.") << 1006;
  QTest::newRow("Чтен. до изм.") << 1007;
  QTest::newRow("В файл 60s") << 1029;
}

// Text typed into the protocol box selects no protocol: the command stops
// the read that runs and then neither reads nor reports a frame.
void Zentor2WindowTest::readWithoutAProtocolStartsAndReportsNothing() {
  QFETCH(int, button);
  scooter::testing::PtyPair pty;
  QVERIFY(pty.Ok());
  QTemporaryDir dir;
  Bench b(pty);
  b.dlg.Logic().SetCaptureSettings({nullptr, dir.path().toStdString()});
  b.Click(1004);
  b.Click(1018);
  b.Click(1007);
  b.C<QComboBox>(1008)->setEditText(QStringLiteral("Halten"));
  b.Click(button);
  for (scooter::Worker w : scooter::kAllWorkers) QVERIFY(!b.dlg.Logic().Link().IsRunning(w));
  QVERIFY(b.C(1029)->isEnabled());
  QVERIFY(!QTest::qWaitFor([&] { return !b.Text(1026).isEmpty(); }, 300));
}

void Zentor2WindowTest::comSpinBounds_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<bool>("up");
  QTest::addColumn<QString>("expected");
  QTest::newRow("up at 10 stays") << "10" << true << "10";
  QTest::newRow("down at 1 stays") << "1" << false << "1";
  QTest::newRow("up from 3") << "3" << true << "4";
  QTest::newRow("typed 15, up keeps it") << "15" << true << "15";
  QTest::newRow("typed 15, down lowers it") << "15" << false << "14";
}

void Zentor2WindowTest::comSpinBounds() {
  QFETCH(QString, typed);
  QFETCH(bool, up);
  QFETCH(QString, expected);
  Bench b;
  b.C<QLineEdit>(1002)->setText(typed);
  b.PortArrow(up)->click();
  QCOMPARE(b.Text(1002), expected);
  // The label beside the box names the device the number stands for.
  QVERIFY(b.dlg.PortInfo()->text().startsWith(QStringLiteral("COM") + expected));
}

void Zentor2WindowTest::failedConnectShowsTheReason() {
  const QString missing = QStringLiteral("/nonexistent/zentor2-port");
  Bench b(missing);
  b.C<QLineEdit>(1002)->setText(QStringLiteral("7"));
  b.Click(1004);
  QCOMPARE(b.Text(1019), QStringLiteral("Нет доступа к ") + missing);
  QVERIFY2(b.dlg.PortInfo()->text().contains(missing), qPrintable(b.dlg.PortInfo()->text()));
  QCOMPARE(b.C(1019)->toolTip(), b.dlg.PortInfo()->text());
  QVERIFY(!b.dlg.Logic().Port().IsOpen());
}

void Zentor2WindowTest::secondInstanceIsRefusedTheSamePort() {
  scooter::testing::PtyPair pty;
  QVERIFY(pty.Ok());
  Bench first(pty);
  Bench second(pty);
  first.Click(1004);
  QCOMPARE(first.Text(1019), QStringLiteral("Соединение установ."));
  second.Click(1004);
  QCOMPARE(second.Text(1019), QStringLiteral("Нет доступа к ") + QString::fromStdString(pty.SlavePath()));
  QCOMPARE(second.dlg.PortInfo()->text(), QString::fromStdString(second.dlg.Logic().m_portReason));
  QVERIFY(!second.dlg.Logic().m_portReason.empty());
  QVERIFY(first.dlg.Logic().Port().PortConnected());
}

void Zentor2WindowTest::lostDeviceIsShownAndStopsTheLink() {
  scooter::testing::PtyPair pty;
  QVERIFY(pty.Ok());
  Bench b(pty);
  b.Click(1004);
  b.Click(1007);
  pty.CloseMaster();
  QTRY_COMPARE_WITH_TIMEOUT(b.Text(1019),
                            QStringLiteral("Связь с %1 потеряна").arg(QString::fromStdString(pty.SlavePath())), kWait);
  QVERIFY(!b.dlg.Logic().m_portReason.empty());
  QCOMPARE(b.dlg.PortInfo()->text(), QString::fromStdString(b.dlg.Logic().m_portReason));
  for (int id : {1006, 1007, 1029}) QVERIFY(!b.C(id)->isEnabled());
  QVERIFY(!b.dlg.Logic().Port().IsOpen());
}

void Zentor2WindowTest::baudDialogStepsAndApplies() {
  scooter::testing::PtyPair pty;
  QVERIFY(pty.Ok());
  Bench b(pty);
  b.Click(1004);
  QString shown, refused;
  // The dialog is modal: look at it from inside its own loop.
  QTimer::singleShot(0, [&] {
    auto* dialog = dynamic_cast<scooter::CDskir*>(QApplication::activeModalWidget());
    if (!dialog) return;
    shown = dialog->RateEdit()->text();
    dialog->RateEdit()->setText(QStringLiteral("12x"));
    dialog->OkButton()->click();  // not a number: says so and stays open
    refused = dialog->ErrorText();
    dialog->RateEdit()->setText(QStringLiteral("1200"));
    dialog->UpArrow()->click();
    dialog->OkButton()->click();
  });
  b.dlg.findChild<QAction*>(scooter::kBaudActionName)->trigger();
  QCOMPARE(shown, QStringLiteral("1200"));
  QVERIFY(!refused.isEmpty());
  QCOMPARE(b.dlg.Logic().Port().CurrentBaud(), 2400);
}

void Zentor2WindowTest::baudDialogTakesWhatThePortRuns_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<unsigned>("rate");    // on the line afterwards
  QTest::addColumn<QString>("refusal");  // how the dialog's error starts; empty when none
  // A pty runs any rate, as many adapters do, with or without a termios
  // speed code.
  QTest::newRow("14400") << QStringLiteral("14400") << 14400u << QString();
  QTest::newRow("256000") << QStringLiteral("256000") << 256000u << QString();
  QTest::newRow("0 hangs up") << QStringLiteral("0") << 1200u << QStringLiteral("Скорость 0 не принята портом (");
  QTest::newRow("no number") << QStringLiteral("14 400") << 1200u << QStringLiteral("Введите целое число.");
}

void Zentor2WindowTest::baudDialogTakesWhatThePortRuns() {
  QFETCH(QString, typed);
  QFETCH(unsigned, rate);
  QFETCH(QString, refusal);
  scooter::testing::PtyPair pty;
  QVERIFY(pty.Ok());
  Bench b(pty);
  b.Click(1004);
  QString error;
  QTimer::singleShot(0, [&] {
    auto* dialog = dynamic_cast<scooter::CDskir*>(QApplication::activeModalWidget());
    if (!dialog) return;
    dialog->RateEdit()->setText(typed);
    dialog->OkButton()->click();
    error = dialog->ErrorText();
    dialog->reject();  // when still open
  });
  b.dlg.findChild<QAction*>(scooter::kBaudActionName)->trigger();
  QVERIFY2(refusal.isEmpty() ? error.isEmpty() : error.startsWith(refusal), qPrintable(error));
  QCOMPARE(scooter::LineRate(pty.MasterFd()), rate);  // the pty master reads its slave's settings
  QCOMPARE(b.dlg.Logic().Port().CurrentBaud(), static_cast<std::int32_t>(rate));
}

void Zentor2WindowTest::dataExchangeEdgeCases() {
  Bench b;
  // Text of its own in the protocol box is no selection; loading clears it.
  auto* combo = b.C<QComboBox>(1008);
  combo->setEditText(QStringLiteral("Halten"));
  b.dlg.SaveData();
  QCOMPARE(b.dlg.Logic().m_protocol, -1);
  b.dlg.LoadData();
  QCOMPARE(combo->currentText(), QString());
  // A COM number that is no number keeps the last one (and says so).
  b.C<QLineEdit>(1002)->setText(QStringLiteral("3"));
  QVERIFY(b.dlg.SaveData());
  b.C<QLineEdit>(1002)->setText(QStringLiteral("x3"));
  QVERIFY(!b.dlg.SaveData());
  QCOMPARE(b.dlg.Logic().m_portNumber, 3);
}

void Zentor2WindowTest::numberBoxRefusesTextThatIsNoNumber_data() {
  QTest::addColumn<int>("box");
  QTest::addColumn<QString>("number");  // a whole number the box takes
  QTest::newRow("COM") << 1002 << QStringLiteral("2");
  QTest::newRow("V/T") << 1016 << QStringLiteral("0");
  QTest::newRow("P") << 1017 << QStringLiteral("5");
}

// The command that saves the controls does not run on an old number: the
// user is told, and the box gets the focus back with its text selected.
void Zentor2WindowTest::numberBoxRefusesTextThatIsNoNumber() {
  QFETCH(int, box);
  QFETCH(QString, number);
  scooter::testing::PtyPair pty;
  QVERIFY(pty.Ok());
  Bench b(pty);
  auto* edit = b.C<QLineEdit>(box);
  edit->setText(QStringLiteral("3x"));
  b.Click(1004);
  auto* message = b.dlg.findChild<QMessageBox*>();
  QVERIFY(message && message->isVisible());
  QCOMPARE(message->text(), QStringLiteral("Введите целое число."));
  QCOMPARE(message->windowTitle(), QStringLiteral("Zentor2"));
  QVERIFY(!b.dlg.Logic().Port().IsOpen());
  QCOMPARE(b.Text(1019), QString());
  message->button(QMessageBox::Ok)->click();
  QTRY_VERIFY_WITH_TIMEOUT(!b.dlg.findChild<QMessageBox*>(), kWait);
  QTRY_COMPARE_WITH_TIMEOUT(b.dlg.focusWidget(), edit, kWait);
  QTRY_COMPARE_WITH_TIMEOUT(edit->selectedText(), QStringLiteral("3x"), kWait);

  edit->setText(number);
  b.Click(1004);
  QCOMPARE(b.Text(1019), QStringLiteral("Соединение установ."));
  QVERIFY(!b.dlg.findChild<QMessageBox*>());
}

// The window refreshes with every frame shown; a number being typed is
// neither put back to the old one nor refused while the user types it.
void Zentor2WindowTest::framesShownLeaveATypedBoxAlone() {
  scooter::testing::PtyPair pty;
  QVERIFY(pty.Ok());
  Bench b(pty);
  b.Click(1004);
  b.Click(1007);
  b.C<QLineEdit>(1002)->setText(QStringLiteral("-"));
  pty.Send(kHaltenRequest);
  QTRY_COMPARE_WITH_TIMEOUT(b.Text(1000), Hex(kHaltenRequest), kWait);
  QCOMPARE(b.Text(1002), QStringLiteral("-"));
  QVERIFY(!b.dlg.findChild<QMessageBox*>());
}

// Enter takes what the box holds, as a command would, and ends nothing: a
// typed template is the window's for the next read; a COM number that is
// none is refused.
void Zentor2WindowTest::enterTakesTheBoxItIsIn() {
  Bench b;
  const QString typed = QStringLiteral("36 00 00 00 20 00 00 00 00 00 05 75 31 5E 00");
  auto* templateBox = b.C<QLineEdit>(1025);
  templateBox->setFocus();
  templateBox->clear();
  QTest::keyClicks(templateBox, typed);
  QTest::keyClick(templateBox, Qt::Key_Return);
  QVERIFY(b.dlg.isVisible());
  QCOMPARE(QString::fromStdString(b.dlg.Logic().m_templateText), typed);

  auto* com = b.C<QLineEdit>(1002);
  com->setFocus();
  com->setText(QStringLiteral("3x"));
  QTest::keyClick(com, Qt::Key_Enter);
  auto* message = b.dlg.findChild<QMessageBox*>();
  QVERIFY(message && message->isVisible());
  QCOMPARE(message->text(), QStringLiteral("Введите целое число."));
  message->button(QMessageBox::Ok)->click();
  QVERIFY(b.dlg.isVisible());
  QCOMPARE(b.dlg.result(), 0);
}

QTEST_MAIN(Zentor2WindowTest)
#include "zentor2_window_test.moc"
