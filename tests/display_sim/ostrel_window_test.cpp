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
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "display_sim/ostrel_controls.h"
#include "display_sim/ostrel_dialog.h"
#include "protocol/halten.h"
#include "protocol/hex_text.h"
#include "widgets/control_id.h"
#include "widgets/dialog_units.h"
#include "widgets/field_panel.h"
#include "widgets/port_info_label.h"
#include "widgets/up_down.h"
#include "widgets/window_style.h"
#include "util/line_edit_sight.h"
#include "util/pty_pair.h"
#include "util/scratch_dir.h"
#include "widgets/window_items.h"

using namespace std::chrono_literals;
using scooter::COstrelDlg;
using scooter::FindControl;
using scooter::testing::PtyPair;
using Bytes = std::vector<std::uint8_t>;
// The window's controls by name (the numbers of its dialog template).
using Id = scooter::OstrelControl;

// Runs the simulator's dialog against a pseudo-terminal: the test writes responses to one end and
// reads the dialog's requests from the same end, while the dialog opens the other as its port.
// QtTest calls init() and cleanup() around each test row, so no dialog or wire state carries over.
// Tests usually choose a protocol, connect, tick the simulation box and start a read, in that
// order. Window changes caused by worker threads are polled with the QTRY macros. Request bytes
// are picked out of the stream by FrameWhere().
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(Id)
Q_DECLARE_METATYPE(QList<Id>)

namespace {

constexpr int kUiWait = 3000;  // ms, for anything the window shows

// FormatHex() writes three characters a byte, so the text ends with a space. Comparisons with
// tooltips therefore trim it, while those with the window's lines do not.
QString Hex(const Bytes& bytes) { return QString::fromStdString(scooter::FormatHex(bytes)); }

// Takes the frame by value and appends the XOR of its bytes, which brings the XOR of the whole to
// zero. For the Halten RS response below the added byte is 0xC5, making 15 bytes.
Bytes WithChecksum(Bytes frame) {
  frame.push_back(scooter::XorChecksum(frame));
  return frame;
}

// A Halten RS response whose mask byte 13 is 0x10: bytes 7, 8 and 10 travel
// as 10 74 42, which unmask to V/T 0x0064 and P 0x32.
const Bytes kHaltenResponse =
    WithChecksum({0x36, 0x01, 0x00, 0x10, 0x10, 0x10, 0x00, 0x10, 0x74, 0x10, 0x42, 0x85, 0x41, 0x10});
// Byte 7 is P, 0x32 = 50, and bytes 8 and 9 are V/T with the high byte first, 0x1770 = 6000. The
// last byte, 0x54, brings the XOR of all 14 to zero.
const Bytes kQsS4Response = {0x02, 0x0E, 0x01, 0x00, 0x00, 0x00, 0x00, 0x32, 0x17, 0x70, 0x00, 0x00, 0x0C, 0x54};

}  // namespace

class OstrelWindowTest : public QObject {
  Q_OBJECT

 private:
  // Made before the dialog and destroyed after it, so the slave path exists for as long as the
  // dialog may hold it open.
  std::unique_ptr<PtyPair> pty_;
  std::unique_ptr<COstrelDlg> dlg_;

  // Looks a control up by number and widget type. A missing control ends the whole run through
  // qFatal(), so callers use the result without a null check.
  template <typename T = QWidget>
  T* Control(Id id) {
    T* control = FindControl<T>(dlg_.get(), id);
    if (!control) qFatal("no control %d", scooter::ControlNumber(id));
    return control;
  }
  // Reads line edits and labels alike: the line edit lookup may fail quietly, and only the label
  // lookup after it is fatal.
  QString Text(Id id) {
    if (auto* edit = FindControl<QLineEdit>(dlg_.get(), id)) return edit->text();
    return Control<QLabel>(id)->text();
  }
  // click() runs the handlers before it returns, so what a handler does directly can be compared
  // on the next line. On a check box it toggles the state, and on a disabled button it does
  // nothing.
  void Click(Id id) { Control<QAbstractButton>(id)->click(); }
  // The spin control's two buttons are found by object name, "up" or "down".
  void Arrow(Id id, const char* which) { Control<scooter::UpDownControl>(id)->findChild<QToolButton*>(which)->click(); }
  // Index 0 is the test protocol, 1 is Halten RS, which a new window starts with, and 2 is QS-S4.
  void SelectProtocol(int index) { Control<QComboBox>(Id::Protocol)->setCurrentIndex(index); }

  // For tests that expect the port to open. The status text is compared without waiting, so
  // connecting has to finish within the click.
  void Connect() {
    Click(Id::Connect);
    QCOMPARE(Text(Id::PortStatus), QStringLiteral("Соединение установ."));
    QVERIFY(Control<QPushButton>(Id::SingleRead)->isEnabled());
  }

  // Reads frames of `length` bytes from the wire until one satisfies `match`.
  Bytes FrameWhere(std::size_t length, const std::function<bool(const Bytes&)>& match,
                   std::chrono::milliseconds timeout = 3s) {
    // The deadline is checked only between reads, so a call may outlast its timeout by up to the
    // one second a read may wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      // The stream is cut into consecutive pieces of `length` bytes with no search for a start
      // byte. `length` must therefore be the frame length of the protocol being sent, 15 for
      // Halten RS or 20 for QS-S4, and reading must begin on a frame boundary.
      Bytes frame = pty_->Receive(length, 1s);
      // The size is tested first, so a predicate may index up to length - 1. Frames that do not
      // match are dropped, which lets callers skip those sent before a change took effect.
      if (frame.size() == length && match(frame)) return frame;
    }
    // An empty result means that no frame matched in time; callers must check for it before
    // indexing.
    return {};
  }

 private slots:
  void init() {
    pty_ = std::make_unique<PtyPair>();
    QVERIFY(pty_->Ok());
    dlg_ = std::make_unique<COstrelDlg>();
    dlg_->Logic().SetPortOverride(pty_->SlavePath());
    dlg_->show();
    dlg_->activateWindow();
    // Keys and clicks before the window is active go astray under offscreen.
    QVERIFY(QTest::qWaitForWindowActive(dlg_.get()));
  }

  void cleanup() {
    // The dialog goes first, while the terminal it may still be using exists.
    dlg_.reset();
    pty_.reset();
  }

  // "Воспроизвести…" plays a controller's capture of QS-S4 requests under
  // its protocol, whatever the box chose, and the item stops it again. It
  // is offered only with an open port.
  void replayPlaysTheRequestsAndStops() {
    scooter::testing::ScratchDir dir;
    Bytes request = {0x01, 0x14, 0x00, 0x00, 0x0B, 0x40, 0x04, 0x00, 0x00, 0x02,
                     0x01, 0x00, 0x5A, 0x50, 0x00, 0x00, 0x01, 0x90, 0x4C, 0x8E};
    const std::filesystem::path file = dir.Path() / "bk12152207.txt";
    {
      std::ofstream out(file, std::ios::binary);
      out << "15.12.2026 22:7\r\n";
      for (int i = 0; i < 50; ++i) out << scooter::FormatHex(request) << " ;" << i << "\r\n";
    }
    auto* replay = dlg_->findChild<QAction*>(scooter::kReplayActionName);
    QVERIFY(replay != nullptr);
    QVERIFY(!replay->isEnabled());
    Connect();
    QVERIFY(replay->isEnabled());
    dlg_->SetReplayFileChooser([&] { return QString::fromStdString(file.string()); });
    replay->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(Text(Id::ReadStatus), QStringLiteral("Воспроизведение: кадров 50"), kUiWait);
    QCOMPARE(Control<QComboBox>(Id::Protocol)->currentIndex(), 2);
    QCOMPARE(replay->text(), QStringLiteral("Остановить воспроизведение"));
    QCOMPARE(FrameWhere(request.size(), [](const Bytes&) { return true; }), request);

    replay->trigger();
    QCOMPARE(Text(Id::ReadStatus), QStringLiteral("Воспроизведение остановлено"));
    QCOMPARE(replay->text(), QStringLiteral("Воспроизвести…"));
    QVERIFY(!dlg_->Logic().ReplayRunning());
    pty_->Receive(4096, 0ms);  // what went out before the stop
    QVERIFY(pty_->Receive(1, 300ms).empty());
  }

  // Given --port, the COM box and its arrows are not the user's; the box
  // shows nothing for a pseudo-terminal, and Connect opens the path given.
  void givenPortLeavesTheComBoxAlone() {
    dlg_->UsePort(QString::fromStdString(pty_->SlavePath()));
    auto* com = Control<QLineEdit>(Id::PortNumber);
    QVERIFY(!com->isEnabled());
    QVERIFY(!Control(Id::PortSpin)->isEnabled());
    QCOMPARE(com->text(), QString());
    QVERIFY2(com->toolTip().contains(QString::fromStdString(pty_->SlavePath())), qPrintable(com->toolTip()));
    Connect();
    QCOMPARE(com->text(), QString());
  }

  void startsWithTheTemplatesControlsAndTexts() {
    QCOMPARE(dlg_->windowTitle(), QStringLiteral("Ostrel - КМ"));
    QCOMPARE(dlg_->windowIcon().availableSizes(), (QList<QSize>{{48, 48}, {256, 256}}));
    QVERIFY(!dlg_->windowIcon().pixmap(48).isNull());
    auto* combo = Control<QComboBox>(Id::Protocol);
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->itemText(0), QStringLiteral(" Неизвестный (Test)"));
    QCOMPARE(combo->itemText(1), QStringLiteral(" Halten RS"));
    QCOMPARE(combo->itemText(2), QStringLiteral(" Kugoo M (QS-S4)"));
    QCOMPARE(combo->currentIndex(), 1);

    // The trackbars' first drawing fills their boxes.
    QCOMPARE(Text(Id::GearCode), QStringLiteral("5"));
    QCOMPARE(Text(Id::MaxPower), QStringLiteral("1"));
    QCOMPARE(Text(Id::Throttle), QStringLiteral("0"));
    QCOMPARE(Text(Id::MaxSpeed), QStringLiteral("90"));
    QCOMPARE(Text(Id::SpeedTime), QStringLiteral("0"));
    QCOMPARE(Text(Id::Power), QStringLiteral("0"));
    QCOMPARE(Text(Id::PortNumber), QStringLiteral("1"));
    QCOMPARE(Text(Id::Ebs), QStringLiteral("1"));
    QCOMPARE(Text(Id::PortStatus), QString());
    QCOMPARE(Text(Id::ReadStatus), QString());
    QCOMPARE(Control<QSlider>(Id::GearTrackbar)->maximum(), 7);
    QCOMPARE(Control<QSlider>(Id::ThrottleTrackbar)->maximum(), 1100);
    QCOMPARE(Control<QSlider>(Id::MaxSpeedTrackbar)->value(), 90);
    QVERIFY(!Control<QCheckBox>(Id::Simulate)->isChecked());
    QVERIFY(Control<QCheckBox>(Id::SoftStart)->isChecked());
    QCOMPARE(Control<QCheckBox>(Id::Simulate)->text(), QStringLiteral("имит. БК"));
    QCOMPARE(Control<QAbstractButton>(Id::ZeroStart)->text(), QStringLiteral("~0 Старт (P5/P09)"));
    QCOMPARE(Control<QAbstractButton>(Id::Cruise)->text(), QStringLiteral("Круиз (P6/P17)"));
    QCOMPARE(Control<QAbstractButton>(Id::SoftStart)->text(), QStringLiteral("~Плав. старт (P7/P12)"));
    QCOMPARE(Control<QAbstractButton>(Id::ContinuousRead)->text(), QStringLiteral("Авто. чтен."));
    QCOMPARE(Control<QAbstractButton>(Id::Capture)->text(), QStringLiteral("В файл 60s"));
    for (Id id : {Id::SingleRead, Id::ContinuousRead, Id::Capture}) QVERIFY(!Control<QWidget>(id)->isEnabled());
    QVERIFY(!Control<QWidget>(Id::StatusButton)->isVisible());

    // Positions in dialog units of the dialog's font; the hex boxes in HexFont.
    const QFont font = scooter::DialogFont();
    struct Place {
      Id id;
      int x, y, w, h;
    };
    for (const Place& p : {Place{Id::Quit, 258, 266, 50, 14}, Place{Id::RawResponse, 6, 20, 182, 14},
                           Place{Id::Template, 6, 238, 229, 14}, Place{Id::GearTrackbar, 49, 133, 68, 17},
                           Place{Id::EbsSpin, 163, 185, 10, 14}, Place{Id::Simulate, 273, 137, 31, 20},
                           Place{Id::Capture, 253, 92, 55, 14}}) {
      QCOMPARE(Control<QWidget>(p.id)->geometry(), scooter::DialogUnitsRect(font, p.x, p.y, p.w, p.h));
    }
    QCOMPARE(dlg_->size(), scooter::DialogUnitsRect(font, 0, 0, 315, 287).size());
    // One hex font, at most the nominal 12 pixels (9 points), smaller where
    // a frame needs it to fit its box (hexLinesShowTheWholeFrame).
    const QFont hex = Control<QWidget>(Id::Request)->font();
    QVERIFY(hex.fixedPitch());
    QVERIFY2(hex.pointSizeF() <= 9.0 && hex.pointSizeF() >= scooter::kSmallestHexPoints,
             qPrintable(QString::number(hex.pointSizeF())));
    for (Id id : {Id::RawResponse, Id::DecodedResponse, Id::Template}) QCOMPARE(Control<QWidget>(id)->font(), hex);

    // Tab order: the focusable controls in the template's order.
    const std::vector<Id> expected = {Id::Quit,
                                      Id::PortNumber,
                                      Id::RawResponse,
                                      Id::DecodedResponse,
                                      Id::Connect,
                                      Id::Disconnect,
                                      Id::Protocol,
                                      Id::Template,
                                      Id::Request,
                                      Id::Simulate,
                                      Id::SpeedTime,
                                      Id::Power,
                                      Id::GearTrackbar,
                                      Id::GearCode,
                                      Id::MaxPowerTrackbar,
                                      Id::ZeroStart,
                                      Id::MaxPower,
                                      Id::Cruise,
                                      Id::SoftStart,
                                      Id::Ebs,
                                      Id::ThrottleTrackbar,
                                      Id::Throttle,
                                      Id::MaxSpeedTrackbar,
                                      Id::MaxSpeed};
    std::vector<Id> order;
    QWidget* start = Control<QWidget>(Id::Quit);
    QWidget* w = start;
    do {
      bool ok = false;
      const int id = w->objectName().toInt(&ok);
      if (ok && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisible()) order.push_back(Id(id));
      w = w->nextInFocusChain();
    } while (w != start && order.size() < 64);
    QCOMPARE(order, expected);
  }

  void haltenResponseShowsRawUnmaskedAndValues() {
    Connect();
    Click(Id::SingleRead);  // single read, Halten RS
    // Noise before the start byte is skipped.
    pty_->Send({0x00, 0xFF});
    // Its mask is subtracted, not XORed: with mask 0x10, byte 11 goes from 0x85 to 0x75 and byte
    // 10 from 0x42 to 0x32. Bytes 7 and 8 give 0x0064 = 100.
    pty_->Send(kHaltenResponse);
    QTRY_COMPARE_WITH_TIMEOUT(Text(Id::SpeedTime), QStringLiteral("100"), kUiWait);
    QCOMPARE(Text(Id::Power), QStringLiteral("50"));
    QCOMPARE(Text(Id::RawResponse), Hex(kHaltenResponse));
    QCOMPARE(Text(Id::DecodedResponse),
             QStringLiteral("36 01 00 00 00 00 00 00 64 00 32 75 31 10 "));  // no checksum
    QCOMPARE(Text(Id::ReadStatus), QStringLiteral("1"));
  }

  void frameShownByTheProtocolItWasReadWith() {
    // Switching the combo box while a read waits must not decode a Halten RS
    // response as QS-S4.
    Connect();
    Click(Id::SingleRead);
    SelectProtocol(2);
    // Sent only after the switch, so the box and the waiting read disagree when it arrives. By the
    // QS-S4 layout the same raw bytes would give V/T 0x7410 = 29712 and P 16, so the expected 100
    // and 50 tell the two layouts apart.
    pty_->Send(kHaltenResponse);
    QTRY_COMPARE_WITH_TIMEOUT(Text(Id::SpeedTime), QStringLiteral("100"), kUiWait);
    QCOMPARE(Text(Id::Power), QStringLiteral("50"));
    QCOMPARE(Text(Id::RawResponse), Hex(kHaltenResponse));
  }

  void qsS4ResponseMovesToDecodedLineOnTheNext() {
    // Chosen before the read starts, since a read keeps the protocol it was started with.
    SelectProtocol(2);
    Connect();
    Click(Id::SingleRead);
    pty_->Send(kQsS4Response);
    QTRY_COMPARE_WITH_TIMEOUT(Text(Id::RawResponse), Hex(kQsS4Response), kUiWait);
    QCOMPARE(Text(Id::SpeedTime), QStringLiteral("6000"));
    QCOMPARE(Text(Id::Power), QStringLiteral("50"));

    Bytes next = kQsS4Response;
    next[7] = 0x33;
    // Changing one byte changes the XOR by old ^ new, here 0x32 ^ 0x33 = 0x01, so the checksum
    // goes from 0x54 to 0x55 and the frame stays valid.
    next[13] ^= 0x32 ^ 0x33;
    Click(Id::SingleRead);
    pty_->Send(next);
    QTRY_COMPARE_WITH_TIMEOUT(Text(Id::Power), QStringLiteral("51"), kUiWait);
    QCOMPARE(Text(Id::RawResponse), Hex(next));
    // The decoded line must hold the previous frame, with P still 0x32, and not a copy of the new
    // one.
    QCOMPARE(Text(Id::DecodedResponse), Hex(kQsS4Response));
  }

  // The test below runs once per row and fetches the columns by name. Bytes can be a column type
  // because of the Q_DECLARE_METATYPE at the top. Template texts stop one byte short of the
  // frames, which carry the checksum as well.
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
    // No byte changes from one request to the next here, so both expected frames are the same.
    // Gear 5 is in byte 4, the speed limit 0x5A = 90 in byte 12, and the checksum is 0x2C.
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
    Click(Id::Simulate);
    Click(Id::SingleRead);
    QCOMPARE(Text(Id::Template), templateText);
    // The Halten RS rows depend on counters 1 and 2, so nothing may be read from the wire before
    // these two frames. Gear 5 goes out as 5 + 0x00 = 0x05 and then 5 + 0x01 = 0x06.
    QCOMPARE(pty_->Receive(first.size(), 2s), first);
    QCOMPARE(pty_->Receive(second.size(), 2s), second);
    // Every 5th (Halten RS) or 10th (QS-S4) request shows in the output line.
    QTRY_VERIFY_WITH_TIMEOUT(Text(Id::Request).startsWith(Hex({first[0], first[1]})), kUiWait);
    // Three characters a byte: 45 for Halten RS and 60 for QS-S4.
    QCOMPARE(Text(Id::Request).size(), static_cast<qsizetype>(3 * first.size()));
  }

  void hexLinesShowTheWholeFrame_data() {
    QTest::addColumn<int>("protocol");
    QTest::addColumn<Bytes>("response");
    QTest::addColumn<QList<Id>>("lines");
    // The test protocol shows the raw bytes only and sends nothing.
    QTest::newRow("test protocol") << 0 << kHaltenResponse << QList<Id>{Id::RawResponse};
    QTest::newRow("Halten RS") << 1 << kHaltenResponse
                               << QList<Id>{Id::RawResponse, Id::DecodedResponse, Id::Template, Id::Request};
    QTest::newRow("QS-S4") << 2 << kQsS4Response
                           << QList<Id>{Id::RawResponse, Id::DecodedResponse, Id::Template, Id::Request};
  }

  // Every hex line shows its frame from the first byte to the last in full
  // (the raw line a Halten RS response, the output line a QS-S4 request,
  // in boxes placed in dialog units), and the whole frame on hovering.
  void hexLinesShowTheWholeFrame() {
    QFETCH(int, protocol);
    QFETCH(Bytes, response);
    QFETCH(QList<Id>, lines);
    SelectProtocol(protocol);
    Connect();
    if (protocol != 0) Click(Id::Simulate);
    // Two responses: a QS-S4 one moves on into "Расшифровка" with the next.
    for (int round = 0; round < 2; ++round) {
      Click(Id::SingleRead);
      pty_->Send(response);
      QTRY_VERIFY_WITH_TIMEOUT(!dlg_->Logic().Link().IsRunning(scooter::Worker::SingleRead), kUiWait);
      QTRY_COMPARE_WITH_TIMEOUT(Text(Id::RawResponse), Hex(response), kUiWait);
    }
    for (Id id : lines) {
      auto* line = Control<QLineEdit>(id);
      QTRY_VERIFY_WITH_TIMEOUT(!line->text().isEmpty(), kUiWait);
      const QString hidden = scooter::testing::FrameHidden(line);
      QVERIFY2(hidden.isEmpty(), qPrintable(hidden));
      QCOMPARE(scooter::testing::TipOnHovering(line), line->text().trimmed());
    }
    QCOMPARE(Control<QWidget>(Id::RawResponse)->toolTip(), Hex(response).trimmed());
  }

  void readWithoutAProtocolStartsAndReportsNothing_data() {
    QTest::addColumn<Id>("button");
    QTest::newRow("Ед. чтен.") << Id::SingleRead;
    QTest::newRow("Авто. чтен.") << Id::ContinuousRead;
    QTest::newRow("В файл 60s") << Id::Capture;
  }

  // Text typed into the protocol box selects no protocol: the command stops
  // the read that runs and then neither reads nor reports a frame.
  void readWithoutAProtocolStartsAndReportsNothing() {
    QFETCH(Id, button);
    QTemporaryDir dir;
    // Points the capture settings at a temporary directory, which is removed when the test
    // returns.
    dlg_->Logic().SetCaptureSettings({nullptr, dir.path().toStdString()});
    Connect();
    Click(Id::Simulate);
    // Starts a read while a protocol is still chosen, so the check below covers stopping a running
    // worker as well as not starting a new one.
    Click(Id::ContinuousRead);
    Control<QComboBox>(Id::Protocol)->setEditText(QStringLiteral("Halten"));
    Click(button);
    // Checked without waiting: the workers must have stopped by the time the click returns.
    for (scooter::Worker w : scooter::kAllWorkers) QVERIFY(!dlg_->Logic().Link().IsRunning(w));
    QVERIFY(Control<QPushButton>(Id::Capture)->isEnabled());
    // qWaitFor() returns false only if the status stayed empty for the full 300 ms, so this
    // asserts silence and takes that long when it passes.
    QVERIFY(!QTest::qWaitFor([&] { return !Text(Id::ReadStatus).isEmpty(); }, 300));
  }

  void gearFollowsTheTrackbarInEveryFrame() {
    Connect();
    Click(Id::Simulate);
    Click(Id::SingleRead);
    // Makes sure requests are already going out, so that the slider changes a running sender and
    // not just its starting values.
    QVERIFY(FrameWhere(15, [](const Bytes&) { return true; }).size() == 15);
    Control<QSlider>(Id::GearTrackbar)->setValue(7);
    QCOMPARE(Text(Id::GearCode), QStringLiteral("F"));
    // Halten RS: byte 5 is the gear code plus the request mask of the frame's counter.
    for (int i = 0; i < 3; ++i) {
      // Subtracting the mask undoes the sender's addition. The cast is needed because the
      // subtraction is done in int: a sum that wrapped past 0xFF would otherwise come out negative
      // and never match. Frames still carrying gear 5 are skipped.
      const Bytes f = FrameWhere(15, [](const Bytes& frame) {
        return static_cast<std::uint8_t>(frame[5] - scooter::HaltenRequestMask[frame[2] & 0x7F]) == 0x0F;
      });
      QVERIFY2(!f.empty(), "no request with gear code 0F");
      QCOMPARE(scooter::XorChecksum(f), std::uint8_t{0});
    }
    // Trackbar positions are not the codes themselves: position 0 stands for code 1, and position
    // 7 for F.
    Control<QSlider>(Id::GearTrackbar)->setValue(0);
    QCOMPARE(Text(Id::GearCode), QStringLiteral("1"));
  }

  void qsS4ThrottleCruiseAndSoftStartReachTheWire() {
    SelectProtocol(2);
    Connect();
    Click(Id::Simulate);
    Click(Id::SingleRead);
    Control<QSlider>(Id::ThrottleTrackbar)->setValue(1100);
    QCOMPARE(Text(Id::Throttle), QStringLiteral("1100"));
    Click(Id::Cruise);  // cruise on
    // Cruise was switched last, so a frame with bit 0x40 set in byte 18 (0x0C becomes 0x4C) must
    // also carry the throttle, 1100 = 0x044C, in bytes 16 and 17. The checksum moves from 0x2C to
    // 0x2C ^ 0x04 ^ 0x4C ^ 0x40 = 0x24.
    const Bytes f = FrameWhere(20, [](const Bytes& frame) { return frame[18] == 0x4C; });
    QVERIFY(!f.empty());
    QCOMPARE(f[16], std::uint8_t{0x04});
    QCOMPARE(f[17], std::uint8_t{0x4C});
    QCOMPARE(f[19], std::uint8_t{0x24});

    Click(Id::SoftStart);  // soft start off
    // Byte 10 is the soft start flag, 1 in a new window, so the first click clears it and the
    // second sets it again.
    QVERIFY(!FrameWhere(20, [](const Bytes& frame) { return frame[10] == 0x00; }).empty());
    Click(Id::SoftStart);
    QVERIFY(!FrameWhere(20, [](const Bytes& frame) { return frame[10] == 0x01; }).empty());
  }

  void cruiseWritesTheLayoutBeingSent() {
    // The combo box switched to Halten RS while QS-S4 is sent: the cruise box
    // must set the QS-S4 cruise bit, and never touch byte 6 (motor poles).
    SelectProtocol(2);
    Connect();
    Click(Id::Simulate);
    Click(Id::SingleRead);
    // Must follow the start of sending: the running sender keeps the QS-S4 layout while the box
    // shows Halten RS.
    SelectProtocol(1);
    Click(Id::Cruise);
    const Bytes on = FrameWhere(20, [](const Bytes& frame) { return frame[18] == 0x4C; });
    QVERIFY(!on.empty());
    QCOMPARE(on[6], std::uint8_t{0x1E});
    // Clearing is checked as well as setting: byte 18 must return to 0x0C with byte 6 still 0x1E.
    Click(Id::Cruise);
    const Bytes off = FrameWhere(20, [](const Bytes& frame) { return frame[18] == 0x0C; });
    QVERIFY(!off.empty());
    QCOMPARE(off[6], std::uint8_t{0x1E});
  }

  void ebsSpinStaysWithinItsRangeAndReachesTheFrame() {
    SelectProtocol(2);
    Connect();
    Click(Id::Simulate);
    Click(Id::SingleRead);
    // The level starts at 1, so four steps up would reach 5 without the limit at 2; four steps
    // down from there must stop at 0. Byte 9 of the request carries the level.
    for (int i = 0; i < 4; ++i) Arrow(Id::EbsSpin, "up");
    QCOMPARE(Text(Id::Ebs), QStringLiteral("2"));
    QVERIFY(!FrameWhere(20, [](const Bytes& frame) { return frame[9] == 0x02; }).empty());
    for (int i = 0; i < 4; ++i) Arrow(Id::EbsSpin, "down");
    QCOMPARE(Text(Id::Ebs), QStringLiteral("0"));
    QVERIFY(!FrameWhere(20, [](const Bytes& frame) { return frame[9] == 0x00; }).empty());
  }

  void untickingSimulateStopsSendingAndZeroesTheThrottle() {
    SelectProtocol(2);
    Connect();
    Click(Id::Simulate);
    Click(Id::SingleRead);
    Control<QSlider>(Id::ThrottleTrackbar)->setValue(500);
    // 500 is 0x01F4, high byte first. Seeing it on the wire proves the throttle was in use before
    // it is zeroed.
    QVERIFY(!FrameWhere(20, [](const Bytes& frame) { return frame[16] == 0x01 && frame[17] == 0xF4; }).empty());
    Click(Id::Simulate);
    QCOMPARE(Control<QSlider>(Id::ThrottleTrackbar)->value(), 0);
    QCOMPARE(Text(Id::Throttle), QStringLiteral("0"));
    // The slider is reset within the click, but the sender thread ends in its own time, so this
    // one is polled.
    QTRY_VERIFY_WITH_TIMEOUT(!dlg_->Logic().Link().IsRunning(scooter::Worker::Sender), kUiWait);
    // Room for ten 20-byte frames. Emptying the wire only makes sense once the sender has stopped,
    // and the silence check after it relies on both.
    pty_->Receive(200, 100ms);  // what was sent before the stop
    QVERIFY(pty_->Receive(20, 400ms).empty());
  }

  // The time-out check clicks the hidden status button again on each retry, as the comma
  // expression is evaluated anew; its extra parentheses keep the comma inside one macro argument.
  // The second five frames must give 5 and not 10, since the time-out puts the count back to 0.
  void continuousReaderCountsOnAfterSilence() {
    Connect();
    Click(Id::ContinuousRead);
    for (int i = 0; i < 5; ++i) pty_->Send(kHaltenResponse);
    QTRY_COMPARE_WITH_TIMEOUT(Text(Id::ReadStatus), QStringLiteral("5"), kUiWait);
    // Silence: the reader reports the time-out and keeps running.
    QTRY_COMPARE_WITH_TIMEOUT((Click(Id::StatusButton), Text(Id::ReadStatus)), QStringLiteral("0 (TimeOut)"), kUiWait);
    QVERIFY(dlg_->Logic().Link().IsRunning(scooter::Worker::ContinuousRead));
    for (int i = 0; i < 5; ++i) pty_->Send(kHaltenResponse);
    QTRY_COMPARE_WITH_TIMEOUT(Text(Id::ReadStatus), QStringLiteral("5"), kUiWait);
  }

  void portThatCannotBeOpenedSaysWhy() {
    dlg_->Logic().SetPortOverride("/nonexistent/tty");
    // Clicks directly instead of using Connect(), which would fail on any text but the success
    // message.
    Click(Id::Connect);
    QCOMPARE(Text(Id::PortStatus), QStringLiteral("Нет доступа к /nonexistent/tty"));
    QVERIFY2(dlg_->PortInfo()->text().contains(QStringLiteral("/nonexistent/tty")),
             qPrintable(dlg_->PortInfo()->text()));
    QVERIFY(!Control<QPushButton>(Id::SingleRead)->isEnabled());
  }

  // Each row names a box that is read when connecting, with a number that lets the same command
  // succeed afterwards.
  void numberBoxRefusesTextThatIsNoNumber_data() {
    QTest::addColumn<Id>("box");
    QTest::addColumn<QString>("number");  // a whole number the box takes
    QTest::newRow("COM") << Id::PortNumber << QStringLiteral("2");
    QTest::newRow("V/T") << Id::SpeedTime << QStringLiteral("0");
    QTest::newRow("P") << Id::Power << QStringLiteral("0");
    QTest::newRow("EBS") << Id::Ebs << QStringLiteral("1");
  }

  // The command that saves the controls does not run on an old number: the
  // user is told, and the box gets the focus back with its text selected.
  void numberBoxRefusesTextThatIsNoNumber() {
    QFETCH(Id, box);
    QFETCH(QString, number);
    auto* edit = Control<QLineEdit>(box);
    edit->setText(QStringLiteral("3x"));
    Click(Id::Connect);
    // The box can be looked up right after the click because it is shown without blocking. It must
    // be a child of the dialog for findChild() to see it.
    auto* message = dlg_->findChild<QMessageBox*>();
    QVERIFY(message && message->isVisible());
    QCOMPARE(message->text(), QStringLiteral("Введите целое число."));
    QCOMPARE(message->windowTitle(), QStringLiteral("Ostrel"));
    QVERIFY(!dlg_->Logic().Port().IsOpen());
    QCOMPARE(Text(Id::PortStatus), QString());
    message->button(QMessageBox::Ok)->click();
    // Closing is not enough: the box must also be gone from the dialog's children, which happens
    // later in the event loop.
    QTRY_VERIFY_WITH_TIMEOUT(!dlg_->findChild<QMessageBox*>(), kUiWait);
    QTRY_COMPARE_WITH_TIMEOUT(dlg_->focusWidget(), edit, kUiWait);
    QTRY_COMPARE_WITH_TIMEOUT(edit->selectedText(), QStringLiteral("3x"), kUiWait);

    // With a whole number in place the same command must go through, which shows that the refusal
    // leaves nothing behind.
    edit->setText(number);
    Connect();
    QVERIFY(!dlg_->findChild<QMessageBox*>());
  }

  // The window refreshes with every frame shown; a number being typed is
  // neither put back to the old one nor refused while the user types it.
  void framesShownLeaveATypedBoxAlone() {
    Connect();
    Click(Id::ContinuousRead);
    // A lone minus sign is how a negative number begins, so it is a state a user passes through
    // while typing.
    Control<QLineEdit>(Id::Ebs)->setText(QStringLiteral("-"));
    for (int i = 0; i < 5; ++i) pty_->Send(kHaltenResponse);  // shown at the 5th
    // The raw line is the sign that the window has refreshed. Only after that does an unchanged
    // box mean anything.
    QTRY_COMPARE_WITH_TIMEOUT(Text(Id::RawResponse), Hex(kHaltenResponse), kUiWait);
    QCOMPARE(Text(Id::Ebs), QStringLiteral("-"));
    QVERIFY(!dlg_->findChild<QMessageBox*>());
  }

  // Enter in the EBS box puts the level typed into the frame being sent, as
  // the arrows beside it do, and ends nothing.
  void enterAppliesTheEbsLevel() {
    SelectProtocol(2);
    Connect();
    Click(Id::Simulate);
    Click(Id::SingleRead);
    auto* ebs = Control<QLineEdit>(Id::Ebs);
    ebs->setFocus();
    // With the old level selected, the typed 2 replaces the 1 instead of being added to it.
    ebs->selectAll();
    QTest::keyClicks(ebs, QStringLiteral("2"));
    QTest::keyClick(ebs, Qt::Key_Return);
    // Return in a dialog can trigger its default button, so the window must be seen to stay open.
    QVERIFY(dlg_->isVisible());
    QCOMPARE(dlg_->Logic().m_ebs, 2);
    QVERIFY(!FrameWhere(20, [](const Bytes& frame) { return frame[9] == 0x02; }).empty());
  }

  // "Поля кадра": it lists the fields of the protocol chosen; a sent field's
  // spin box changes the requests on the wire, a field no control writes
  // too; the controls and the spin boxes follow each other; a received
  // response's fields show.
  void fieldPanelDrivesAndShowsTheFrames() {
    QAction* item = nullptr;
    for (QAction* action : dlg_->actions()) {
      if (action->objectName() == QLatin1String(scooter::kFieldPanelActionName)) item = action;
    }
    QVERIFY(item != nullptr);
    item->trigger();
    auto* panel = dlg_->findChild<scooter::FieldPanel*>();
    QVERIFY(panel != nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(panel->isVisible(), kUiWait);
    QVERIFY(panel->SentSpin("power_limit") != nullptr);
    QVERIFY2(panel->SentSpin("motor_poles") == nullptr, "Halten RS requests have no motor poles");
    SelectProtocol(2);
    QVERIFY(panel->SentSpin("motor_poles") != nullptr);
    QCOMPARE(panel->SentSpin("throttle")->maximum(), 65535);
    QVERIFY(panel->ReceivedValue("speed_period") != nullptr);

    Connect();
    Click(Id::Simulate);
    Click(Id::ContinuousRead);
    panel->SentSpin("motor_poles")->setValue(0x30);
    QVERIFY(!FrameWhere(20, [](const Bytes& f) { return f[6] == 0x30; }).empty());
    // A read command parses the template (motor poles 1E) anew: the value
    // set goes on top of it again.
    Click(Id::ContinuousRead);
    pty_->Receive(200, 100ms);  // what was sent before
    for (int i = 0; i < 5; ++i) {
      const Bytes f = FrameWhere(20, [](const Bytes&) { return true; });
      QVERIFY(!f.empty());
      QCOMPARE(f[6], std::uint8_t{0x30});
    }

    auto* throttle = Control<QSlider>(Id::ThrottleTrackbar);
    panel->SentSpin("throttle")->setValue(500);
    QCOMPARE(throttle->value(), 500);
    QCOMPARE(Text(Id::Throttle), QStringLiteral("500"));
    QVERIFY(!FrameWhere(20, [](const Bytes& f) { return f[16] == 0x01 && f[17] == 0xF4; }).empty());
    throttle->setValue(800);
    QCOMPARE(panel->SentSpin("throttle")->value(), 800);

    // A gear code the trackbar has not: it goes to its nearest (0F), the
    // requests carry 20 until the trackbar is moved.
    auto* gear = Control<QSlider>(Id::GearTrackbar);
    panel->SentSpin("gear_code")->setValue(0x20);
    QCOMPARE(gear->value(), 7);
    QCOMPARE(panel->SentSpin("gear_code")->value(), 0x20);
    QVERIFY(!FrameWhere(20, [](const Bytes& f) { return f[4] == 0x20; }).empty());
    gear->setValue(2);
    QCOMPARE(panel->SentSpin("gear_code")->value(), 0x03);
    QVERIFY(!FrameWhere(20, [](const Bytes& f) { return f[4] == 0x03; }).empty());

    Click(Id::Cruise);
    QCOMPARE(panel->SentSpin("cruise")->value(), 1);
    panel->SentSpin("cruise")->setValue(0);
    QVERIFY(!Control<QCheckBox>(Id::Cruise)->isChecked());

    // Every 10th response is shown: power 0x32, period 0x1770.
    for (int i = 0; i < 10; ++i) pty_->Send(kQsS4Response);
    QTRY_COMPARE_WITH_TIMEOUT(panel->ReceivedValue("speed_period")->text(), QStringLiteral("6000"), kUiWait);
    QCOMPARE(panel->ReceivedValue("power")->text(), QStringLiteral("50"));
    QCOMPARE(panel->ReceivedValue("brake")->text(), QStringLiteral("0"));
  }

  void windowItemsOpenAboutAndBaudDialogs() {
    auto modalTitle = std::make_shared<QString>();
    // Queues a closer that runs inside the next modal dialog's own event loop, because the call
    // that opens the dialog does not return until it closes. It must be queued before that call.
    // The shared pointer keeps the title alive for a timer that fires late.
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

    // Cleared so that the name left by the first dialog cannot hide or imitate a result of the
    // next call.
    modalTitle->clear();
    dlg_->OnBaud();  // no port: nothing opens
    QCOMPARE(*modalTitle, QString());

    Connect();
    closeNextModal();
    dlg_->OnBaud();
    QCOMPARE(*modalTitle, QStringLiteral("132"));
  }
};

// Creates the QApplication and runs the private slots as tests. The .moc include below is needed
// because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(OstrelWindowTest)
#include "ostrel_window_test.moc"
