// The display simulator's window, driven through its controls against a
// pseudo-terminal that plays the controller.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "display_sim/ostrel_dialog.h"
#include "protocol/halten.h"
#include "protocol/hex_text.h"
#include "widgets/control_id.h"
#include "widgets/dialog_units.h"
#include "widgets/port_info_label.h"
#include "widgets/up_down.h"
#include "util/line_edit_sight.h"
#include "util/pty_pair.h"

using namespace std::chrono_literals;
using scooter::COstrelDlg;
using scooter::FindControl;
using scooter::testing::PtyPair;
using Bytes = std::vector<std::uint8_t>;

Q_DECLARE_METATYPE(Bytes)

namespace {

constexpr int kUiWait = 3000;  // ms, for anything the window shows

QString Hex(const Bytes& bytes) { return QString::fromStdString(scooter::FormatHex(bytes)); }

Bytes WithChecksum(Bytes frame) {
  frame.push_back(scooter::XorChecksum(frame));
  return frame;
}

// A Halten RS response whose mask byte 13 is 0x10: bytes 7, 8 and 10 travel
// as 10 74 42, which unmask to V/T 0x0064 and P 0x32.
const Bytes kHaltenResponse =
    WithChecksum({0x36, 0x01, 0x00, 0x10, 0x10, 0x10, 0x00, 0x10, 0x74, 0x10, 0x42, 0x85, 0x41, 0x10});
const Bytes kQsS4Response = {0x02, 0x0E, 0x01, 0x00, 0x00, 0x00, 0x00, 0x32, 0x17, 0x70, 0x00, 0x00, 0x0C, 0x54};

}  // namespace

class OstrelWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<PtyPair> pty_;
  std::unique_ptr<COstrelDlg> dlg_;

  template <typename T = QWidget>
  T* Control(int id) {
    T* control = FindControl<T>(dlg_.get(), id);
    if (!control) qFatal("no control %d", id);
    return control;
  }
  QString Text(int id) {
    if (auto* edit = FindControl<QLineEdit>(dlg_.get(), id)) return edit->text();
    return Control<QLabel>(id)->text();
  }
  void Click(int id) { Control<QAbstractButton>(id)->click(); }
  void Arrow(int id, const char* which) {
    Control<scooter::UpDownControl>(id)->findChild<QToolButton*>(which)->click();
  }
  void SelectProtocol(int index) { Control<QComboBox>(1008)->setCurrentIndex(index); }

  void Connect() {
    Click(1004);
    QCOMPARE(Text(1009), QStringLiteral("Соединение установ."));
    QVERIFY(Control<QPushButton>(1006)->isEnabled());
  }

  // Reads frames of `length` bytes from the wire until one satisfies `match`.
  Bytes FrameWhere(std::size_t length, const std::function<bool(const Bytes&)>& match,
                   std::chrono::milliseconds timeout = 3s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      Bytes frame = pty_->Receive(length, 1s);
      if (frame.size() == length && match(frame)) return frame;
    }
    return {};
  }

 private slots:
  void init() {
    pty_ = std::make_unique<PtyPair>();
    QVERIFY(pty_->Ok());
    dlg_ = std::make_unique<COstrelDlg>();
    dlg_->Logic().SetPortOverride(pty_->SlavePath());
    dlg_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg_.get()));
  }

  void cleanup() {
    dlg_.reset();
    pty_.reset();
  }

  void startsWithTheTemplatesControlsAndTexts() {
    QCOMPARE(dlg_->windowTitle(), QStringLiteral("Ostrel - КМ"));
    QCOMPARE(dlg_->windowIcon().availableSizes(), (QList<QSize>{{48, 48}, {256, 256}}));
    QVERIFY(!dlg_->windowIcon().pixmap(48).isNull());
    auto* combo = Control<QComboBox>(1008);
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->itemText(0), QStringLiteral(" Неизвестный (Test)"));
    QCOMPARE(combo->itemText(1), QStringLiteral(" Halten RS"));
    QCOMPARE(combo->itemText(2), QStringLiteral(" Kugoo M (QS-S4)"));
    QCOMPARE(combo->currentIndex(), 1);

    // The trackbars' first drawing fills their boxes.
    QCOMPARE(Text(1018), QStringLiteral("5"));
    QCOMPARE(Text(1021), QStringLiteral("1"));
    QCOMPARE(Text(1027), QStringLiteral("0"));
    QCOMPARE(Text(1029), QStringLiteral("90"));
    QCOMPARE(Text(1013), QStringLiteral("0"));
    QCOMPARE(Text(1014), QStringLiteral("0"));
    QCOMPARE(Text(1000), QStringLiteral("1"));
    QCOMPARE(Text(1024), QStringLiteral("1"));
    QCOMPARE(Text(1009), QString());
    QCOMPARE(Text(1015), QString());
    QCOMPARE(Control<QSlider>(1017)->maximum(), 7);
    QCOMPARE(Control<QSlider>(1026)->maximum(), 1100);
    QCOMPARE(Control<QSlider>(1028)->value(), 90);
    QVERIFY(!Control<QCheckBox>(1012)->isChecked());
    QVERIFY(Control<QCheckBox>(1023)->isChecked());
    QCOMPARE(Control<QCheckBox>(1012)->text(), QStringLiteral("имит. БК"));
    QCOMPARE(Control<QAbstractButton>(1020)->text(), QStringLiteral("~0 Старт (P5/P09)"));
    QCOMPARE(Control<QAbstractButton>(1022)->text(), QStringLiteral("Круиз (P6/P17)"));
    QCOMPARE(Control<QAbstractButton>(1023)->text(), QStringLiteral("~Плав. старт (P7/P12)"));
    QCOMPARE(Control<QAbstractButton>(1007)->text(), QStringLiteral("Авто. чтен."));
    QCOMPARE(Control<QAbstractButton>(1030)->text(), QStringLiteral("В файл 60s"));
    for (int id : {1006, 1007, 1030}) QVERIFY(!Control<QWidget>(id)->isEnabled());
    QVERIFY(!Control<QWidget>(1016)->isVisible());

    // Positions in dialog units of the dialog's font; the hex boxes in HexFont.
    const QFont font = scooter::DialogFont();
    struct Place {
      int id, x, y, w, h;
    };
    for (const Place& p : {Place{2, 258, 266, 50, 14}, Place{1002, 6, 20, 182, 14}, Place{1010, 6, 238, 229, 14},
                           Place{1017, 49, 133, 68, 17}, Place{1025, 163, 185, 10, 14}, Place{1012, 273, 137, 31, 20},
                           Place{1030, 253, 92, 55, 14}}) {
      QCOMPARE(Control<QWidget>(p.id)->geometry(), scooter::DialogUnitsRect(font, p.x, p.y, p.w, p.h));
    }
    QCOMPARE(dlg_->size(), scooter::DialogUnitsRect(font, 0, 0, 315, 287).size());
    for (int id : {1002, 1003, 1010, 1011}) {
      QCOMPARE(Control<QWidget>(id)->font().pixelSize(), 12);
      QVERIFY(Control<QWidget>(id)->font().fixedPitch());
    }

    // Tab order: the focusable controls in the template's order.
    const std::vector<int> expected = {2,    1000, 1002, 1003, 1004, 1005, 1008, 1010, 1011, 1012, 1013, 1014,
                                       1017, 1018, 1019, 1020, 1021, 1022, 1023, 1024, 1026, 1027, 1028, 1029};
    std::vector<int> order;
    QWidget* start = Control<QWidget>(2);
    QWidget* w = start;
    do {
      bool ok = false;
      const int id = w->objectName().toInt(&ok);
      if (ok && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisible()) order.push_back(id);
      w = w->nextInFocusChain();
    } while (w != start && order.size() < 64);
    QCOMPARE(order, expected);
  }

  void haltenResponseShowsRawUnmaskedAndValues() {
    Connect();
    Click(1006);  // single read, Halten RS
    // Noise before the start byte is skipped.
    pty_->Send({0x00, 0xFF});
    pty_->Send(kHaltenResponse);
    QTRY_COMPARE_WITH_TIMEOUT(Text(1013), QStringLiteral("100"), kUiWait);
    QCOMPARE(Text(1014), QStringLiteral("50"));
    QCOMPARE(Text(1002), Hex(kHaltenResponse));
    QCOMPARE(Text(1003),
             QStringLiteral("36 01 00 00 00 00 00 00 64 00 32 75 31 10 "));  // no checksum
    QCOMPARE(Text(1015), QStringLiteral("1"));
  }

  void frameShownByTheProtocolItWasReadWith() {
    // Switching the combo box while a read waits must not decode a Halten RS
    // response as QS-S4.
    Connect();
    Click(1006);
    SelectProtocol(2);
    pty_->Send(kHaltenResponse);
    QTRY_COMPARE_WITH_TIMEOUT(Text(1013), QStringLiteral("100"), kUiWait);
    QCOMPARE(Text(1014), QStringLiteral("50"));
    QCOMPARE(Text(1002), Hex(kHaltenResponse));
  }

  void qsS4ResponseMovesToDecodedLineOnTheNext() {
    SelectProtocol(2);
    Connect();
    Click(1006);
    pty_->Send(kQsS4Response);
    QTRY_COMPARE_WITH_TIMEOUT(Text(1002), Hex(kQsS4Response), kUiWait);
    QCOMPARE(Text(1013), QStringLiteral("6000"));
    QCOMPARE(Text(1014), QStringLiteral("50"));

    Bytes next = kQsS4Response;
    next[7] = 0x33;
    next[13] ^= 0x32 ^ 0x33;
    Click(1006);
    pty_->Send(next);
    QTRY_COMPARE_WITH_TIMEOUT(Text(1014), QStringLiteral("51"), kUiWait);
    QCOMPARE(Text(1002), Hex(next));
    QCOMPARE(Text(1003), Hex(kQsS4Response));
  }

  void composedTemplateAndRequestsOnTheWire_data() {
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("templateText");
    QTest::addColumn<Bytes>("first");
    QTest::addColumn<Bytes>("second");
    // Gear 5, soft start, P8 90, EBS 1: the gear is masked per counter
    // (0x00 for counter 1, 0x01 for counter 2).
    QTest::newRow("Halten RS") << 1 << QStringLiteral("01 03 00 00 00 80 08 5A 00 80 01 00 00 00")
                               << Bytes{0x01, 0x03, 0x01, 0x00, 0x00, 0x05, 0x08, 0x5A,
                                        0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0xD5}
                               << Bytes{0x01, 0x03, 0x02, 0x00, 0x00, 0x06, 0x08, 0x5A,
                                        0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0xD5};
    const Bytes qs = {0x01, 0x14, 0x01, 0x01, 0x05, 0x00, 0x1E, 0x00, 0x6B, 0x01,
                      0x01, 0x00, 0x5A, 0x01, 0x02, 0x1C, 0x00, 0x00, 0x0C, 0x2C};
    QTest::newRow("QS-S4") << 2 << QStringLiteral("01 14 01 01 05 00 1E 00 6B 01 01 00 5A 01 02 1C 00 00 0C") << qs
                           << qs;
  }

  void composedTemplateAndRequestsOnTheWire() {
    QFETCH(int, protocol);
    QFETCH(QString, templateText);
    QFETCH(Bytes, first);
    QFETCH(Bytes, second);
    SelectProtocol(protocol);
    Connect();
    Click(1012);
    Click(1006);
    QCOMPARE(Text(1010), templateText);
    QCOMPARE(pty_->Receive(first.size(), 2s), first);
    QCOMPARE(pty_->Receive(second.size(), 2s), second);
    // Every 5th (Halten RS) or 10th (QS-S4) request shows in the output line.
    QTRY_VERIFY_WITH_TIMEOUT(Text(1011).startsWith(Hex({first[0], first[1]})), kUiWait);
    QCOMPARE(Text(1011).size(), static_cast<qsizetype>(3 * first.size()));
  }

  void hexLinesShowTheFirstByte_data() {
    QTest::addColumn<int>("protocol");
    QTest::addColumn<Bytes>("response");
    QTest::addColumn<QList<int>>("lines");
    // The test protocol shows the raw bytes only and sends nothing.
    QTest::newRow("test protocol") << 0 << kHaltenResponse << QList<int>{1002};
    QTest::newRow("Halten RS") << 1 << kHaltenResponse << QList<int>{1002, 1003, 1011};
    QTest::newRow("QS-S4") << 2 << kQsS4Response << QList<int>{1002, 1003, 1011};
  }

  // The raw line is too narrow for a Halten RS response, the output line for
  // a QS-S4 request: each must still show the frame's start, not its end,
  // and the whole frame on hovering.
  void hexLinesShowTheFirstByte() {
    QFETCH(int, protocol);
    QFETCH(Bytes, response);
    QFETCH(QList<int>, lines);
    SelectProtocol(protocol);
    Connect();
    if (protocol != 0) Click(1012);
    // Two responses: a QS-S4 one moves on into "Расшифровка" with the next.
    for (int round = 0; round < 2; ++round) {
      Click(1006);
      pty_->Send(response);
      QTRY_VERIFY_WITH_TIMEOUT(!dlg_->Logic().Link().IsRunning(scooter::Worker::SingleRead), kUiWait);
      QTRY_COMPARE_WITH_TIMEOUT(Text(1002), Hex(response), kUiWait);
    }
    for (int id : lines) {
      auto* line = Control<QLineEdit>(id);
      QTRY_VERIFY_WITH_TIMEOUT(!line->text().isEmpty(), kUiWait);
      const QString hidden = scooter::testing::FirstCharactersHidden(line);
      QVERIFY2(hidden.isEmpty(), qPrintable(hidden));
      QCOMPARE(scooter::testing::TipOnHovering(line), line->text().trimmed());
    }
    QCOMPARE(Control<QWidget>(1002)->toolTip(), Hex(response).trimmed());
  }

  void readWithoutAProtocolStartsAndReportsNothing_data() {
    QTest::addColumn<int>("button");
    QTest::newRow("Ед. чтен.") << 1006;
    QTest::newRow("Авто. чтен.") << 1007;
    QTest::newRow("В файл 60s") << 1030;
  }

  // Text typed into the protocol box selects no protocol: the command stops
  // the read that runs and then neither reads nor reports a frame.
  void readWithoutAProtocolStartsAndReportsNothing() {
    QFETCH(int, button);
    QTemporaryDir dir;
    dlg_->Logic().SetCaptureSettings({nullptr, dir.path().toStdString()});
    Connect();
    Click(1012);
    Click(1007);
    Control<QComboBox>(1008)->setEditText(QStringLiteral("Halten"));
    Click(button);
    for (scooter::Worker w : scooter::kAllWorkers) QVERIFY(!dlg_->Logic().Link().IsRunning(w));
    QVERIFY(Control<QPushButton>(1030)->isEnabled());
    QVERIFY(!QTest::qWaitFor([&] { return !Text(1015).isEmpty(); }, 300));
  }

  void gearFollowsTheTrackbarInEveryFrame() {
    Connect();
    Click(1012);
    Click(1006);
    QVERIFY(FrameWhere(15, [](const Bytes&) { return true; }).size() == 15);
    Control<QSlider>(1017)->setValue(7);
    QCOMPARE(Text(1018), QStringLiteral("F"));
    // Halten RS: byte 5 is the gear code plus the request mask of the frame's counter.
    for (int i = 0; i < 3; ++i) {
      const Bytes f = FrameWhere(15, [](const Bytes& frame) {
        return static_cast<std::uint8_t>(frame[5] - scooter::HaltenRequestMask[frame[2] & 0x7F]) == 0x0F;
      });
      QVERIFY2(!f.empty(), "no request with gear code 0F");
      QCOMPARE(scooter::XorChecksum(f), std::uint8_t{0});
    }
    Control<QSlider>(1017)->setValue(0);
    QCOMPARE(Text(1018), QStringLiteral("1"));
  }

  void qsS4ThrottleCruiseAndSoftStartReachTheWire() {
    SelectProtocol(2);
    Connect();
    Click(1012);
    Click(1006);
    Control<QSlider>(1026)->setValue(1100);
    QCOMPARE(Text(1027), QStringLiteral("1100"));
    Click(1022);  // cruise on
    const Bytes f = FrameWhere(20, [](const Bytes& frame) { return frame[18] == 0x4C; });
    QVERIFY(!f.empty());
    QCOMPARE(f[16], std::uint8_t{0x04});
    QCOMPARE(f[17], std::uint8_t{0x4C});
    QCOMPARE(f[19], std::uint8_t{0x24});

    Click(1023);  // soft start off
    QVERIFY(!FrameWhere(20, [](const Bytes& frame) { return frame[10] == 0x00; }).empty());
    Click(1023);
    QVERIFY(!FrameWhere(20, [](const Bytes& frame) { return frame[10] == 0x01; }).empty());
  }

  void cruiseWritesTheLayoutBeingSent() {
    // The combo box switched to Halten RS while QS-S4 is sent: the cruise box
    // must set the QS-S4 cruise bit, and never touch byte 6 (motor poles).
    SelectProtocol(2);
    Connect();
    Click(1012);
    Click(1006);
    SelectProtocol(1);
    Click(1022);
    const Bytes on = FrameWhere(20, [](const Bytes& frame) { return frame[18] == 0x4C; });
    QVERIFY(!on.empty());
    QCOMPARE(on[6], std::uint8_t{0x1E});
    Click(1022);
    const Bytes off = FrameWhere(20, [](const Bytes& frame) { return frame[18] == 0x0C; });
    QVERIFY(!off.empty());
    QCOMPARE(off[6], std::uint8_t{0x1E});
  }

  void ebsSpinStaysWithinItsRangeAndReachesTheFrame() {
    SelectProtocol(2);
    Connect();
    Click(1012);
    Click(1006);
    for (int i = 0; i < 4; ++i) Arrow(1025, "up");
    QCOMPARE(Text(1024), QStringLiteral("2"));
    QVERIFY(!FrameWhere(20, [](const Bytes& frame) { return frame[9] == 0x02; }).empty());
    for (int i = 0; i < 4; ++i) Arrow(1025, "down");
    QCOMPARE(Text(1024), QStringLiteral("0"));
    QVERIFY(!FrameWhere(20, [](const Bytes& frame) { return frame[9] == 0x00; }).empty());
  }

  void untickingSimulateStopsSendingAndZeroesTheThrottle() {
    SelectProtocol(2);
    Connect();
    Click(1012);
    Click(1006);
    Control<QSlider>(1026)->setValue(500);
    QVERIFY(!FrameWhere(20, [](const Bytes& frame) { return frame[16] == 0x01 && frame[17] == 0xF4; }).empty());
    Click(1012);
    QCOMPARE(Control<QSlider>(1026)->value(), 0);
    QCOMPARE(Text(1027), QStringLiteral("0"));
    QTRY_VERIFY_WITH_TIMEOUT(!dlg_->Logic().Link().IsRunning(scooter::Worker::Sender), kUiWait);
    pty_->Receive(200, 100ms);  // what was sent before the stop
    QVERIFY(pty_->Receive(20, 400ms).empty());
  }

  void continuousReaderCountsOnAfterSilence() {
    Connect();
    Click(1007);
    for (int i = 0; i < 5; ++i) pty_->Send(kHaltenResponse);
    QTRY_COMPARE_WITH_TIMEOUT(Text(1015), QStringLiteral("5"), kUiWait);
    // Silence: the reader reports the time-out and keeps running.
    QTRY_COMPARE_WITH_TIMEOUT((Click(1016), Text(1015)), QStringLiteral("0 (TimeOut)"), kUiWait);
    QVERIFY(dlg_->Logic().Link().IsRunning(scooter::Worker::ContinuousRead));
    for (int i = 0; i < 5; ++i) pty_->Send(kHaltenResponse);
    QTRY_COMPARE_WITH_TIMEOUT(Text(1015), QStringLiteral("5"), kUiWait);
  }

  void portThatCannotBeOpenedSaysWhy() {
    dlg_->Logic().SetPortOverride("/nonexistent/tty");
    Click(1004);
    QCOMPARE(Text(1009), QStringLiteral("Нет доступа к /nonexistent/tty"));
    QVERIFY2(dlg_->PortInfo()->text().contains(QStringLiteral("/nonexistent/tty")),
             qPrintable(dlg_->PortInfo()->text()));
    QVERIFY(!Control<QPushButton>(1006)->isEnabled());
  }

  void numberBoxRefusesTextThatIsNoNumber_data() {
    QTest::addColumn<int>("box");
    QTest::addColumn<QString>("number");  // a whole number the box takes
    QTest::newRow("COM") << 1000 << QStringLiteral("2");
    QTest::newRow("V/T") << 1013 << QStringLiteral("0");
    QTest::newRow("P") << 1014 << QStringLiteral("0");
    QTest::newRow("EBS") << 1024 << QStringLiteral("1");
  }

  // The command that saves the controls does not run on an old number: the
  // user is told, and the box gets the focus back with its text selected.
  void numberBoxRefusesTextThatIsNoNumber() {
    QFETCH(int, box);
    QFETCH(QString, number);
    auto* edit = Control<QLineEdit>(box);
    edit->setText(QStringLiteral("3x"));
    Click(1004);
    auto* message = dlg_->findChild<QMessageBox*>();
    QVERIFY(message && message->isVisible());
    QCOMPARE(message->text(), QStringLiteral("Введите целое число."));
    QCOMPARE(message->windowTitle(), QStringLiteral("Ostrel"));
    QVERIFY(!dlg_->Logic().Port().IsOpen());
    QCOMPARE(Text(1009), QString());
    message->button(QMessageBox::Ok)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!dlg_->findChild<QMessageBox*>(), kUiWait);
    QTRY_COMPARE_WITH_TIMEOUT(dlg_->focusWidget(), edit, kUiWait);
    QTRY_COMPARE_WITH_TIMEOUT(edit->selectedText(), QStringLiteral("3x"), kUiWait);

    edit->setText(number);
    Connect();
    QVERIFY(!dlg_->findChild<QMessageBox*>());
  }

  // The window refreshes with every frame shown; a number being typed is
  // neither put back to the old one nor refused while the user types it.
  void framesShownLeaveATypedBoxAlone() {
    Connect();
    Click(1007);
    Control<QLineEdit>(1024)->setText(QStringLiteral("-"));
    for (int i = 0; i < 5; ++i) pty_->Send(kHaltenResponse);  // shown at the 5th
    QTRY_COMPARE_WITH_TIMEOUT(Text(1002), Hex(kHaltenResponse), kUiWait);
    QCOMPARE(Text(1024), QStringLiteral("-"));
    QVERIFY(!dlg_->findChild<QMessageBox*>());
  }

  // Enter in the EBS box puts the level typed into the frame being sent, as
  // the arrows beside it do, and ends nothing.
  void enterAppliesTheEbsLevel() {
    SelectProtocol(2);
    Connect();
    Click(1012);
    Click(1006);
    auto* ebs = Control<QLineEdit>(1024);
    ebs->setFocus();
    ebs->selectAll();
    QTest::keyClicks(ebs, QStringLiteral("2"));
    QTest::keyClick(ebs, Qt::Key_Return);
    QVERIFY(dlg_->isVisible());
    QCOMPARE(dlg_->Logic().m_ebs, 2);
    QVERIFY(!FrameWhere(20, [](const Bytes& frame) { return frame[9] == 0x02; }).empty());
  }

  void windowItemsOpenAboutAndBaudDialogs() {
    auto modalTitle = std::make_shared<QString>();
    auto closeNextModal = [modalTitle] {
      QTimer::singleShot(0, [modalTitle] {
        if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
          *modalTitle = modal->objectName();
          modal->reject();
        }
      });
    };
    closeNextModal();
    dlg_->OnAbout();
    QCOMPARE(*modalTitle, QStringLiteral("100"));

    modalTitle->clear();
    dlg_->OnBaud();  // no port: nothing opens
    QCOMPARE(*modalTitle, QString());

    Connect();
    closeNextModal();
    dlg_->OnBaud();
    QCOMPARE(*modalTitle, QStringLiteral("132"));
  }
};

QTEST_MAIN(OstrelWindowTest)
#include "ostrel_window_test.moc"
