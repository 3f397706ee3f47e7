// The controller simulator's real dialog, driven under the offscreen
// platform against a pseudo-terminal whose master side plays the display.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <filesystem>
#include <functional>
#include <string>
#include <fstream>
#include <memory>
#include <vector>

#include "controller_sim/zentor2_controls.h"
#include "controller_sim/zentor2_dialog.h"
#include "protocol/halten.h"
#include "protocol/hex_text.h"
#include "serial/line_rate.h"
#include "widgets/baud_dialog.h"
#include "widgets/control_id.h"
#include "widgets/dialog_units.h"
#include "widgets/eliding_label.h"
#include "widgets/field_panel.h"
#include "widgets/log_window.h"
#include "widgets/port_info_label.h"
#include "widgets/up_down.h"
#include "widgets/window_items.h"
#include "widgets/window_style.h"
#include "util/line_edit_sight.h"
#include "util/pty_pair.h"
#include "util/scratch_dir.h"

using namespace std::chrono_literals;
using scooter::CZentor2Dlg;
using scooter::FindControl;
using Bytes = std::vector<std::uint8_t>;
// The window's controls by name (the numbers of its dialog template).
using Id = scooter::ZentorControl;

Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(Id)
Q_DECLARE_METATYPE(QList<Id>)

namespace {

constexpr int kWait = 3000;  // ms, for anything the link has to deliver

const Bytes kHaltenRequest = {0x01, 0x03, 0x01, 0x00, 0x00, 0x05, 0x08, 0x5A, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0xD5};
const Bytes kQsS4Request = {0x01, 0x14, 0x01, 0x01, 0x05, 0x00, 0x1E, 0x00, 0x6B, 0x01,
                            0x01, 0x00, 0x5A, 0x01, 0x02, 0x1C, 0x00, 0x00, 0x0C, 0x2C};

// One dialog on one pty, shown and active. Under offscreen a window becomes
// active some time after show(); keys and clicks before that go astray (a
// selection made for a refused number is lost when activation arrives late),
// so nothing is typed or clicked before it is.
struct Bench {
  explicit Bench(const QString& path = {}) : dlg(path) { ShowActive(); }
  // On the pty's slave as the logic's port; the COM box stays the user's
  // (givenPortLeavesTheComBoxAlone tests the window given a --port).
  Bench(scooter::testing::PtyPair& pty) {
    dlg.Logic().SetPortOverride(pty.SlavePath());
    dlg.LoadData();
    ShowActive();
  }

  void ShowActive() {
    dlg.show();
    dlg.activateWindow();
    if (!QTest::qWaitForWindowActive(&dlg)) QTest::qFail("the dialog never became active", __FILE__, __LINE__);
  }

  template <typename T = QWidget>
  T* C(Id id) {
    T* control = FindControl<T>(&dlg, id);
    if (!control) qFatal("no control %d", scooter::ControlNumber(id));
    return control;
  }
  QString Text(Id id) {
    if (auto* edit = FindControl<QLineEdit>(&dlg, id)) return edit->text();
    return C<QLabel>(id)->text();
  }
  void Click(Id id) { C<QAbstractButton>(id)->click(); }
  QToolButton* PortArrow(bool up) {
    auto* spin = C<scooter::UpDownControl>(Id::PortSpin);
    return up ? spin->UpArrow() : spin->DownArrow();
  }

  CZentor2Dlg dlg;
};

QString Hex(const Bytes& bytes) {
  QString text;
  for (std::uint8_t b : bytes) text += QStringLiteral("%1 ").arg(b, 2, 16, QLatin1Char('0')).toUpper();
  return text;
}

// Reads what the window sends until a whole frame (`length` bytes from
// `start`, its XOR checksum holding) satisfies `match`; empty when none does
// within `timeout`.
Bytes SentFrameWhere(scooter::testing::PtyPair& pty, const Bytes& start, std::size_t length,
                     const std::function<bool(const Bytes&)>& match, std::chrono::milliseconds timeout = 3s) {
  Bytes wire;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const Bytes more = pty.Receive(length, 300ms);
    wire.insert(wire.end(), more.begin(), more.end());
    for (std::size_t i = 0; i + length <= wire.size(); ++i) {
      if (!std::equal(start.begin(), start.end(), wire.begin() + static_cast<std::ptrdiff_t>(i))) continue;
      const Bytes frame(wire.begin() + static_cast<std::ptrdiff_t>(i),
                        wire.begin() + static_cast<std::ptrdiff_t>(i + length));
      if (scooter::XorChecksum(frame) == 0 && match(frame)) return frame;
    }
    if (wire.size() >= length) wire.erase(wire.begin(), wire.end() - static_cast<std::ptrdiff_t>(length - 1));
  }
  return {};
}

// A Halten RS response as it travels, unmasked.
scooter::Frame Unmasked(const Bytes& wire) {
  scooter::Frame frame{};
  std::copy(wire.begin(), wire.end(), frame.begin());
  scooter::UnmaskResponse(frame);
  return frame;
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
  void hexLinesShowTheWholeFrame_data();
  void hexLinesShowTheWholeFrame();
  void readWithoutAProtocolStartsAndReportsNothing_data();
  void readWithoutAProtocolStartsAndReportsNothing();
  void comSpinBounds_data();
  void comSpinBounds();
  void failedConnectShowsTheReason();
  void givenPortLeavesTheComBoxAlone();
  void longPortPathShowsItsEnds();
  void secondInstanceIsRefusedTheSamePort();
  void lostDeviceIsShownAndStopsTheLink();
  void lostDeviceComesBackUnderItsName();
  void replayPlaysTheResponsesOfAFile();
  void replayReadsThroughSilenceAndNamesItsStop();
  void baudDialogStepsAndApplies();
  void baudDialogTakesTheKeysAtOnce();
  void baudDialogTakesWhatThePortRuns_data();
  void baudDialogTakesWhatThePortRuns();
  void dataExchangeEdgeCases();
  void numberBoxRefusesTextThatIsNoNumber_data();
  void numberBoxRefusesTextThatIsNoNumber();
  void framesShownLeaveATypedBoxAlone();
  void enterTakesTheBoxItIsIn();
  void fieldPanelDrivesAndShowsTheFrames();
};

void Zentor2WindowTest::initialState() {
  Bench b;
  QCOMPARE(b.dlg.windowTitle(), QStringLiteral("Zentor - БК"));
  // The icon's PNGs are resources of a static library: left out of the link,
  // the icon would be silently empty.
  QCOMPARE(b.dlg.windowIcon().availableSizes(), (QList<QSize>{{48, 48}, {256, 256}}));
  QVERIFY(!b.dlg.windowIcon().pixmap(48).isNull());
  QCOMPARE(b.Text(Id::PortNumber), QStringLiteral("1"));
  QCOMPARE(b.Text(Id::SpeedTime), QStringLiteral("0"));
  QCOMPARE(b.Text(Id::Power), QStringLiteral("5"));
  for (Id id : {Id::PortStatus, Id::ReadStatus, Id::Spare}) QCOMPARE(b.Text(id), QString());
  for (Id id : {Id::SingleRead, Id::ContinuousRead, Id::Capture}) QVERIFY(!b.C(id)->isEnabled());
  QVERIFY(b.C(Id::TestButton)->isHidden());
  auto* combo = b.C<QComboBox>(Id::Protocol);
  QCOMPARE(combo->count(), 3);
  QCOMPARE(combo->itemText(0), QStringLiteral("Неизвестный (test)"));
  QCOMPARE(combo->itemText(1), QStringLiteral(" Halten RS"));
  QCOMPARE(combo->itemText(2), QStringLiteral(" QS-S4"));
  QCOMPARE(combo->currentIndex(), 1);
  QCOMPARE(b.C<QSlider>(Id::SpeedTimeTrackbar)->maximum(), 1024);
  QCOMPARE(b.C<QSlider>(Id::PowerTrackbar)->value(), 5);
  // Template positions, in dialog units of the dialog's font.
  const QFont font = scooter::DialogFont();
  QCOMPARE(b.C(Id::Template)->geometry(), scooter::DialogUnitsRect(font, 7, 238, 172, 14));
  QCOMPARE(b.C(Id::Quit)->geometry(), scooter::DialogUnitsRect(font, 258, 265, 50, 14));
  // One hex font, at most the nominal 12 pixels (9 points), smaller where
  // a frame needs it to fit its box (hexLinesShowTheWholeFrame).
  const QFont hex = b.C(Id::Request)->font();
  QVERIFY(hex.fixedPitch());
  QVERIFY2(hex.pointSizeF() <= 9.0 && hex.pointSizeF() >= scooter::kSmallestHexPoints,
           qPrintable(QString::number(hex.pointSizeF())));
  for (Id id : {Id::PreviousRequest, Id::Template, Id::Response}) QCOMPARE(b.C(id)->font(), hex);
  // Tab order starts at "Завершить" and runs through the request lines.
  QCOMPARE(b.C(Id::Quit)->nextInFocusChain(), b.C(Id::Request));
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
  b.Click(Id::Connect);
  QCOMPARE(b.Text(Id::PortStatus), QStringLiteral("Соединение установ."));
  for (Id id : {Id::SingleRead, Id::ContinuousRead, Id::Capture}) QVERIFY(b.C(id)->isEnabled());
  QCOMPARE(b.dlg.PortInfo()->text(), given + QStringLiteral(": псевдотерминал"));
  b.Click(Id::Disconnect);
  QCOMPARE(b.Text(Id::PortStatus), QString());
  for (Id id : {Id::SingleRead, Id::ContinuousRead, Id::Capture}) QVERIFY(!b.C(id)->isEnabled());
}

void Zentor2WindowTest::singleReadShowsTheDecodedRequest() {
  scooter::testing::PtyPair pty;
  QVERIFY(pty.Ok());
  Bench b(pty);
  b.Click(Id::Connect);
  b.Click(Id::SingleRead);
  pty.Send(kHaltenRequest);
  QTRY_COMPARE_WITH_TIMEOUT(b.Text(Id::Request), Hex(kHaltenRequest), kWait);
  QCOMPARE(b.Text(Id::ReadStatus), QStringLiteral("1й пакет"));
  // zero start, cruise, soft start, EBS, power limit, gear, and the three
  // settings Halten RS does not carry.
  const std::pair<Id, const char*> texts[] = {{Id::ZeroStart, "0"}, {Id::Cruise, "0"},      {Id::SoftStart, "1"},
                                              {Id::Ebs, "1"},       {Id::PowerLimit, "90"}, {Id::Gear, "05"},
                                              {Id::Throttle, ""},   {Id::SpeedLimit, ""},   {Id::MotorPoles, ""}};
  for (const auto& [id, text] : texts) QCOMPARE(b.Text(id), QString::fromUtf8(text));

  // Nothing comes: the single read times out, and the window says so.
  b.Click(Id::SingleRead);
  QTRY_COMPARE_WITH_TIMEOUT(b.Text(Id::ReadStatus), QStringLiteral("Time Out"), kWait);
  QCOMPARE(b.Text(Id::PreviousRequest), QString());  // no request came, none shifted down
}

void Zentor2WindowTest::continuousReadStatuses() {
  scooter::testing::PtyPair pty;
  QVERIFY(pty.Ok());
  Bench b(pty);
  b.Click(Id::Connect);
  b.Click(Id::ContinuousRead);
  auto send = [&](int frames) {
    Bytes stream;
    for (int i = 0; i < frames; ++i) stream.insert(stream.end(), kHaltenRequest.begin(), kHaltenRequest.end());
    pty.Send(stream);
  };
  // Notified after the 1st frame, then after every 5th: 1, 6, 11, 16.
  const std::pair<int, const char*> steps[] = {{1, "1й пакет"}, {5, "06"}, {5, "0B"}, {5, "10"}};
  for (const auto& [frames, status] : steps) {
    send(frames);
    QTRY_COMPARE_WITH_TIMEOUT(b.Text(Id::ReadStatus), QString::fromUtf8(status), kWait);
  }
  // Four more, then the display falls silent: the reader ends with 3.
  send(4);
  QTRY_COMPARE_WITH_TIMEOUT(b.Text(Id::ReadStatus), QStringLiteral("03"), kWait);
  QCOMPARE(b.dlg.Logic().Link().LinkStatus.load(), 3);
  b.Click(Id::TestButton);  // the hidden test button reads the same value
  QCOMPARE(b.Text(Id::ReadStatus), QStringLiteral("3 (TimeOut)"));
}

void Zentor2WindowTest::simulatedResponse_data() {
  QTest::addColumn<int>("protocol");
  QTest::addColumn<QList<Id>>("boxes");
  QTest::addColumn<int>("speedTime");
  QTest::addColumn<int>("power");
  QTest::addColumn<QString>("text");
  QTest::addColumn<Bytes>("wire");
  QTest::addColumn<QString>("line");  // the response line at the first ShowTx

  QTest::newRow("Halten RS, brake, V/T 0, P 5")
      << 1 << QList<Id>{Id::Brake} << 0 << 5 << QStringLiteral("36 00 00 00 20 00 00 00 00 00 05 75 31 5E")
      << Bytes{0x36, 0x01, 0x00, 0x23, 0x43, 0x23, 0x00, 0x23, 0x23, 0x23, 0x28, 0x98, 0x54, 0x23, 0x90}
      // The 5th frame, unmasked, with its mask 0x2F and the wire's checksum.
      << QStringLiteral("36 05 00 00 20 00 00 00 00 00 05 75 31 2F 8C ");
  QTest::newRow("QS-S4, initial controls")
      << 2 << QList<Id>{} << 0 << 5 << QStringLiteral("02 0E 01 00 00 00 00 05 17 70 00 00 0C")
      << Bytes{0x02, 0x0E, 0x01, 0x00, 0x00, 0x00, 0x00, 0x05, 0x17, 0x70, 0x00, 0x00, 0x0C, 0x63}
      << QStringLiteral("02 0E 01 00 00 00 00 05 17 70 00 00 0C 63 ");
  QTest::newRow("QS-S4, E07, brake, V/T 100, P 50")
      << 2 << QList<Id>{Id::ErrE07, Id::Brake} << 100 << 50 << QStringLiteral("02 0E 01 40 20 00 00 32 07 39 00 00 0C")
      << Bytes{0x02, 0x0E, 0x01, 0x40, 0x20, 0x00, 0x00, 0x32, 0x07, 0x39, 0x00, 0x00, 0x0C, 0x6D}
      << QStringLiteral("02 0E 01 40 20 00 00 32 07 39 00 00 0C 6D ");
}

void Zentor2WindowTest::simulatedResponse() {
  QFETCH(int, protocol);
  QFETCH(QList<Id>, boxes);
  QFETCH(int, speedTime);
  QFETCH(int, power);
  QFETCH(QString, text);
  QFETCH(Bytes, wire);
  QFETCH(QString, line);

  scooter::testing::PtyPair pty;
  QVERIFY(pty.Ok());
  Bench b(pty);
  b.C<QComboBox>(Id::Protocol)->setCurrentIndex(protocol);
  b.Click(Id::Connect);
  for (Id id : boxes) b.Click(id);
  b.C<QSlider>(Id::SpeedTimeTrackbar)->setValue(speedTime);
  b.C<QSlider>(Id::PowerTrackbar)->setValue(power);
  b.Click(Id::Simulate);
  b.Click(Id::SingleRead);
  QCOMPARE(b.Text(Id::Template), text);
  QCOMPARE(pty.Receive(wire.size(), 1000ms), wire);
  QTRY_COMPARE_WITH_TIMEOUT(b.Text(Id::Response), line, kWait);

  // Clearing the simulate box stops the sender: the wire falls quiet.
  b.Click(Id::Simulate);
  pty.Receive(64 * wire.size(), 100ms);  // whatever was on its way
  QVERIFY(pty.Receive(1, 400ms).empty());
}

// The V/T box shows the V/T value of the frame being sent, whatever the combo
// box was switched to since the read started; before any read, the value
// the first read will send.
void Zentor2WindowTest::speedTimeShowsWhatTheFrameSentCarries() {
  scooter::testing::PtyPair pty;
  QVERIFY(pty.Ok());
  Bench b(pty);
  auto* combo = b.C<QComboBox>(Id::Protocol);
  auto* slider = b.C<QSlider>(Id::SpeedTimeTrackbar);
  combo->setCurrentIndex(2);
  slider->setValue(100);
  QCOMPARE(b.Text(Id::SpeedTime), QStringLiteral("1849"));  // the QS-S4 period of position 100
  combo->setCurrentIndex(1);
  QCOMPARE(b.Text(Id::SpeedTime), QStringLiteral("100"));

  b.Click(Id::Connect);
  b.Click(Id::Simulate);
  b.Click(Id::SingleRead);  // Halten RS responses carry V/T 100
  combo->setCurrentIndex(2);
  QCOMPARE(b.Text(Id::SpeedTime), QStringLiteral("100"));
  slider->setValue(200);
  QCOMPARE(b.Text(Id::SpeedTime), QStringLiteral("200"));
  // Bytes 7 and 8 of the response shown: V/T 200 (0x00C8).
  QTRY_COMPARE_WITH_TIMEOUT(b.Text(Id::Response).mid(7 * 3, 5), QStringLiteral("00 C8"), kWait);

  b.Click(Id::SingleRead);  // now QS-S4 responses go out, with the period
  QCOMPARE(b.Text(Id::SpeedTime), QStringLiteral("1649"));
}

void Zentor2WindowTest::hexLinesShowTheWholeFrame_data() {
  QTest::addColumn<int>("protocol");
  QTest::addColumn<Bytes>("request");
  QTest::addColumn<QList<Id>>("lines");
  // The test protocol shows 20 raw bytes and sends nothing.
  QTest::newRow("test protocol") << 0 << kQsS4Request << QList<Id>{Id::Request, Id::PreviousRequest};
  QTest::newRow("Halten RS") << 1 << kHaltenRequest
                             << QList<Id>{Id::Request, Id::PreviousRequest, Id::Template, Id::Response};
  QTest::newRow("QS-S4") << 2 << kQsS4Request
                         << QList<Id>{Id::Request, Id::PreviousRequest, Id::Template, Id::Response};
}

// Every hex line shows its frame from the first byte to the last in full
// (a 20-byte request too, in its box placed in dialog units), and the whole
// of it on hovering.
void Zentor2WindowTest::hexLinesShowTheWholeFrame() {
  QFETCH(int, protocol);
  QFETCH(Bytes, request);
  QFETCH(QList<Id>, lines);
  scooter::testing::PtyPair pty;
  QVERIFY(pty.Ok());
  Bench b(pty);
  QVERIFY(QTest::qWaitForWindowActive(&b.dlg));
  b.C<QComboBox>(Id::Protocol)->setCurrentIndex(protocol);
  b.Click(Id::Connect);
  if (protocol != 0) b.Click(Id::Simulate);
  // Two requests: the first moves down into the line below.
  for (Id id : {Id::Request, Id::PreviousRequest}) {
    b.Click(Id::SingleRead);
    pty.Send(request);
    QTRY_COMPARE_WITH_TIMEOUT(b.Text(id), Hex(request), kWait);
  }
  for (Id id : lines) {
    auto* line = b.C<QLineEdit>(id);
    QTRY_VERIFY_WITH_TIMEOUT(!line->text().isEmpty(), kWait);
    const QString hidden = scooter::testing::FrameHidden(line);
    QVERIFY2(hidden.isEmpty(), qPrintable(hidden));
    QCOMPARE(scooter::testing::TipOnHovering(line), line->text().trimmed());
  }
  QCOMPARE(b.C(Id::Request)->toolTip(), Hex(request).trimmed());
}

void Zentor2WindowTest::readWithoutAProtocolStartsAndReportsNothing_data() {
  QTest::addColumn<Id>("button");
  QTest::newRow("Ед. чтен.") << Id::SingleRead;
  QTest::newRow("Чтен. до изм.") << Id::ContinuousRead;
  QTest::newRow("В файл 60s") << Id::Capture;
}

// Text typed into the protocol box selects no protocol: the command stops
// the read that runs and then neither reads nor reports a frame.
void Zentor2WindowTest::readWithoutAProtocolStartsAndReportsNothing() {
  QFETCH(Id, button);
  scooter::testing::PtyPair pty;
  QVERIFY(pty.Ok());
  QTemporaryDir dir;
  Bench b(pty);
  b.dlg.Logic().SetCaptureSettings({nullptr, dir.path().toStdString()});
  b.Click(Id::Connect);
  b.Click(Id::Simulate);
  b.Click(Id::ContinuousRead);
  b.C<QComboBox>(Id::Protocol)->setEditText(QStringLiteral("Halten"));
  b.Click(button);
  for (scooter::Worker w : scooter::kAllWorkers) QVERIFY(!b.dlg.Logic().Link().IsRunning(w));
  QVERIFY(b.C(Id::Capture)->isEnabled());
  QVERIFY(!QTest::qWaitFor([&] { return !b.Text(Id::ReadStatus).isEmpty(); }, 300));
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
  b.C<QLineEdit>(Id::PortNumber)->setText(typed);
  b.PortArrow(up)->click();
  QCOMPARE(b.Text(Id::PortNumber), expected);
  // The label beside the box names the device the number stands for.
  QVERIFY(b.dlg.PortInfo()->text().startsWith(QStringLiteral("COM") + expected));
}

void Zentor2WindowTest::failedConnectShowsTheReason() {
  const QString missing = QStringLiteral("/nonexistent/zentor2-port");
  Bench b(missing);
  b.C<QLineEdit>(Id::PortNumber)->setText(QStringLiteral("7"));
  b.Click(Id::Connect);
  QCOMPARE(b.Text(Id::PortStatus), QStringLiteral("Нет доступа к ") + missing);
  QVERIFY2(b.dlg.PortInfo()->text().contains(missing), qPrintable(b.dlg.PortInfo()->text()));
  QCOMPARE(b.C(Id::PortStatus)->toolTip(), b.dlg.PortInfo()->text());
  QVERIFY(!b.dlg.Logic().Port().IsOpen());
}

// Given --port, the COM number is not used: the box and its arrows are
// not the user's, the box shows nothing for a pseudo-terminal (no COM
// number stands for one), and the commands run without asking for it.
void Zentor2WindowTest::givenPortLeavesTheComBoxAlone() {
  scooter::testing::PtyPair pty;
  QVERIFY(pty.Ok());
  Bench b(QString::fromStdString(pty.SlavePath()));
  QVERIFY(QTest::qWaitForWindowActive(&b.dlg));
  auto* com = b.C<QLineEdit>(Id::PortNumber);
  QVERIFY(!com->isEnabled());
  QVERIFY(!b.C(Id::PortSpin)->isEnabled());
  QCOMPARE(com->text(), QString());
  QVERIFY2(com->toolTip().contains(QString::fromStdString(pty.SlavePath())), qPrintable(com->toolTip()));
  b.Click(Id::Connect);
  QVERIFY(!b.dlg.findChild<QMessageBox*>());
  QCOMPARE(b.Text(Id::PortStatus), QStringLiteral("Соединение установ."));
  QCOMPARE(com->text(), QString());
}

// A --port path too long for the connection status shows its start and
// its end, the middle left out, and whole in the tooltip.
void Zentor2WindowTest::longPortPathShowsItsEnds() {
  const QString missing = QStringLiteral("/nonexistent/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  Bench b(missing);
  QVERIFY(QTest::qWaitForWindowActive(&b.dlg));
  b.Click(Id::Connect);
  auto* status = b.C<scooter::ElidingLabel>(Id::PortStatus);
  QCOMPARE(status->text(), QStringLiteral("Нет доступа к ") + missing);
  QVERIFY(status->Elided());
  const QString shown = status->ShownLines().join(QLatin1Char(' '));
  QVERIFY2(shown.startsWith(QStringLiteral("Нет доступа к /non")) && shown.endsWith(QStringLiteral("port0")),
           qPrintable(shown));
  for (const QString& line : status->ShownLines())
    QVERIFY2(status->fontMetrics().horizontalAdvance(line) <= status->contentsRect().width(), qPrintable(line));
  QVERIFY2(scooter::testing::TipOnHovering(status).startsWith(status->text()),
           qPrintable(scooter::testing::TipOnHovering(status)));
}

void Zentor2WindowTest::secondInstanceIsRefusedTheSamePort() {
  scooter::testing::PtyPair pty;
  QVERIFY(pty.Ok());
  Bench first(pty);
  Bench second(pty);
  first.Click(Id::Connect);
  QCOMPARE(first.Text(Id::PortStatus), QStringLiteral("Соединение установ."));
  second.Click(Id::Connect);
  QCOMPARE(second.Text(Id::PortStatus), QStringLiteral("Нет доступа к ") + QString::fromStdString(pty.SlavePath()));
  QCOMPARE(second.dlg.PortInfo()->text(), QString::fromStdString(second.dlg.Logic().m_portReason));
  QVERIFY(!second.dlg.Logic().m_portReason.empty());
  QVERIFY(first.dlg.Logic().Port().PortConnected());
}

void Zentor2WindowTest::lostDeviceIsShownAndStopsTheLink() {
  scooter::testing::PtyPair pty;
  QVERIFY(pty.Ok());
  Bench b(pty);
  b.Click(Id::Connect);
  b.Click(Id::ContinuousRead);
  pty.CloseMaster();
  QTRY_COMPARE_WITH_TIMEOUT(b.Text(Id::PortStatus),
                            QStringLiteral("Связь с %1 потеряна").arg(QString::fromStdString(pty.SlavePath())), kWait);
  QVERIFY(!b.dlg.Logic().m_portReason.empty());
  QCOMPARE(b.dlg.PortInfo()->text(), QString::fromStdString(b.dlg.Logic().m_portReason));
  for (Id id : {Id::SingleRead, Id::ContinuousRead, Id::Capture}) QVERIFY(!b.C(id)->isEnabled());
  QVERIFY(!b.dlg.Logic().Port().IsOpen());
}

// The adapter behind a stable name is pulled and plugged in again: the
// window says so, reopens it under the same name and reads on. The frame
// log's recording goes on over the gap and marks it between the frames
// before and after, as the headless --log does, and the log window tells it.
void Zentor2WindowTest::lostDeviceComesBackUnderItsName() {
  namespace fs = std::filesystem;
  scooter::testing::ScratchDir dir;
  auto pty = std::make_unique<scooter::testing::PtyPair>();
  QVERIFY(pty->Ok());
  const fs::path link = dir.Path() / "usb-Bench_Adapter_0001-if00-port0";
  fs::create_symlink(pty->SlavePath(), link);
  Bench b(QString::fromStdString(link.string()));
  auto* logWindow = b.dlg.findChild<scooter::LogWindow*>();
  QVERIFY(logWindow != nullptr);
  const fs::path recording = dir.Path() / "gap.jsonl";
  b.Click(Id::Connect);
  b.Click(Id::ContinuousRead);
  QVERIFY(logWindow->RecordTo(QString::fromStdString(recording.string())));
  pty->Send(kHaltenRequest);
  QTRY_COMPARE_WITH_TIMEOUT(b.Text(Id::ReadStatus), QStringLiteral("1й пакет"), kWait);

  pty.reset();
  fs::remove(link);
  QTRY_COMPARE_WITH_TIMEOUT(b.Text(Id::PortStatus),
                            QStringLiteral("Связь с %1 потеряна").arg(QString::fromStdString(link.string())), kWait);
  QVERIFY2(b.dlg.PortInfo()->text().contains(QString::fromStdString(link.string())),
           qPrintable(b.dlg.PortInfo()->text()));
  QVERIFY2(logWindow->CountsText().contains(QStringLiteral("связь потеряна в ")), qPrintable(logWindow->CountsText()));
  QVERIFY(logWindow->Recording());

  auto back = std::make_unique<scooter::testing::PtyPair>();
  QVERIFY(back->Ok());
  fs::create_symlink(back->SlavePath(), link);
  QTRY_COMPARE_WITH_TIMEOUT(b.Text(Id::PortStatus), QStringLiteral("Связь восстановлена"), kWait);
  QVERIFY2(b.dlg.PortInfo()->text().startsWith(QStringLiteral("перерыв в связи ")),
           qPrintable(b.dlg.PortInfo()->text()));
  QVERIFY(b.C(Id::SingleRead)->isEnabled());
  // The continuous read runs again: a frame on the new port shows.
  b.dlg.Logic().m_statusText.clear();
  b.dlg.LoadData();
  back->Send(kHaltenRequest);
  QTRY_COMPARE_WITH_TIMEOUT(b.Text(Id::ReadStatus), QStringLiteral("1й пакет"), kWait);

  // The table's line of counts tells the gap the port's line tells.
  const QString gap = b.dlg.PortInfo()->text();
  QVERIFY2(logWindow->CountsText().contains(gap + QStringLiteral(": с ")), qPrintable(logWindow->CountsText()));
  logWindow->StopRecording();
  QFile file(QString::fromStdString(recording.string()));
  QVERIFY(file.open(QIODevice::ReadOnly));
  // The file's events in order, frames squeezed to one "frame" each run.
  QStringList events;
  QJsonObject lost;
  QJsonObject reconnected;
  int frames = 0;
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (line.isEmpty()) continue;
    const QJsonObject event = QJsonDocument::fromJson(line).object();
    const QString name = event.value(QStringLiteral("event")).toString();
    if (name == QStringLiteral("device_lost")) lost = event;
    if (name == QStringLiteral("reconnected")) reconnected = event;
    if (name == QStringLiteral("frame")) ++frames;
    if (events.isEmpty() || events.last() != name || name != QStringLiteral("frame")) events << name;
  }
  QCOMPARE(events, (QStringList{QStringLiteral("frame"), QStringLiteral("device_lost"), QStringLiteral("reconnected"),
                                QStringLiteral("frame")}));
  const QString port = QString::fromStdString(link.string());
  QCOMPARE(lost.value(QStringLiteral("port")).toString(), port);
  QCOMPARE(lost.value(QStringLiteral("status")).toString(), QStringLiteral("Связь с %1 потеряна").arg(port));
  QCOMPARE(lost.value(QStringLiteral("waiting_for")).toString(), port);
  QVERIFY(!lost.value(QStringLiteral("reason")).toString().isEmpty());
  QCOMPARE(reconnected.value(QStringLiteral("status")).toString(), QStringLiteral("Связь восстановлена"));
  QCOMPARE(reconnected.value(QStringLiteral("device")).toString(),
           QString::fromStdString(fs::canonical(back->SlavePath()).string()));
  QCOMPARE(QStringLiteral("перерыв в связи %1 мс").arg(reconnected.value(QStringLiteral("gap_ms")).toInteger(-1)), gap);
  QVERIFY(reconnected.value(QStringLiteral("t")).toDouble() >= lost.value(QStringLiteral("t")).toDouble());
  // The gap is no row of the table: it holds the frames and nothing else
  // (the last of them shows at the drain after the recording's end).
  logWindow->Drain();
  QCOMPARE(logWindow->Model().rowCount(), frames);
}

// "Воспроизвести…" sends the responses of a display's capture file, and a
// file with nothing to send is refused in the read status.
void Zentor2WindowTest::replayPlaysTheResponsesOfAFile() {
  namespace fs = std::filesystem;
  scooter::testing::ScratchDir dir;
  scooter::testing::PtyPair pty;
  QVERIFY(pty.Ok());
  const Bytes response = {0x02, 0x0E, 0x01, 0x00, 0x00, 0x00, 0x00, 0x05, 0x17, 0x70, 0x00, 0x00, 0x0C, 0x63};
  const fs::path capture = dir.Path() / "km12152207.txt";
  std::ofstream(capture, std::ios::binary) << "15.12.2026 22:7\r\n"
                                           << Hex(response).trimmed().toStdString() << " ;0\r\n"
                                           << Hex(response).trimmed().toStdString() << " ;1\r\n";
  const fs::path notes = dir.Path() / "notes.txt";
  std::ofstream(notes) << "hello\n";
  Bench b(pty);
  b.Click(Id::Connect);
  auto* replay = b.dlg.findChild<QAction*>(scooter::kReplayActionName);
  QVERIFY(replay != nullptr);
  QCOMPARE(replay->text(), QStringLiteral("Воспроизвести…"));

  b.dlg.SetReplayFileChooser([&] { return QString::fromStdString(notes.string()); });
  replay->trigger();
  QTRY_VERIFY2_WITH_TIMEOUT(b.Text(Id::ReadStatus).startsWith(QStringLiteral("Не воспроизвести: ")),
                            qPrintable(b.Text(Id::ReadStatus)), kWait);

  b.dlg.SetReplayFileChooser([&] { return QString::fromStdString(capture.string()); });
  replay->trigger();
  QTRY_COMPARE_WITH_TIMEOUT(b.Text(Id::ReadStatus), QStringLiteral("Воспроизведение: кадров 2"), kWait);
  Bytes both = response;
  both.insert(both.end(), response.begin(), response.end());
  QCOMPARE(pty.Receive(both.size(), std::chrono::milliseconds(kWait)), both);
}

// Beside a replay the window reads on through a silence of the display,
// as the headless mode does: "Time Out" once, then the next request shows.
// The item says it stops the replay while one plays, and is offered only
// with an open port.
void Zentor2WindowTest::replayReadsThroughSilenceAndNamesItsStop() {
  scooter::testing::ScratchDir dir;
  scooter::testing::PtyPair pty;
  QVERIFY(pty.Ok());
  // QS-S4 responses, the protocol the replay then reads under.
  const Bytes response = {0x02, 0x0E, 0x01, 0x00, 0x00, 0x00, 0x00, 0x05, 0x17, 0x70, 0x00, 0x00, 0x0C, 0x63};
  const std::filesystem::path capture = dir.Path() / "km12152207.txt";
  {
    std::ofstream out(capture, std::ios::binary);
    out << "15.12.2026 22:7\r\n";
    for (int i = 0; i < 40; ++i) out << Hex(response).trimmed().toStdString() << " ;" << i << "\r\n";
  }
  Bench b(pty);
  QVERIFY(QTest::qWaitForWindowActive(&b.dlg));
  auto* replay = b.dlg.findChild<QAction*>(scooter::kReplayActionName);
  QVERIFY(replay != nullptr);
  int chosen = 0;
  b.dlg.SetReplayFileChooser([&] {
    ++chosen;
    return QString::fromStdString(capture.string());
  });
  QVERIFY(!replay->isEnabled());
  replay->trigger();
  QCOMPARE(chosen, 0);

  b.Click(Id::Connect);
  QVERIFY(replay->isEnabled());
  replay->trigger();
  QTRY_COMPARE_WITH_TIMEOUT(b.Text(Id::ReadStatus), QStringLiteral("Воспроизведение: кадров 40"), kWait);
  QCOMPARE(replay->text(), QStringLiteral("Остановить воспроизведение"));
  // The display says nothing for longer than the reader waits.
  QTRY_COMPARE_WITH_TIMEOUT(b.Text(Id::ReadStatus), QStringLiteral("Time Out"), kWait);
  QVERIFY(b.dlg.Logic().ReplayRunning());
  pty.Send(kQsS4Request);
  QTRY_COMPARE_WITH_TIMEOUT(b.Text(Id::Request), Hex(kQsS4Request), kWait);
  QCOMPARE(replay->text(), QStringLiteral("Остановить воспроизведение"));

  replay->trigger();
  QCOMPARE(chosen, 1);
  QCOMPARE(b.Text(Id::ReadStatus), QStringLiteral("Воспроизведение остановлено"));
  QCOMPARE(replay->text(), QStringLiteral("Воспроизвести…"));
  // A read after it stops at the display's silence again.
  QVERIFY(!b.dlg.Logic().Link().ReadThroughSilence.load());
  b.Click(Id::Disconnect);
  QVERIFY(!replay->isEnabled());
}

void Zentor2WindowTest::baudDialogStepsAndApplies() {
  scooter::testing::PtyPair pty;
  QVERIFY(pty.Ok());
  Bench b(pty);
  b.Click(Id::Connect);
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

// Ctrl+B opens the dialog with the keyboard in the rate box, its text
// selected: what is typed replaces it, Enter applies it, and the first Up
// arrow steps. The keys go to the window, as a user's do, not to a widget.
void Zentor2WindowTest::baudDialogTakesTheKeysAtOnce() {
  scooter::testing::PtyPair pty;
  QVERIFY(pty.Ok());
  Bench b(pty);
  QVERIFY(QTest::qWaitForWindowActive(&b.dlg));
  b.Click(Id::Connect);
  struct Seen {
    bool active = false;
    bool inTheBox = false;
    QString selected;
    QString afterKeys;
  };
  const auto open = [&](const std::function<void(QWindow*)>& press) {
    Seen seen;
    // The key runs the dialog's own loop; it is looked for from there.
    QTimer look;
    QElapsedTimer since;
    since.start();
    QObject::connect(&look, &QTimer::timeout, [&] {
      auto* dialog = dynamic_cast<scooter::CDskir*>(QApplication::activeModalWidget());
      if (!dialog || since.elapsed() > kWait) {
        if (since.elapsed() > kWait) look.stop();
        return;
      }
      look.stop();
      seen.active = QTest::qWaitForWindowActive(dialog);
      seen.inTheBox = QApplication::focusWidget() == dialog->RateEdit();
      seen.selected = dialog->RateEdit()->selectedText();
      press(dialog->windowHandle());
      seen.afterKeys = dialog->RateEdit()->text();
      if (dialog->isVisible()) dialog->reject();
    });
    look.start(10);
    QTest::keyClick(b.dlg.windowHandle(), Qt::Key_B, Qt::ControlModifier);
    return seen;
  };

  Seen typed = open([](QWindow* dialog) {
    for (char digit : std::string("4800")) QTest::keyClick(dialog, digit);
    QTest::keyClick(dialog, Qt::Key_Return);
  });
  QVERIFY(typed.active);
  QVERIFY(typed.inTheBox);
  QCOMPARE(typed.selected, QStringLiteral("1200"));
  QCOMPARE(b.dlg.Logic().Port().CurrentBaud(), 4800);
  QCOMPARE(scooter::LineRate(pty.MasterFd()), 4800u);

  // The shortcut is the window's (offscreen gives the activation back to
  // no one when a dialog closes).
  b.dlg.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&b.dlg));
  Seen stepped = open([](QWindow* dialog) { QTest::keyClick(dialog, Qt::Key_Up); });
  QVERIFY(stepped.active);
  QCOMPARE(stepped.afterKeys, QStringLiteral("9600"));
  QCOMPARE(b.dlg.Logic().Port().CurrentBaud(), 4800);  // cancelled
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
  b.Click(Id::Connect);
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
  auto* combo = b.C<QComboBox>(Id::Protocol);
  combo->setEditText(QStringLiteral("Halten"));
  b.dlg.SaveData();
  QCOMPARE(b.dlg.Logic().m_protocol, -1);
  b.dlg.LoadData();
  QCOMPARE(combo->currentText(), QString());
  // A COM number that is no number keeps the last one (and says so).
  b.C<QLineEdit>(Id::PortNumber)->setText(QStringLiteral("3"));
  QVERIFY(b.dlg.SaveData());
  b.C<QLineEdit>(Id::PortNumber)->setText(QStringLiteral("x3"));
  QVERIFY(!b.dlg.SaveData());
  QCOMPARE(b.dlg.Logic().m_portNumber, 3);
}

void Zentor2WindowTest::numberBoxRefusesTextThatIsNoNumber_data() {
  QTest::addColumn<Id>("box");
  QTest::addColumn<QString>("number");  // a whole number the box takes
  QTest::newRow("COM") << Id::PortNumber << QStringLiteral("2");
  QTest::newRow("V/T") << Id::SpeedTime << QStringLiteral("0");
  QTest::newRow("P") << Id::Power << QStringLiteral("5");
}

// The command that saves the controls does not run on an old number: the
// user is told, and the box gets the focus back with its text selected.
void Zentor2WindowTest::numberBoxRefusesTextThatIsNoNumber() {
  QFETCH(Id, box);
  QFETCH(QString, number);
  scooter::testing::PtyPair pty;
  QVERIFY(pty.Ok());
  Bench b(pty);
  auto* edit = b.C<QLineEdit>(box);
  edit->setText(QStringLiteral("3x"));
  b.Click(Id::Connect);
  auto* message = b.dlg.findChild<QMessageBox*>();
  QVERIFY(message && message->isVisible());
  QCOMPARE(message->text(), QStringLiteral("Введите целое число."));
  QCOMPARE(message->windowTitle(), QStringLiteral("Zentor2"));
  QVERIFY(!b.dlg.Logic().Port().IsOpen());
  QCOMPARE(b.Text(Id::PortStatus), QString());
  message->button(QMessageBox::Ok)->click();
  QTRY_VERIFY_WITH_TIMEOUT(!b.dlg.findChild<QMessageBox*>(), kWait);
  QTRY_COMPARE_WITH_TIMEOUT(b.dlg.focusWidget(), edit, kWait);
  QTRY_COMPARE_WITH_TIMEOUT(edit->selectedText(), QStringLiteral("3x"), kWait);

  edit->setText(number);
  b.Click(Id::Connect);
  QCOMPARE(b.Text(Id::PortStatus), QStringLiteral("Соединение установ."));
  QVERIFY(!b.dlg.findChild<QMessageBox*>());
}

// The window refreshes with every frame shown; a number being typed is
// neither put back to the old one nor refused while the user types it.
void Zentor2WindowTest::framesShownLeaveATypedBoxAlone() {
  scooter::testing::PtyPair pty;
  QVERIFY(pty.Ok());
  Bench b(pty);
  b.Click(Id::Connect);
  b.Click(Id::ContinuousRead);
  b.C<QLineEdit>(Id::PortNumber)->setText(QStringLiteral("-"));
  pty.Send(kHaltenRequest);
  QTRY_COMPARE_WITH_TIMEOUT(b.Text(Id::Request), Hex(kHaltenRequest), kWait);
  QCOMPARE(b.Text(Id::PortNumber), QStringLiteral("-"));
  QVERIFY(!b.dlg.findChild<QMessageBox*>());
}

// Enter takes what the box holds, as a command would, and ends nothing: a
// typed template is the window's for the next read; a COM number that is
// none is refused.
void Zentor2WindowTest::enterTakesTheBoxItIsIn() {
  Bench b;
  const QString typed = QStringLiteral("36 00 00 00 20 00 00 00 00 00 05 75 31 5E 00");
  auto* templateBox = b.C<QLineEdit>(Id::Template);
  templateBox->setFocus();
  templateBox->clear();
  QTest::keyClicks(templateBox, typed);
  QTest::keyClick(templateBox, Qt::Key_Return);
  QVERIFY(b.dlg.isVisible());
  QCOMPARE(QString::fromStdString(b.dlg.Logic().m_templateText), typed);

  auto* com = b.C<QLineEdit>(Id::PortNumber);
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

// "Поля кадра" from the context menu: a sent field's spin box changes the
// responses on the wire, beyond what its control can send too; the control
// and the spin box follow each other; a received request's fields show.
void Zentor2WindowTest::fieldPanelDrivesAndShowsTheFrames() {
  scooter::testing::PtyPair pty;
  QVERIFY(pty.Ok());
  Bench b(pty);
  QCOMPARE(b.dlg.contextMenuPolicy(), Qt::ActionsContextMenu);
  QAction* item = nullptr;
  for (QAction* action : b.dlg.actions()) {
    if (action->objectName() == QLatin1String(scooter::kFieldPanelActionName)) item = action;
  }
  QVERIFY(item != nullptr);
  QCOMPARE(item->text(), QStringLiteral("Поля кадра"));
  item->trigger();
  auto* panel = b.dlg.findChild<scooter::FieldPanel*>();
  QVERIFY(panel != nullptr);
  QTRY_VERIFY_WITH_TIMEOUT(panel->isVisible(), kWait);
  QCOMPARE(panel->windowTitle(), QStringLiteral("Поля кадра"));
  QVERIFY(panel->SentSpin("speed_time") != nullptr);
  QCOMPARE(panel->SentSpin("speed_time")->maximum(), 65535);
  QCOMPARE(panel->ReceivedValue("gear_code")->text(), QStringLiteral("—"));

  b.Click(Id::Connect);
  b.Click(Id::Simulate);
  b.Click(Id::ContinuousRead);
  // The display's requests: gear code 05, EBS 1, limit 0x5A (every 5th is
  // shown). The reader ends in the silence after them; the sender goes on.
  for (int i = 0; i < 5; ++i) pty.Send(kHaltenRequest);
  QTRY_COMPARE_WITH_TIMEOUT(panel->ReceivedValue("gear_code")->text(), QStringLiteral("5"), kWait);
  QCOMPARE(panel->ReceivedValue("ebs_level")->text(), QStringLiteral("1"));
  QCOMPARE(panel->ReceivedValue("power_limit")->text(), QStringLiteral("90"));
  QCOMPARE(panel->ReceivedValue("soft_start")->text(), QStringLiteral("1"));

  const Bytes start = {0x36};
  auto* vt = b.C<QSlider>(Id::SpeedTimeTrackbar);
  auto* p = b.C<QSlider>(Id::PowerTrackbar);

  // V/T: the spin box moves the trackbar, the trackbar the spin box.
  panel->SentSpin("speed_time")->setValue(300);
  QCOMPARE(vt->value(), 300);
  QCOMPARE(b.Text(Id::SpeedTime), QStringLiteral("300"));
  QVERIFY(!SentFrameWhere(pty, start, scooter::kHaltenFrameLength, [](const Bytes& f) {
             return scooter::DecodeHaltenResponse(Unmasked(f)).speedTime == 300;
           }).empty());
  vt->setValue(700);
  QCOMPARE(panel->SentSpin("speed_time")->value(), 700);

  // Power 250 is beyond the P trackbar: the trackbar goes to its end, the
  // frames carry 250 until the trackbar is moved.
  panel->SentSpin("power")->setValue(250);
  QCOMPARE(p->value(), 100);
  QCOMPARE(panel->SentSpin("power")->value(), 250);
  QVERIFY(!SentFrameWhere(pty, start, scooter::kHaltenFrameLength, [](const Bytes& f) {
             return scooter::DecodeHaltenResponse(Unmasked(f)).power == 250;
           }).empty());
  p->setValue(30);
  QCOMPARE(panel->SentSpin("power")->value(), 30);
  QVERIFY(!SentFrameWhere(pty, start, scooter::kHaltenFrameLength, [](const Bytes& f) {
             return scooter::DecodeHaltenResponse(Unmasked(f)).power == 30;
           }).empty());

  // A box: E09 ticks, and its bit goes out.
  panel->SentSpin("e09")->setValue(1);
  QVERIFY(b.C<QAbstractButton>(Id::ErrE09)->isChecked());
  QVERIFY(!SentFrameWhere(pty, start, scooter::kHaltenFrameLength, [](const Bytes& f) {
             return (Unmasked(f)[scooter::halten_response::kErrorFlags] & scooter::halten_toggle::kErrE09) != 0;
           }).empty());
  b.Click(Id::ErrE09);
  QCOMPARE(panel->SentSpin("e09")->value(), 0);

}

QTEST_MAIN(Zentor2WindowTest)
#include "zentor2_window_test.moc"
