// How both windows end: every end of a capture shows in the read status
// with the capture button usable again and, beside it, where its frames
// went; each stop signal closes the window with the port's settings written
// back; no key ends a run; a device lost while the port is idle shows within
// a second.
#include <signal.h>
#include <termios.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QtTest>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "controller_sim/zentor2_controls.h"
#include "controller_sim/zentor2_dialog.h"
#include "display_sim/ostrel_controls.h"
#include "display_sim/ostrel_dialog.h"
#include "widgets/control_id.h"
#include "widgets/window_main.h"
#include "util/pty_pair.h"
#include "util/scratch_dir.h"

using Bytes = std::vector<std::uint8_t>;
using scooter::testing::PtyPair;

namespace {

constexpr int kWait = 5000;  // ms

const Bytes kHaltenRequest = {0x01, 0x03, 0x01, 0x00, 0x00, 0x05, 0x08, 0x5A, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0xD5};
const Bytes kHaltenResponse = {0x36, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x75, 0x31, 0x10, 0x63};

using scooter::ControlNumber;
// The controls both windows have at the same numbers.
using Shared = scooter::SharedControl;

enum class Program { Zentor2, Ostrel };

// One window of either program on a pty, with the ids that differ.
struct Window {
  explicit Window(Program program, PtyPair& pty) {
    if (program == Program::Zentor2) {
      // The pty as the logic's port, so the COM box stays the user's, as
      // without --port.
      auto* z = new scooter::CZentor2Dlg();
      z->Logic().SetPortOverride(pty.SlavePath());
      logic = &z->Logic();
      dialog.reset(z);
      captureId = ControlNumber(scooter::ZentorControl::Capture);
      statusId = ControlNumber(scooter::ZentorControl::ReadStatus);
      portStatusId = ControlNumber(scooter::ZentorControl::PortStatus);
      frame = kHaltenRequest;
      frames = 300;
    } else {
      auto* o = new scooter::COstrelDlg();
      o->Logic().SetPortOverride(pty.SlavePath());
      logic = &o->Logic();
      dialog.reset(o);
      captureId = ControlNumber(scooter::OstrelControl::Capture);
      statusId = ControlNumber(scooter::OstrelControl::ReadStatus);
      portStatusId = ControlNumber(scooter::OstrelControl::PortStatus);
      frame = kHaltenResponse;
      frames = 600;
    }
    dialog->show();
    // Keys and clicks go to a window the platform has made active (under
    // load, offscreen may be slow to).
    active = QTest::qWaitForWindowActive(dialog.get());
  }
  QWidget* C(int id) { return scooter::FindControl<QWidget>(dialog.get(), id); }
  QString Status() { return scooter::FindControl<QLabel>(dialog.get(), statusId)->text(); }
  QString StatusTip() { return scooter::FindControl<QLabel>(dialog.get(), statusId)->toolTip(); }
  QString PortStatus() { return scooter::FindControl<QLabel>(dialog.get(), portStatusId)->text(); }
  void Click(int id) { scooter::FindControl<QAbstractButton>(dialog.get(), id)->click(); }
  bool CaptureUsable() { return C(captureId)->isEnabled(); }

  std::unique_ptr<QDialog> dialog;
  bool active = false;  // the dialog became the active window
  scooter::SimulatorCore* logic = nullptr;
  int captureId = 0;
  int statusId = 0;
  int portStatusId = 0;
  Bytes frame;
  std::size_t frames = 0;
};

// The device keeps sending its frame while the window's loop runs, as a
// real one would: a controller simulator's continuous read ends when the
// display falls silent.
class Feeder {
 public:
  Feeder(PtyPair& pty, const Bytes& frame) {
    QObject::connect(&timer_, &QTimer::timeout, [&pty, frame] { pty.Send(frame); });
    timer_.start(20);
  }

 private:
  QTimer timer_;
};

Bytes Repeated(const Bytes& frame, std::size_t n) {
  Bytes out;
  for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

bool SameSettings(const termios& a, const termios& b) {
  return ::cfgetospeed(&a) == ::cfgetospeed(&b) && a.c_cflag == b.c_cflag && a.c_iflag == b.c_iflag &&
         a.c_lflag == b.c_lflag && a.c_oflag == b.c_oflag;
}

}  // namespace

Q_DECLARE_METATYPE(Program)

class WindowEndsTest : public QObject {
  Q_OBJECT

 private slots:
  void captureEndShows_data();
  void captureEndShows();
  void stopSignalRestoresThePort_data();
  void stopSignalRestoresThePort();
  void keysEndNoRun_data();
  void keysEndNoRun();
  void idleLostDeviceShowsWithinASecond_data();
  void idleLostDeviceShowsWithinASecond();
};

void WindowEndsTest::captureEndShows_data() {
  QTest::addColumn<Program>("program");
  QTest::addColumn<int>("frames");       // sent by the device; -1: a whole capture's worth
  QTest::addColumn<bool>("unwritable");  // the capture's directory is missing
  QTest::addColumn<QString>("status");   // how the read status starts
  QTest::newRow("zentor2 silent display") << Program::Zentor2 << 0 << false << QStringLiteral("Time Out");
  QTest::newRow("ostrel silent controller") << Program::Ostrel << 0 << false << QStringLiteral("Time Out");
  QTest::newRow("zentor2 display stops after 100") << Program::Zentor2 << 100 << false << QStringLiteral("05");
  QTest::newRow("ostrel controller stops after 100") << Program::Ostrel << 100 << false << QStringLiteral("5");
  const QString written = QStringLiteral("300/600 пак. зап.");
  QTest::newRow("zentor2 file written") << Program::Zentor2 << -1 << false << written;
  QTest::newRow("ostrel file written") << Program::Ostrel << -1 << false << written;
  const QString notWritten =
      QStringLiteral("Файл не записан: папка не найдена (No such file or directory), кадры сохранены в ");
  QTest::newRow("zentor2 file not written") << Program::Zentor2 << -1 << true << notWritten;
  QTest::newRow("ostrel file not written") << Program::Ostrel << -1 << true << notWritten;
}

// The status keeps its text; its tooltip says where the frames went, by
// the full path (the capture was given a relative directory) and with
// their number, which "300/600 пак. зап." does not tell.
void WindowEndsTest::captureEndShows() {
  QFETCH(Program, program);
  QFETCH(int, frames);
  QFETCH(bool, unwritable);
  QFETCH(QString, status);
  PtyPair pty;
  QVERIFY(pty.Ok());
  scooter::testing::ScratchDir dir;
  Window w(program, pty);
  QVERIFY(w.active);
  const std::filesystem::path directory = unwritable ? dir.Path() / "missing" : dir.Path();
  w.logic->SetCaptureSettings({{}, std::filesystem::relative(directory)});
  w.Click(ControlNumber(Shared::Connect));
  w.Click(w.captureId);
  QVERIFY(!w.CaptureUsable());
  const std::size_t n = frames < 0 ? w.frames : static_cast<std::size_t>(frames);
  if (n > 0) pty.Send(Repeated(w.frame, n));

  QTRY_VERIFY_WITH_TIMEOUT(w.CaptureUsable(), kWait);
  QVERIFY2(w.Status().startsWith(status), qPrintable(w.Status()));
  const QString count = QStringLiteral(" (кадров: %1)").arg(w.frames);
  if (unwritable) {
    const std::filesystem::path kept = w.Status().mid(status.size()).toStdString();
    QVERIFY2(kept.is_absolute() && std::filesystem::exists(kept), kept.c_str());
    std::filesystem::remove(kept);
    QCOMPARE(w.StatusTip(), QStringLiteral("Кадры сохранены в ") + QString::fromStdString(kept.string()) + count);
  } else if (frames < 0) {
    QCOMPARE(w.Status(), status);
    QCOMPARE(static_cast<int>(dir.Names().size()), 1);
    const QString tip = w.StatusTip();
    const QString prefix = QStringLiteral("Записан файл ");
    QVERIFY2(tip.startsWith(prefix) && tip.endsWith(count), qPrintable(tip));
    const std::filesystem::path shown = tip.mid(prefix.size(), tip.size() - prefix.size() - count.size()).toStdString();
    QVERIFY2(shown.is_absolute(), shown.c_str());
    QVERIFY(std::filesystem::equivalent(shown, dir.Path() / *dir.Names().begin()));
  } else {
    QCOMPARE(w.Status(), status);
    QCOMPARE(w.StatusTip(), QString());
    QVERIFY(dir.Names().empty());
  }
}

void WindowEndsTest::stopSignalRestoresThePort_data() {
  QTest::addColumn<Program>("program");
  QTest::addColumn<int>("signal");
  for (const auto& [name, signal] : {std::pair{"SIGINT", SIGINT}, std::pair{"SIGTERM", SIGTERM},
                                     std::pair{"SIGHUP", SIGHUP}, std::pair{"SIGQUIT", SIGQUIT}}) {
    QTest::addRow("zentor2 %s", name) << Program::Zentor2 << signal;
    QTest::addRow("ostrel %s", name) << Program::Ostrel << signal;
  }
}

void WindowEndsTest::stopSignalRestoresThePort() {
  QFETCH(Program, program);
  QFETCH(int, signal);
  PtyPair pty;
  QVERIFY(pty.Ok());
  const termios before = pty.MarkSettings();
  {
    Window w(program, pty);
    QVERIFY(w.active);
    w.Click(ControlNumber(Shared::Connect));
    w.Click(ControlNumber(Shared::ContinuousRead));  // a continuous read keeps the port busy
    termios during{};
    ::tcgetattr(pty.MasterFd(), &during);
    QVERIFY(!SameSettings(during, before));
    QTimer::singleShot(50, [signal] { ::raise(signal); });
    QCOMPARE(scooter::RunMainDialog(*w.dialog, {}), 0);
  }
  termios after{};
  QCOMPARE(::tcgetattr(pty.MasterFd(), &after), 0);
  QVERIFY(SameSettings(after, before));
}

void WindowEndsTest::keysEndNoRun_data() {
  QTest::addColumn<Program>("program");
  QTest::addColumn<int>("box");
  struct Box {
    const char* name;
    int id;
  };
  // Every kind of control that takes the focus: buttons ("Завершить" has it
  // when the window opens), the COM and EBS number boxes beside their
  // arrows, the template, the editable protocol box, a read-only hex line, a
  // check box and a trackbar.
  const Box zentor2[] = {{"Завершить", ControlNumber(scooter::ZentorControl::Quit)},
                         {"rx hex line", ControlNumber(scooter::ZentorControl::Request)},
                         {"COM", ControlNumber(scooter::ZentorControl::PortNumber)},
                         {"Connect", ControlNumber(scooter::ZentorControl::Connect)},
                         {"Disconnect", ControlNumber(scooter::ZentorControl::Disconnect)},
                         {"Ед. чтен.", ControlNumber(scooter::ZentorControl::SingleRead)},
                         {"Чтен. до изм.", ControlNumber(scooter::ZentorControl::ContinuousRead)},
                         {"protocol", ControlNumber(scooter::ZentorControl::Protocol)},
                         {"V/T trackbar", ControlNumber(scooter::ZentorControl::SpeedTimeTrackbar)},
                         {"Имитиров. ответ", ControlNumber(scooter::ZentorControl::Simulate)},
                         {"template", ControlNumber(scooter::ZentorControl::Template)},
                         {"В файл 60s", ControlNumber(scooter::ZentorControl::Capture)}};
  const Box ostrel[] = {{"Завершить", ControlNumber(scooter::OstrelControl::Quit)},
                        {"COM", ControlNumber(scooter::OstrelControl::PortNumber)},
                        {"raw hex line", ControlNumber(scooter::OstrelControl::RawResponse)},
                        {"Connect", ControlNumber(scooter::OstrelControl::Connect)},
                        {"Disconnect", ControlNumber(scooter::OstrelControl::Disconnect)},
                        {"Ед. чтен.", ControlNumber(scooter::OstrelControl::SingleRead)},
                        {"Авто. чтен.", ControlNumber(scooter::OstrelControl::ContinuousRead)},
                        {"protocol", ControlNumber(scooter::OstrelControl::Protocol)},
                        {"template", ControlNumber(scooter::OstrelControl::Template)},
                        {"имит. БК", ControlNumber(scooter::OstrelControl::Simulate)},
                        {"gear trackbar", ControlNumber(scooter::OstrelControl::GearTrackbar)},
                        {"EBS", ControlNumber(scooter::OstrelControl::Ebs)},
                        {"В файл 60s", ControlNumber(scooter::OstrelControl::Capture)}};
  for (const Box& b : zentor2) QTest::addRow("zentor2 %s", b.name) << Program::Zentor2 << b.id;
  for (const Box& b : ostrel) QTest::addRow("ostrel %s", b.name) << Program::Ostrel << b.id;
}

// Enter and Escape, wherever the focus is, leave the window open and a
// continuous read reading.
void WindowEndsTest::keysEndNoRun() {
  QFETCH(Program, program);
  QFETCH(int, box);
  PtyPair pty;
  QVERIFY(pty.Ok());
  Window w(program, pty);
  QVERIFY(w.active);
  w.Click(ControlNumber(Shared::Connect));
  w.Click(ControlNumber(Shared::ContinuousRead));
  Feeder feeder(pty, w.frame);
  const scooter::LinkState& link = w.logic->Link();
  QTRY_VERIFY_WITH_TIMEOUT(link.FramesReceived.load() > 0, kWait);

  QWidget* control = w.C(box);
  control->setFocus();
  QWidget* focus = w.dialog->focusWidget();
  QVERIFY(focus == control || control->isAncestorOf(focus));
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
    QTest::keyClick(control, key);
    const std::unique_ptr<char[]> name(QTest::toString(key));  // QTest hands the text over
    QVERIFY2(w.dialog->isVisible(), name.get());
  }
  QCOMPARE(w.dialog->result(), 0);
  const std::uint64_t before = link.FramesReceived.load();
  QTRY_VERIFY_WITH_TIMEOUT(link.FramesReceived.load() > before + 5, kWait);
  QVERIFY(link.IsRunning(scooter::Worker::ContinuousRead));
  QCOMPARE(w.PortStatus(), QStringLiteral("Соединение установ."));
}

void WindowEndsTest::idleLostDeviceShowsWithinASecond_data() {
  QTest::addColumn<Program>("program");
  QTest::newRow("zentor2") << Program::Zentor2;
  QTest::newRow("ostrel") << Program::Ostrel;
}

// Connected, nothing reading, the far end goes: the window says so as a
// read that found the device gone would, without waiting for a command, and
// waits for it to come back.
void WindowEndsTest::idleLostDeviceShowsWithinASecond() {
  QFETCH(Program, program);
  PtyPair pty;
  QVERIFY(pty.Ok());
  Window w(program, pty);
  QVERIFY(w.active);
  w.Click(ControlNumber(Shared::Connect));
  QCOMPARE(w.PortStatus(), QStringLiteral("Соединение установ."));
  for (scooter::Worker worker : scooter::kAllWorkers) QVERIFY(!w.logic->Link().IsRunning(worker));

  pty.CloseMaster();
  QTRY_COMPARE_WITH_TIMEOUT(w.PortStatus(),
                            QStringLiteral("Связь с %1 потеряна").arg(QString::fromStdString(pty.SlavePath())), 1000);
  // The window then waits for the device under the name it was opened by.
  QCOMPARE(w.logic->m_portReason, "устройство не отвечает (ошибка чтения): отключено или закрыто; ждём его снова: " +
                                      pty.SlavePath());
  QVERIFY(!w.logic->Port().IsOpen());
  for (int id : {ControlNumber(Shared::SingleRead), ControlNumber(Shared::ContinuousRead), w.captureId}) {
    QVERIFY(!w.C(id)->isEnabled());
  }
}

QTEST_MAIN(WindowEndsTest)
#include "window_ends_test.moc"
