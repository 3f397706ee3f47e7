// Dozor's window under offscreen, listening to a line played on two
// pseudo-terminals: display requests on one, controller responses on the
// other. What the user sees: both tap lines name the protocol, direction and
// rate, the table holds frames of both directions, the latest-values panels
// show the fields, and "Записать в файл…" records Dozor's frame lines; on
// a laptop's screen the window opens within it and shows every control.
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSplitter>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/frame_log.h"
#include "monitor/dozor_window.h"
#include "util/pty_pair.h"
#include "util/scratch_dir.h"
#include "widgets/log_window.h"
#include "wire_frames.h"

namespace scooter::testing {

namespace {

using namespace std::chrono_literals;
using monitor::DozorWindow;

// The value the panel of `table` shows for the field titled `title`; empty
// when it has no such row.
QString PanelValue(QTableWidget& table, const QString& title) {
  for (int row = 0; row < table.rowCount(); ++row) {
    if (table.item(row, 0) != nullptr && table.item(row, 0)->text() == title) return table.item(row, 1)->text();
  }
  return {};
}

bool TableHasBothDirections(DozorWindow& w) {
  bool request = false, response = false;
  const FrameTableModel& model = w.Log().Model();
  for (int row = 0; row < model.rowCount(); ++row) (IsRequest(model.At(row)) ? request : response) = true;
  return request && response;
}

// What keeps `control` from being used in `w` as it stands: hidden, not
// wholly inside the window, squashed below what it needs, or (a wrapped
// label) too low for its lines. Empty when it is fine.
QString Unusable(DozorWindow& w, QWidget* control, const QString& name) {
  if (control == nullptr) return name + QStringLiteral(": no such control");
  if (!control->isVisibleTo(&w)) return name + QStringLiteral(": hidden");
  const QRect at(control->mapTo(&w, QPoint(0, 0)), control->size());
  const auto text = [](const QRect& r) {
    return QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
  };
  if (!w.rect().contains(at))
    return QStringLiteral("%1 at %2 outside the window %3").arg(name, text(at), text(w.rect()));
  // A splitter lets its panes shrink below their hints; a page of rows
  // still has to show.
  const QSize needs = control->minimumSizeHint().boundedTo(QSize(QWIDGETSIZE_MAX, 60));
  if (at.width() < needs.width() || at.height() < needs.height())
    return QStringLiteral("%1 squashed to %2x%3 (needs %4x%5)")
        .arg(name)
        .arg(at.width())
        .arg(at.height())
        .arg(needs.width())
        .arg(needs.height());
  if (control->hasHeightForWidth() && at.height() < control->heightForWidth(at.width()))
    return QStringLiteral("%1 too low for its text (%2 < %3)")
        .arg(name)
        .arg(at.height())
        .arg(control->heightForWidth(at.width()));
  return {};
}

QPushButton* ButtonTitled(QWidget& w, const QString& text) {
  for (QPushButton* b : w.findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

QLabel* LabelSaying(QWidget& w, const QString& text) {
  for (QLabel* l : w.findChildren<QLabel*>())
    if (l->text() == text) return l;
  return nullptr;
}

}  // namespace

class DozorWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void ListensToBothWiresOfALine() {
    PtyPair display;     // the display's TX wire: requests
    PtyPair controller;  // the controller's TX wire: responses
    QVERIFY(display.Ok() && controller.Ok());
    ScratchDir dir;
    const std::filesystem::path recording = dir.Path() / "dozor.jsonl";
    LogWindowSettings hooks;
    hooks.chooseFile = [&](const QString&) { return QString::fromStdString(recording.string()); };

    DozorWindow w({QString::fromStdString(display.SlavePath()), QString::fromStdString(controller.SlavePath())}, hooks);
    w.show();
    QVERIFY(w.findChild<QPushButton*>(QStringLiteral("startButton"))->text() == QStringLiteral("Начать"));
    QVERIFY(w.Start());
    QCOMPARE(w.findChild<QPushButton*>(QStringLiteral("startButton"))->text(), QStringLiteral("Остановить"));
    QVERIFY(!w.findChild<QComboBox*>(QStringLiteral("tapPort1"))->isEnabled());
    QVERIFY(w.Log().StartRecording());

    // The display asks, the controller answers a few ms later, as on a
    // real line; each pair carries its number.
    Wire requests(Kind::HaltenRequest);
    Wire responses(Kind::HaltenResponse);
    unsigned sent = 0;
    const auto heard = [&] {
      return w.TapLine(0).contains(QStringLiteral("Halten RS, дисплей → контроллер, 1200 бод")) &&
             w.TapLine(1).contains(QStringLiteral("Halten RS, контроллер → дисплей, 1200 бод")) &&
             TableHasBothDirections(w);
    };
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!heard() && std::chrono::steady_clock::now() < until) {
      ++sent;
      display.Send(requests.Next(sent % 200));
      QTest::qWait(5);
      controller.Send(responses.Next(sent % 200));
      QTest::qWait(25);
    }
    QVERIFY2(heard(), qPrintable(w.TapLine(0) + QLatin1Char('\n') + w.TapLine(1)));
    // The last pair sent shows in the panels once the window took it.
    const QString last = QString::number(sent % 200);
    QTRY_COMPARE_WITH_TIMEOUT(PanelValue(w.Latest(Direction::Response), QStringLiteral("Мощность")), last, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(PanelValue(w.Latest(Direction::Request), QStringLiteral("Ограничение мощности")), last,
                              5000);
    QVERIFY(w.TapLine(0).contains(QString::fromStdString(display.SlavePath())));
    QVERIFY(w.TapLine(1).contains(QStringLiteral("ошибок КС: 0")));

    w.Log().StopRecording();
    w.close();
    QVERIFY(!w.Running());
    QCOMPARE(w.findChild<QPushButton*>(QStringLiteral("startButton"))->text(), QStringLiteral("Начать"));

    // The recording holds Dozor's frame lines: taps, directions, and
    // responses paired with the request just before them on the other tap.
    std::ifstream in(recording);
    std::string text;
    int requestsSeen = 0, paired = 0;
    while (std::getline(in, text)) {
      const nlohmann::json line = nlohmann::json::parse(text);
      QCOMPARE(QString::fromStdString(line.at("event").get<std::string>()), QStringLiteral("frame"));
      if (line.at("dir") == "request") {
        QCOMPARE(line.at("tap").get<int>(), 1);
        ++requestsSeen;
      } else {
        QCOMPARE(line.at("tap").get<int>(), 2);
        if (!line.at("reply_to").is_null()) {
          ++paired;
          QVERIFY(line.at("gap_ms").get<int>() >= 0);
        }
      }
    }
    QVERIFY(requestsSeen > 0);
    QVERIFY(paired > 0);
  }

  // A tap's adapter, heard through a stable link name, is unplugged and
  // plugged in again: the window says it waits, then that the link is back,
  // and the table and the recording go on with the gap marked.
  void WaitsForALostTapAndListensAgain() {
    ScratchDir dir;
    const std::filesystem::path link = dir.Path() / "usb-Bench_Adapter_0003-if00-port0";
    const std::filesystem::path recording = dir.Path() / "gap.jsonl";
    auto controller = std::make_unique<PtyPair>();
    QVERIFY(controller->Ok());
    PointLink(link, controller->SlavePath());
    LogWindowSettings hooks;
    hooks.chooseFile = [&](const QString&) { return QString::fromStdString(recording.string()); };
    DozorWindow w({QString::fromStdString(link.string())}, hooks);
    w.show();
    QVERIFY(w.Start());
    QVERIFY(w.Log().StartRecording());
    Wire responses(Kind::HaltenResponse);
    unsigned sent = 0;
    // Feeds the wire until `done` holds or 20 s have passed.
    const auto feedUntil = [&](const std::function<bool()>& done) {
      const auto until = std::chrono::steady_clock::now() + 20s;
      while (!done() && std::chrono::steady_clock::now() < until) {
        if (controller) controller->Send(responses.Next(++sent % 200));
        QTest::qWait(30);
      }
      return done();
    };
    QVERIFY2(feedUntil([&] { return w.Log().Model().rowCount() >= 5; }), qPrintable(w.TapLine(0)));

    controller.reset();
    std::filesystem::remove(link);
    const QString waiting = QStringLiteral("ждём его снова: ") + QString::fromStdString(link.string());
    QTRY_VERIFY2_WITH_TIMEOUT(w.TapLine(0).contains(waiting), qPrintable(w.TapLine(0)), 5000);
    QVERIFY2(w.StatusText().contains(QStringLiteral("потеряна")), qPrintable(w.StatusText()));
    const int before = w.Log().Model().rowCount();

    controller = std::make_unique<PtyPair>();
    QVERIFY(controller->Ok());
    PointLink(link, controller->SlavePath());
    QVERIFY2(feedUntil([&] { return w.Log().Model().rowCount() >= before + 5; }),
             qPrintable(w.StatusText() + QLatin1Char('\n') + w.TapLine(0)));
    QVERIFY2(w.StatusText().contains(QStringLiteral("Связь восстановлена")), qPrintable(w.StatusText()));
    QVERIFY2(w.Log().CountsText().contains(QStringLiteral("перерыв в связи")), qPrintable(w.Log().CountsText()));
    QVERIFY(w.TapLine(0).contains(QStringLiteral("Halten RS, контроллер → дисплей, 1200 бод")));
    w.Log().StopRecording();
    w.close();
    QVERIFY(!w.Running());

    // The recording: frames, the gap's two lines, frames again.
    std::ifstream in(recording);
    std::vector<std::string> events;
    for (std::string text; std::getline(in, text);) {
      const nlohmann::json line = nlohmann::json::parse(text);
      const std::string event = line.at("event").get<std::string>();
      if (event == "reconnected") QVERIFY(line.at("gap_ms").get<int>() > 0);
      if (events.empty() || events.back() != event) events.push_back(event);
    }
    QCOMPARE(events, (std::vector<std::string>{"frame", "device_lost", "reconnected", "frame"}));
  }

  // The screen's free area: a laptop's with and without a taskbar, the
  // smallest common one, a desktop's.
  void FitsTheScreen_data() {
    QTest::addColumn<QSize>("available");
    QTest::newRow("1366x768, taskbar of 40") << QSize(1366, 728);
    QTest::newRow("1366x768, no taskbar") << QSize(1366, 768);
    QTest::newRow("1280x720, taskbar of 40") << QSize(1280, 680);
    QTest::newRow("1280x720, taskbar of 48 at the side") << QSize(1232, 720);
    QTest::newRow("1920x1080, taskbar of 40") << QSize(1920, 1040);
  }

  // Listening to both wires under long port names (long tap lines): at the
  // size it opens at, every control lies wholly inside the window and has
  // the room it needs, the tap lines' frame counts included.
  void FitsTheScreen() {
    QFETCH(QSize, available);
    ScratchDir dir;
    PtyPair display;
    PtyPair controller;
    QVERIFY(display.Ok() && controller.Ok());
    const std::filesystem::path requests = dir.Path() / "usb-FTDI_FT232R_USB_UART_A10K4ABC-if00-port0";
    // As long as a CP2102N's name under /dev/serial/by-id, with its serial.
    const std::filesystem::path responses =
        dir.Path() /
        "usb-Silicon_Labs_CP2102N_USB_to_UART_Bridge_Controller_5c2a9e1f8d3bea11b2c4f0a0a1b2c3d4-if00-port0";
    PointLink(requests, display.SlavePath());
    PointLink(responses, controller.SlavePath());
    DozorWindow w({QString::fromStdString(requests.string()), QString::fromStdString(responses.string())});
    const QSize size = w.InitialSize(available);
    QVERIFY2(size.width() <= available.width() && size.height() <= available.height(),
             qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())));
    if (available.width() >= 1400 && available.height() >= 1000) QCOMPARE(size, QSize(1280, 860));
    w.resize(size);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.size(), size);
    QVERIFY(w.Start());
    Wire requestWire(Kind::HaltenRequest);
    Wire responseWire(Kind::HaltenResponse);
    unsigned sent = 0;
    const auto heard = [&] {
      return w.TapLine(0).contains(QStringLiteral("кадров: ")) && w.TapLine(1).contains(QStringLiteral("1200 бод")) &&
             TableHasBothDirections(w);
    };
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!heard() && std::chrono::steady_clock::now() < until) {
      display.Send(requestWire.Next(++sent % 200));
      QTest::qWait(5);
      controller.Send(responseWire.Next(sent % 200));
      QTest::qWait(25);
    }
    QVERIFY2(heard(), qPrintable(w.TapLine(0) + QLatin1Char('\n') + w.TapLine(1)));
    w.Drain();
    QTest::qWait(0);  // the layout takes the new texts
    // The long lines did not widen the window past the screen.
    QCOMPARE(w.size(), size);

    LogWindow& log = w.Log();
    const std::vector<std::pair<QWidget*, QString>> controls = {
        {w.findChild<QComboBox*>(QStringLiteral("tapPort1")), QStringLiteral("tap 1's port")},
        {w.findChild<QComboBox*>(QStringLiteral("tapPort2")), QStringLiteral("tap 2's port")},
        {w.findChild<QLabel*>(QStringLiteral("tapLine1")), QStringLiteral("tap 1's line")},
        {w.findChild<QLabel*>(QStringLiteral("tapLine2")), QStringLiteral("tap 2's line")},
        {w.findChild<QPushButton*>(QStringLiteral("startButton")), QStringLiteral("Остановить")},
        {ButtonTitled(w, QStringLiteral("Завершить")), QStringLiteral("Завершить")},
        {&w.Latest(Direction::Request), QStringLiteral("the requests' panel")},
        {&w.Latest(Direction::Response), QStringLiteral("the responses' panel")},
        {&log.Table(), QStringLiteral("the log's table")},
        {LabelSaying(log, log.CountsText()), QStringLiteral("the frame count")},
        {log.findChild<QPushButton*>(QStringLiteral("pauseButton")), QStringLiteral("Пауза")},
        {ButtonTitled(log, QStringLiteral("Очистить")), QStringLiteral("Очистить")},
        {ButtonTitled(log, QStringLiteral("Записать в файл…")), QStringLiteral("Записать в файл…")},
    };
    for (const auto& [control, name] : controls) {
      const QString why = Unusable(w, control, name);
      QVERIFY2(why.isEmpty(), qPrintable(why));
    }
    QVERIFY(log.CountsText().startsWith(QStringLiteral("Кадров: ")));
    w.close();
  }

  // Opened without a size given, the window takes the size for its screen.
  void OpensWithinItsScreen() {
    DozorWindow w({});
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QRect available = w.screen()->availableGeometry();
    QCOMPARE(w.size(), w.InitialSize(available.size()));
    QVERIFY2(available.contains(w.frameGeometry()), qPrintable(QStringLiteral("%1x%2 on %3x%4")
                                                                   .arg(w.frameGeometry().width())
                                                                   .arg(w.frameGeometry().height())
                                                                   .arg(available.width())
                                                                   .arg(available.height())));
  }

  void RefusesAPortThatCannotBeOpened() {
    DozorWindow w({QStringLiteral("/nonexistent/tty")});
    QVERIFY(!w.Start());
    QVERIFY(!w.Running());
    QVERIFY(w.StatusText().contains(QStringLiteral("Нет доступа к /nonexistent/tty")));
  }
};

}  // namespace scooter::testing

QTEST_MAIN(scooter::testing::DozorWindowTest)
#include "dozor_window_test.moc"
