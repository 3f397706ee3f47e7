// The log window's "График" tab under offscreen: fields of both directions
// chosen as a user ticks them, the series thinned to a bound with their
// extremes kept, a bad frame marked and never a value, following the newest
// and zoom, and the CSV and PNG it saves.
#include <QChart>
#include <QComboBox>
#include <QFileInfo>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QListWidget>
#include <QPushButton>
#include <QScatterSeries>
#include <QTabWidget>
#include <QTest>
#include <QValueAxis>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "link/frame_log_text.h"
#include "protocol/frames.h"
#include "util/scratch_dir.h"
#include "widgets/log_window.h"
#include "widgets/plot_view.h"
#include "util/builtin_protocols.h"

namespace scooter::testing {

namespace {

// A Halten RS response as Zentor2 sends it (masked on the line), with V/T
// and P; `spoil` breaks its checksum.
Frame Response(int vt, int power, bool spoil = false) {
  Frame plain{};
  plain[0] = 0x36;
  SetField(plain, HaltenRs(), Direction::Response, Field::SpeedTime, vt);
  SetField(plain, HaltenRs(), Direction::Response, Field::Power, power);
  Frame wire{};
  FinalizeFrame(LinkRole::Controller, kHaltenRsKind, plain, wire, 0);
  if (spoil) wire[6] ^= 0x01;
  return wire;
}

// A Halten RS request as Zentor2 reads it, with the power limit and EBS level.
Frame Request(int powerLimit, int ebsLevel = 0) {
  Frame plain{};
  plain[0] = 0x01;
  plain[1] = 0x03;
  SetField(plain, HaltenRs(), Direction::Request, Field::PowerLimit, powerLimit);
  SetField(plain, HaltenRs(), Direction::Request, Field::EbsLevel, ebsLevel);
  Frame wire{};
  FinalizeFrame(LinkRole::Display, kHaltenRsKind, plain, wire, 1);
  return wire;
}

void Record(LogWindow& w, FrameDirection direction, const Frame& f) {
  w.Log().Record(direction, LinkRole::Controller, kHaltenRsKind, f.data(), kHaltenFrameLength);
}

QListWidgetItem* Item(QWidget& w, const QString& text) {
  auto* chooser = w.findChild<QListWidget*>(QStringLiteral("plotFields"));
  if (chooser == nullptr) return nullptr;
  const QList<QListWidgetItem*> found = chooser->findItems(text, Qt::MatchExactly);
  return found.size() == 1 ? found.front() : nullptr;
}

std::vector<QPointF> PointsOf(const QXYSeries& s) {
  const QList<QPointF> p = s.points();
  return {p.begin(), p.end()};
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

class PlotViewTest : public QObject {
  Q_OBJECT

 private:
  static LogWindowSettings Settings() {
    LogWindowSettings s;
    s.programName = QStringLiteral("zentor2");
    s.drainEvery = std::chrono::hours(1);  // each test drains when it means to
    return s;
  }

 private slots:
  // Both directions in the log, V/T and P of the responses chosen: each
  // field on its own axis, a spike kept, the bad frame a mark only.
  void plotsTheFieldsTickedFromBothDirections() {
    LogWindow w(Settings());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto* tabs = w.findChild<QTabWidget*>();
    QVERIFY(tabs != nullptr);
    QCOMPARE(tabs->tabText(1), QStringLiteral("График"));
    QVERIFY(w.ShowPlot());
    QCOMPARE(tabs->currentWidget(), static_cast<QWidget*>(w.Plot()));

    for (int i = 0; i < 3000; ++i) {
      Record(w, FrameDirection::Rx, Request(40));
      Record(w, FrameDirection::Tx, Response(i == 1234 ? 1000 : 100 + i % 50, i == 2345 ? 0 : 50));
      if (i == 2000) Record(w, FrameDirection::Tx, Response(60000 / 7, 99, /*spoil=*/true));
      if (i % 1000 == 999) w.Drain();  // as the timer would, within the log's rings
    }
    w.Drain();
    QCOMPARE(w.Model().rowCount(), 6001);

    // Both directions' fields are offered, under the direction's name.
    QVERIFY(Item(*w.Plot(), QStringLiteral("power_limit (от устройства)")) != nullptr);
    QListWidgetItem* vt = Item(*w.Plot(), QStringLiteral("speed_time (к устройству)"));
    QListWidgetItem* power = Item(*w.Plot(), QStringLiteral("power (к устройству)"));
    QVERIFY(vt != nullptr && power != nullptr);
    vt->setCheckState(Qt::Checked);
    power->setCheckState(Qt::Checked);

    PlotView& plot = *w.Plot();
    plot.SetRange(PlotView::Range::Whole);
    QCOMPARE(plot.Chart().series().size(), 3);  // two fields and the bad marks
    QCOMPARE(plot.SeriesAt(0).name(), QStringLiteral("speed_time (к устройству)"));
    QCOMPARE(plot.SeriesAt(0).attachedAxes().size(), 2);
    QVERIFY(plot.SeriesAt(0).attachedAxes()[1] != plot.SeriesAt(1).attachedAxes()[1]);

    for (std::size_t s = 0; s < 2; ++s) {
      const std::vector<QPointF> points = PointsOf(plot.SeriesAt(s));
      QVERIFY(!points.empty());
      QVERIFY2(points.size() <= 2 * PlotView::kBuckets + 2, qPrintable(QString::number(points.size())));
      // The bad frame's values (8571 and 99) are no point of either line.
      for (const QPointF& p : points) QVERIFY(p.y() != 60000 / 7 && p.y() != 99);
    }
    const auto hasValue = [](const std::vector<QPointF>& points, double v) {
      return std::any_of(points.begin(), points.end(), [v](const QPointF& p) { return p.y() == v; });
    };
    QVERIFY(hasValue(PointsOf(plot.SeriesAt(0)), 1000));
    QVERIFY(hasValue(PointsOf(plot.SeriesAt(0)), 100));
    QVERIFY(hasValue(PointsOf(plot.SeriesAt(1)), 0));
    QCOMPARE(plot.BadMarks().count(), 1);

    // Unticking a field takes its line and axis away.
    vt->setCheckState(Qt::Unchecked);
    QCOMPARE(plot.Chart().series().size(), 2);
    QCOMPARE(plot.SeriesAt(0).name(), QStringLiteral("power (к устройству)"));
  }

  // Fields that hold one value each stand at their values against each
  // other, not all in the middle of their axes; a field that changes keeps
  // an axis fitted to its own span.
  void constantFieldsStandAtTheirValues() {
    LogWindow w(Settings());
    w.resize(1000, 600);
    w.show();
    QVERIFY(w.ShowPlot());
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    for (int i = 0; i < 200; ++i) {
      Record(w, FrameDirection::Rx, Request(40, 2));
      Record(w, FrameDirection::Tx, Response(100 + i % 50, 0));
    }
    w.Drain();
    PlotView& plot = *w.Plot();
    plot.SetRange(PlotView::Range::Whole);
    QVERIFY(plot.Choose({{FrameDirection::Rx, Field::PowerLimit},
                         {FrameDirection::Rx, Field::EbsLevel},
                         {FrameDirection::Tx, Field::Power},
                         {FrameDirection::Tx, Field::SpeedTime}}));
    const qint64 t = w.Model().Rows().back().timeMs;
    // The height a series draws `value` at, in the chart's pixels (down is more).
    const auto height = [&](std::size_t s, double value) {
      return plot.Chart().mapToPosition(QPointF(static_cast<qreal>(t), value), &plot.SeriesAt(s)).y();
    };
    const auto axis = [&](std::size_t s) { return qobject_cast<QValueAxis*>(plot.SeriesAt(s).attachedAxes()[1]); };
    const double values[] = {40, 2, 0};
    for (std::size_t s = 0; s < 3; ++s) {
      QVERIFY(axis(s) != nullptr);
      QVERIFY2(axis(s)->min() < values[s] && values[s] < axis(s)->max(),
               qPrintable(QStringLiteral("%1 on %2..%3").arg(values[s]).arg(axis(s)->min()).arg(axis(s)->max())));
    }
    QVERIFY2(height(0, 40) < height(1, 2) && height(1, 2) < height(2, 0),
             qPrintable(
                 QStringLiteral("40 at %1, 2 at %2, 0 at %3").arg(height(0, 40)).arg(height(1, 2)).arg(height(2, 0))));
    // Apart by more than a line's width: 2 of 40 is a twentieth of the scale.
    QVERIFY(height(1, 2) - height(0, 40) > 20 && height(2, 0) - height(1, 2) > 3);
    QVERIFY2(axis(3)->min() >= 50 && axis(3)->max() <= 200,
             qPrintable(QStringLiteral("%1..%2").arg(axis(3)->min()).arg(axis(3)->max())));
  }

  // A listener hears both ends, each a device: a field is named with the
  // end that sends its frames, the display or the controller.
  void namesAListenersFieldsByTheEndThatSendsThem() {
    std::vector<FrameLogEntry> heard;
    const Frame request = Request(40);
    const Frame response = Response(300, 41);
    heard.push_back(MakeFrameLogEntry(1'800'000'000'000, FrameDirection::Rx, LinkRole::Controller, kHaltenRsKind,
                                      request.data(), kHaltenFrameLength));
    heard.back().tap = 1;
    heard.push_back(MakeFrameLogEntry(1'800'000'000'020, FrameDirection::Rx, LinkRole::Display, kHaltenRsKind,
                                      response.data(), kHaltenFrameLength));
    heard.back().tap = 2;
    FrameRecordStore rows;
    for (const FrameLogEntry& e : heard) rows.push_back(e);
    PlotView plot(rows, {});
    plot.Added(heard, rows.TimeMs(0));
    QListWidgetItem* powerLimit = Item(plot, QStringLiteral("power_limit (от дисплея)"));
    QListWidgetItem* power = Item(plot, QStringLiteral("power (от контроллера)"));
    QVERIFY(powerLimit != nullptr && power != nullptr);
    QVERIFY(Item(plot, QStringLiteral("power (от устройства)")) == nullptr);
    powerLimit->setCheckState(Qt::Checked);
    power->setCheckState(Qt::Checked);
    QCOMPARE(plot.SeriesAt(0).name(), QStringLiteral("power_limit (от дисплея)"));
    QCOMPARE(PointsOf(plot.SeriesAt(0)), (std::vector<QPointF>{{1'800'000'000'000.0, 40}}));
    QCOMPARE(plot.SeriesAt(1).name(), QStringLiteral("power (от контроллера)"));
    QCOMPARE(PointsOf(plot.SeriesAt(1)), (std::vector<QPointF>{{1'800'000'000'020.0, 41}}));
  }

  // 100,000 frames over 100 s: a few thousand points at most whatever the
  // range, and the time axis follows the newest until the user zooms.
  void aLongLogStaysWithinTheBound() {
    FrameRecordStore rows;
    std::vector<FrameLogEntry> batch;
    for (int i = 0; i < 100000; ++i) {
      const Frame f = Response(i == 77777 ? 5000 : i % 100, 50);
      batch.push_back(MakeFrameLogEntry(1'800'000'000'000 + i, FrameDirection::Tx, LinkRole::Controller,
                                        kHaltenRsKind, f.data(), kHaltenFrameLength));
    }
    for (const FrameLogEntry& e : batch) rows.push_back(e);
    PlotView plot(rows, {});
    plot.resize(900, 500);
    plot.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plot));
    plot.Added(batch, rows.front().timeMs);
    QVERIFY(plot.Choose({{FrameDirection::Tx, Field::SpeedTime}}));
    for (PlotView::Range range : {PlotView::Range::Whole, PlotView::Range::Last1min, PlotView::Range::Last10s}) {
      plot.SetRange(range);
      const std::vector<QPointF> points = PointsOf(plot.SeriesAt(0));
      QVERIFY2(points.size() <= 2 * PlotView::kBuckets + 2 && points.size() > 100,
               qPrintable(QString::number(points.size())));
      QCOMPARE(plot.TimeAxis().max().toMSecsSinceEpoch(), rows.back().timeMs);
      QCOMPARE(points.back().x(), static_cast<qreal>(rows.back().timeMs));
    }
    plot.SetRange(PlotView::Range::Whole);
    const std::vector<QPointF> whole = PointsOf(plot.SeriesAt(0));
    QVERIFY(std::any_of(whole.begin(), whole.end(), [](const QPointF& p) { return p.y() == 5000; }));

    // A zoom (the rubber band sets the axis) stops the following; newer
    // frames leave the axis where the user put it, "К новым" follows again.
    plot.TimeAxis().setRange(QDateTime::fromMSecsSinceEpoch(rows[1000].timeMs),
                             QDateTime::fromMSecsSinceEpoch(rows[1099].timeMs));
    QVERIFY(!plot.Following());
    QCOMPARE(PointsOf(plot.SeriesAt(0)).size(), std::size_t{100});  // below the bound: every point
    const Frame f = Response(1, 50);
    const std::vector<FrameLogEntry> newer = {MakeFrameLogEntry(rows.back().timeMs + 500, FrameDirection::Tx,
                                                                LinkRole::Controller, kHaltenRsKind, f.data(),
                                                                kHaltenFrameLength)};
    rows.push_back(newer.front());
    plot.Added(newer, rows.front().timeMs);
    plot.Redraw();
    QCOMPARE(plot.TimeAxis().max().toMSecsSinceEpoch(), rows[1099].timeMs);
    QPushButton* follow = nullptr;
    for (QPushButton* b : plot.findChildren<QPushButton*>())
      if (b->text() == QStringLiteral("К новым")) follow = b;
    QVERIFY(follow != nullptr && follow->isEnabled());
    follow->click();
    QVERIFY(plot.Following());
    QCOMPARE(plot.TimeAxis().max().toMSecsSinceEpoch(), rows.back().timeMs);
  }

  // CSV: the header names the fields as the frame lines do, one row per
  // frame of the chosen fields' direction; an existing file is replaced
  // only when the user says so. The picture is a PNG.
  void savesCsvAndPicture() {
    ScratchDir dir;
    const std::filesystem::path csv = dir.Path() / "plot.csv";
    std::ofstream(csv, std::ios::binary) << "kept\n";
    std::filesystem::path chosen = csv;
    int asked = 0;
    bool answer = false;
    LogWindowSettings s = Settings();
    s.chooseFile = [&](const QString& suggested) {
      [&] { QVERIFY(QFileInfo(suggested).fileName().startsWith(QStringLiteral("zentor2-plot-"))); }();
      return QString::fromStdString(chosen.string());
    };
    s.confirmReplace = [&](const QString&) {
      ++asked;
      return answer;
    };
    LogWindow w(s);
    w.show();
    w.ShowPlot();
    Record(w, FrameDirection::Rx, Request(40));
    Record(w, FrameDirection::Tx, Response(300, 41));
    Record(w, FrameDirection::Tx, Response(5, 5, /*spoil=*/true));
    Record(w, FrameDirection::Tx, Response(310, 42));
    w.Drain();
    PlotView& plot = *w.Plot();
    QVERIFY(plot.Choose({{FrameDirection::Tx, Field::SpeedTime}, {FrameDirection::Tx, Field::Power}}));

    QVERIFY(!plot.SaveCsv());
    QCOMPARE(asked, 1);
    QCOMPARE(ReadText(csv), std::string("kept\n"));
    answer = true;
    QVERIFY(plot.SaveCsv());
    QCOMPARE(asked, 2);
    // The log merges the directions by time: the request may sort anywhere.
    const std::string written = ReadText(csv);
    std::vector<std::int64_t> tx;  // the sent frames' times
    for (const FrameLogEntry& e : w.Model().Rows())
      if (e.direction == FrameDirection::Tx) tx.push_back(e.timeMs);
    QCOMPARE(tx.size(), std::size_t{3});
    QCOMPARE(written, "time,dir,speed_time,power\r\n" + IsoTime(tx[0]) + ",tx,300,41\r\n" + IsoTime(tx[1]) +
                          ",tx,,\r\n" + IsoTime(tx[2]) + ",tx,310,42\r\n");
    QVERIFY(plot.StatusText().startsWith(QStringLiteral("Сохранено в ")));

    chosen = dir.Path() / "plot.png";
    QVERIFY(plot.SavePicture());
    QCOMPARE(asked, 2);  // a new file asks nothing
    QVERIFY(ReadText(chosen).starts_with("\x89PNG\r\n\x1A\n"));
  }
};

}  // namespace scooter::testing

QTEST_MAIN(scooter::testing::PlotViewTest)
#include "plot_view_test.moc"
