// The log window under offscreen: the frames it shows, following the newest,
// its bound, Pause, and the recording into a JSON Lines file.
#include <QClipboard>
#include <QColor>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/protocol_file.h"
#include "simulator/frame_events.h"
#include "util/scratch_dir.h"
#include "util/wide_protocol.h"
#include "widgets/log_window.h"

namespace scooter::testing {

namespace {

using Bytes = std::vector<std::uint8_t>;

// A QS-S4 response as the display reads it, byte 2 counting.
Bytes Response(std::uint8_t n) {
  // The second byte, 0x0E, is the frame's length of 14. 0x32 gives the power of 50 and 0x17 0x70
  // the speed_period of 6000 that the tests look for.
  Bytes f = {0x02, 0x0E, n, 0x00, 0x00, 0x00, 0x00, 0x32, 0x17, 0x70, 0x00, 0x00, 0x0C, 0x00};
  std::uint8_t x = 0;
  // The last byte is the XOR of the 13 before it: 0x55 for n = 0, 0x54 for n = 1. Since n changes
  // the checksum too, frames with different n differ in two bytes.
  for (std::size_t i = 0; i + 1 < f.size(); ++i) x ^= f[i];
  f.back() = x;
  return f;
}

void Feed(LogWindow& w, int from, int count) {
  for (int i = from; i < from + count; ++i) {
    const Bytes f = Response(static_cast<std::uint8_t>(i));
    w.Log().Record(FrameDirection::Rx, LinkRole::Display, kQsS4Kind, f.data(), f.size());
  }
}

// Asks the model and not the view, so it works on a window that was never shown.
QString Cell(LogWindow& w, int row, int column) {
  return w.Model().data(w.Model().index(row, column), Qt::DisplayRole).toString();
}

// Upper-case pairs with single spaces, as the table shows them: 0x02, 0x0E becomes "02 0E".
QString HexOf(const Bytes& b) {
  QStringList parts;
  for (std::uint8_t x : b) parts << QStringLiteral("%1").arg(x, 2, 16, QLatin1Char('0')).toUpper();
  return parts.join(QLatin1Char(' '));
}

// getline drops the line ends and also returns a last line that has none, so a test that cares
// about a cut-off tail must look at the raw file.
std::vector<std::string> Lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

class LogWindowTest : public QObject {
  Q_OBJECT

 private:
  // The timer is left slow: each test drains when it means to.
  static LogWindowSettings Settings(std::size_t keep = 100000) {
    LogWindowSettings s;
    s.programName = QStringLiteral("ostrel");
    s.formatLine = FrameEventLine;
    s.keep = keep;
    s.drainEvery = std::chrono::hours(1);
    return s;
  }

 private slots:
  void showsEveryFrameInOrder() {
    LogWindow w(Settings());
    Feed(w, 0, 3);
    const Bytes bad = [] {
      Bytes f = Response(3);
      f[7] ^= 1;
      return f;
    }();
    w.Log().Record(FrameDirection::Rx, LinkRole::Display, kQsS4Kind, bad.data(), bad.size());
    w.Drain();
    QCOMPARE(w.Model().rowCount(), 4);
    for (int i = 0; i < 3; ++i) {
      QCOMPARE(Cell(w, i, FrameTableModel::Hex), HexOf(Response(static_cast<std::uint8_t>(i))));
      QCOMPARE(Cell(w, i, FrameTableModel::Checksum), QStringLiteral("✓"));
    }
    QCOMPARE(Cell(w, 3, FrameTableModel::Checksum), QStringLiteral("✗"));
    const auto colour = [&w](int row) {
      return w.Model().data(w.Model().index(row, FrameTableModel::Hex), Qt::ForegroundRole).value<QColor>();
    };
    QCOMPARE(colour(3), QColor(Qt::red));
    QVERIFY(!colour(0).isValid());
    QCOMPARE(Cell(w, 0, FrameTableModel::Direction), QStringLiteral("от устройства"));
    QVERIFY(Cell(w, 0, FrameTableModel::Summary).contains(QStringLiteral("speed_period=6000")));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"))
                .match(Cell(w, 0, FrameTableModel::Time))
                .hasMatch());
  }

  // At the window's own size the longest frame (a 20-byte QS-S4 request)
  // shows whole, on one line, from its first byte.
  void theLongestFrameShowsWhole() {
    LogWindow w(Settings());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    Bytes request(20, 0x5A);
    request[0] = 0x01;
    request[1] = 0x14;
    w.Log().Record(FrameDirection::Rx, LinkRole::Controller, kQsS4Kind, request.data(), request.size());
    w.Drain();
    const QString text = Cell(w, 0, FrameTableModel::Hex);
    QCOMPARE(text, HexOf(request));
    const QFontMetrics metrics(w.Table().font());
    const QRect cell = w.Table().visualRect(w.Model().index(0, FrameTableModel::Hex));
    QVERIFY2(cell.width() > metrics.horizontalAdvance(text), qPrintable(QString::number(cell.width())));
    QVERIFY(cell.height() < 2 * metrics.height());
    QVERIFY(w.Table().viewport()->rect().contains(cell));
  }

  // The selected frame below the table: its time, its bytes whole, its
  // fields; Ctrl+C in the table copies its bytes.
  // A field in tenths and one past an int, from a protocol file: the row
  // and the pane show them as the frame lines write them, not held to an int.
  void fieldsShowAsTheFrameLinesWriteThem() {
    ProtocolFileResult r = ParseProtocolText(kWideProtocol, "wide.toml");
    QVERIFY(r.protocol);
    const ProtocolRegistration registered = RegisterProtocol(r.protocol->Description());
    QVERIFY(registered);
    const Bytes request = {0xA5, 0xEE, 0x6B, 0x28, 0x00, 0x7D, 0x00, 0x00, 0x75};
    LogWindow w(Settings());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.Log().Record(FrameDirection::Rx, LinkRole::Controller, registered.Kind(), request.data(), request.size());
    w.Drain();
    QCOMPARE(Cell(w, 0, FrameTableModel::Summary), QStringLiteral("odometer=4000000000, voltage=12.5"));
    w.Table().selectRow(0);
    const QString shown = w.findChild<QPlainTextEdit*>()->toPlainText();
    QVERIFY2(shown.contains(QStringLiteral("odometer = 4000000000\nvoltage = 12.5\n")), qPrintable(shown));
  }

  // The selected frame below the table: its time, its bytes whole, its
  // fields; Ctrl+C in the table copies its bytes.
  void theSelectedFrameInFull() {
    LogWindow w(Settings());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    Feed(w, 0, 3);
    w.Drain();
    w.Table().setFocus();
    w.Table().selectRow(1);
    const QString shown = w.findChild<QPlainTextEdit*>()->toPlainText();
    const QString hex = HexOf(Response(1));
    QVERIFY2(shown.contains(QStringLiteral("байты: ") + hex), qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("speed_period = 6000")), qPrintable(shown));
    QVERIFY(
        QRegularExpression(QStringLiteral("время: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d"))
            .match(shown)
            .hasMatch());
    // Cleared so that text left from before cannot pass for the copied bytes.
    QGuiApplication::clipboard()->clear();
    QTest::keySequence(&w.Table(), QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), hex);
  }

  // The flags of a response are fields like any other, in the table and
  // below it: here a QS-S4 response with error E07 and the brake.
  void theFlagsOfAResponseAreShown() {
    LogWindow w(Settings());
    Bytes f = Response(0);
    f[3] = 0x40;
    f[4] = 0x20;
    f.back() ^= 0x60;
    w.Log().Record(FrameDirection::Rx, LinkRole::Display, kQsS4Kind, f.data(), f.size());
    w.Drain();
    QVERIFY(Cell(w, 0, FrameTableModel::Summary).contains(QStringLiteral("brake=1, cruise_confirm=0, e06=0, e07=1")));
    w.Table().selectRow(0);
    const QString shown = w.findChild<QPlainTextEdit*>()->toPlainText();
    QVERIFY2(shown.contains(QStringLiteral("speed_period = 6000\npower = 50\nbrake = 1\ncruise_confirm = 0\n"
                                           "e06 = 0\ne07 = 1\ne08 = 0\ne09 = 0\ne11 = 0\n")),
             qPrintable(shown));
  }

  void followsTheNewestUnlessScrolledUp() {
    LogWindow w(Settings());
    // Never below the window's minimum (taller with the plot's tab): a
    // window the platform grows afterwards leaves the table's scroll range
    // stale until its layout runs.
    w.resize(QSize(600, 300).expandedTo(w.minimumSizeHint()));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QScrollBar* bar = w.Table().verticalScrollBar();
    Feed(w, 0, 200);
    w.Drain();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    bar->setValue(0);  // the user scrolls up to read
    Feed(w, 200, 50);
    w.Drain();
    QCOMPARE(bar->value(), 0);
    QCoreApplication::processEvents();  // the table lays its new rows out, as it has before a user scrolls
    bar->setValue(bar->maximum());
    Feed(w, 250, 50);
    w.Drain();
    QCOMPARE(w.Model().rowCount(), 300);
    QCOMPARE(bar->value(), bar->maximum());
  }

  void keepsItsBoundAndCountsWhatItDropped() {
    LogWindow w(Settings(10));
    Feed(w, 0, 7);
    w.Drain();
    // The second batch alone is larger than the bound. Of 7 + 18 = 25 frames the last 10 stay,
    // numbers 15 to 24, and 15 are counted as dropped.
    Feed(w, 7, 18);
    w.Drain();
    QCOMPARE(w.Model().rowCount(), 10);
    QCOMPARE(w.Model().DroppedOlder(), std::uint64_t{15});
    QCOMPARE(Cell(w, 0, FrameTableModel::Hex), HexOf(Response(15)));
    QCOMPARE(Cell(w, 9, FrameTableModel::Hex), HexOf(Response(24)));
  }

  void pauseHoldsFramesUntilResumed() {
    LogWindow w(Settings());
    auto* pause = w.findChild<QPushButton*>(QStringLiteral("pauseButton"));
    QVERIFY(pause != nullptr);
    pause->setChecked(true);
    Feed(w, 0, 5);
    // Draining during the pause must add no rows, yet must not lose the frames either.
    w.Drain();
    QCOMPARE(w.Model().rowCount(), 0);
    pause->setChecked(false);
    // No Drain() in between: letting go of the button has to bring in the held frames by itself.
    QCOMPARE(w.Model().rowCount(), 5);
  }

  // More held than the table keeps, and more than the drain unpacks at once:
  // the newest `keep` are shown, in the order they came.
  void aLongPauseShowsTheNewestItHeldInOrder() {
    LogWindow w(Settings(6000));
    auto* pause = w.findChild<QPushButton*>(QStringLiteral("pauseButton"));
    QVERIFY(pause != nullptr);
    pause->setChecked(true);
    Feed(w, 0, 5000);
    w.Drain();
    Feed(w, 5000, 3000);
    w.Drain();
    QCOMPARE(w.Model().rowCount(), 0);
    pause->setChecked(false);
    QCOMPARE(w.Model().rowCount(), 6000);
    for (int row : {0, 1, 2999, 4095, 4096, 5999})
      QCOMPARE(Cell(w, row, FrameTableModel::Hex), HexOf(Response(static_cast<std::uint8_t>(2000 + row))));
  }

  // The drain that finds the port closed ends the recording with the frames
  // it drained in the file and in the table alike.
  void aRecordingEndedByTheClosedPortKeepsItsFramesShown() {
    ScratchDir dir;
    const std::filesystem::path path = dir.Path() / "closed.jsonl";
    bool open = true;
    LogWindowSettings s = Settings();
    s.chooseFile = [&](const QString&) { return QString::fromStdString(path.string()); };
    s.portOpen = [&] { return open; };
    LogWindow w(s);
    QVERIFY(w.StartRecording());
    Feed(w, 0, 3);
    open = false;
    w.Drain();
    QVERIFY(!w.Recording());
    QCOMPARE(w.StatusText(), QStringLiteral("Запись закончена: порт закрыт"));
    QCOMPARE(Lines(path).size(), std::size_t{3});
    QCOMPARE(w.Model().rowCount(), 3);
    QCOMPARE(Cell(w, 2, FrameTableModel::Hex), HexOf(Response(2)));
  }

  // Frames before the recording began stay out; every one after is a line,
  // the same line the headless --log writes.
  void recordsTheSameLinesAsLog() {
    ScratchDir dir;
    const std::filesystem::path path = dir.Path() / "rec.jsonl";
    LogWindowSettings s = Settings();
    s.chooseFile = [&](const QString& suggested) {
      // QVERIFY returns without a value on failure, which a function returning QString cannot do,
      // so it sits in a void lambda of its own. A failure is still recorded, and the path is
      // returned all the same.
      [&] { QVERIFY(QFileInfo(suggested).fileName().startsWith(QStringLiteral("ostrel-"))); }();
      return QString::fromStdString(path.string());
    };
    LogWindow w(s);
    // Left undrained on purpose: frames still waiting when the recording starts must stay out of
    // the file too.
    Feed(w, 0, 2);
    QVERIFY(w.StartRecording());
    Feed(w, 2, 3);
    w.Drain();
    // Also undrained, so StopRecording() itself has to write what is waiting before it closes the
    // file.
    Feed(w, 5, 1);
    w.StopRecording();
    const std::vector<std::string> lines = Lines(path);
    // Frames 2 to 5, which is why line i is compared with Response(i + 2).
    QCOMPARE(lines.size(), std::size_t{4});
    for (std::size_t i = 0; i < lines.size(); ++i) {
      QVERIFY2(lines[i].find("\"hex\":\"" + HexOf(Response(static_cast<std::uint8_t>(i + 2))).toStdString() + "\"") !=
                   std::string::npos,
               lines[i].c_str());
      QVERIFY(lines[i].starts_with("{\"event\":\"frame\""));
    }
  }

  void replacesAFileOnlyWhenConfirmed() {
    ScratchDir dir;
    const std::filesystem::path path = dir.Path() / "old.jsonl";
    std::ofstream(path, std::ios::binary) << "kept\n";
    bool answer = false;
    int asked = 0;
    LogWindowSettings s = Settings();
    s.chooseFile = [&](const QString&) { return QString::fromStdString(path.string()); };
    s.confirmReplace = [&](const QString&) {
      ++asked;
      return answer;
    };
    LogWindow w(s);
    // The answer is no: the recording must not start and the old file must keep its bytes.
    QVERIFY(!w.StartRecording());
    QCOMPARE(asked, 1);
    QVERIFY(!w.Recording());
    QCOMPARE(ReadWholeFile(path), std::string("kept\n"));
    answer = true;
    QVERIFY(w.StartRecording());
    Feed(w, 0, 1);
    w.StopRecording();
    QCOMPARE(asked, 2);
    // One line only, so the old "kept" was replaced and not appended to.
    QCOMPARE(Lines(path).size(), std::size_t{1});
  }

  // A file that cannot take the lines ends the recording and says why, in
  // Russian, and what it holds is whole lines.
  void aWriteFailureStopsTheRecording() {
    SmallTmpfs small(16);
    if (!small.Mounted())
      QSKIP(qPrintable(QStringLiteral("no small file system: ") + QString::fromStdString(small.Why())));
    const std::filesystem::path path = small.Path() / "rec.jsonl";
    LogWindowSettings s = Settings();
    s.chooseFile = [&](const QString&) { return QString::fromStdString(path.string()); };
    LogWindow w(s);
    QVERIFY(w.StartRecording());
    // Each line holds at least the 41 characters of its hex text, so 20 rounds of 200 frames come
    // to over 160,000 bytes, far beyond the 16 KB. The loop ends as soon as the recording does,
    // and the round limit keeps a recording that never stops from hanging the test.
    for (int round = 0; round < 20 && w.Recording(); ++round) {
      Feed(w, 0, 200);
      w.Drain();
    }
    QVERIFY(!w.Recording());
    QCOMPARE(w.StatusText(), QStringLiteral("Запись остановлена: нет места на диске (No space left on device)"));
    const std::string file = ReadWholeFile(path);
    QVERIFY(!file.empty());
    // A line cut short by the full disk would leave the file without a final newline.
    QCOMPARE(file.back(), '\n');
    // Parsed with exceptions off, so a broken line gives a discarded value and the test can print
    // that line.
    for (const std::string& line : Lines(path))
      QVERIFY2(!nlohmann::json::parse(line, nullptr, false).is_discarded(), line.c_str());
  }
};

}  // namespace scooter::testing

QTEST_MAIN(scooter::testing::LogWindowTest)
#include "log_window_test.moc"
