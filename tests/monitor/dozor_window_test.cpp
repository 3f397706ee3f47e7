// Dozor's window under offscreen, listening to a line played on two
// pseudo-terminals: display requests on one, controller responses on the
// other. What the user sees: both tap lines name the protocol, direction and
// rate, the table holds frames of both directions, the latest-values panels
// show the fields, and "Записать в файл…" records Dozor's frame lines.
#include <QComboBox>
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
