// The log window's model fed by the programs' own readers through a
// pseudo-terminal: a frame garbled in its place in a run of 60 is a row of
// its own, red, between its neighbours, for both programs and protocols.
#include <QColor>
#include <QTest>
#include <chrono>
#include <cstdint>
#include <vector>

#include "util/link_fixture.h"
#include "widgets/log_window.h"

namespace scooter::testing {

namespace {

using namespace std::chrono_literals;

// `frame` with byte 2 set to `n` and its XOR checksum made to hold again.
Bytes Numbered(Bytes frame, std::uint8_t n) {
  // The frame needs at least three bytes. The old checksum byte stays out of the sum and is then
  // overwritten, so the XOR over the whole result is 0.
  frame[2] = n;
  std::uint8_t x = 0;
  for (std::size_t i = 0; i + 1 < frame.size(); ++i) x ^= frame[i];
  frame.back() = x;
  return frame;
}

}  // namespace

class LogWindowLinkTest : public QObject {
  Q_OBJECT

 private slots:
  // Role and protocol travel as plain ints, and the test casts the role back. Controller rows
  // carry requests and Display rows responses, as each role reads what the other side sends.
  void garbledFrameIsARedRow_data() {
    QTest::addColumn<int>("role");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<Bytes>("frame");
    QTest::newRow("Zentor2 Halten RS") << static_cast<int>(LinkRole::Controller) << 1 << kHaltenRequest;
    QTest::newRow("Zentor2 QS-S4") << static_cast<int>(LinkRole::Controller) << 2 << kQsS4Request;
    QTest::newRow("Ostrel Halten RS") << static_cast<int>(LinkRole::Display) << 1 << kHaltenResponseWire;
    QTest::newRow("Ostrel QS-S4") << static_cast<int>(LinkRole::Display) << 2 << kQsS4Response;
  }

  void garbledFrameIsARedRow() {
    QFETCH(int, role);
    QFETCH(int, protocol);
    QFETCH(Bytes, frame);
    constexpr int kFrames = 60;
    constexpr int kGarbled = 30;
    PtyPair pty;
    QVERIFY(pty.Ok());
    LinkEventQueue queue;
    LogWindowSettings settings;
    settings.programName = QStringLiteral("test");
    settings.drainEvery = std::chrono::hours(1);  // drained below, when the test means to
    LogWindow window(settings);
    RecordingLogic logic(static_cast<LinkRole>(role));
    logic.m_protocol = protocol;
    logic.SetPortOverride(pty.SlavePath());
    // Notifier and log sink are in place before the reader starts, so even the first frame reaches
    // both.
    logic.Link().SetNotifier(queue.Notifier());
    logic.Link().FrameLogSink.store(&window.Log());
    logic.Connect();
    QVERIFY(logic.Port().PortConnected());
    logic.ContinuousRead();

    std::vector<Bytes> sent;
    Bytes line;
    for (int i = 0; i < kFrames; ++i) {
      // Numbers 0 to 59 make each frame distinct, so a lost, repeated or reordered row shows up in
      // the byte comparison.
      Bytes f = Numbered(frame, static_cast<std::uint8_t>(i));
      // Flipped after the checksum was made, so the frame's XOR comes to 0x01 instead of 0 while
      // its length stays the same.
      if (i == kGarbled) f[7] ^= 0x01;
      sent.push_back(f);
      line.insert(line.end(), f.begin(), f.end());
    }
    pty.Send(line);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Rows appear only through Drain, so each pass handles the waiting events and then drains. On
    // timeout the loop just ends and the row count check below fails.
    while (window.Model().rowCount() < kFrames && std::chrono::steady_clock::now() < deadline) {
      while (auto e = queue.Pop(10ms)) logic.HandleLinkEvent(*e);
      window.Drain();
    }
    QCOMPARE(window.Model().rowCount(), kFrames);
    for (int i = 0; i < kFrames; ++i) {
      const FrameLogEntry& e = window.Model().At(i);
      QCOMPARE(Bytes(e.bytes.begin(), e.bytes.begin() + e.length), sent[static_cast<std::size_t>(i)]);
      const QVariant colour =
          window.Model().data(window.Model().index(i, FrameTableModel::Hex), Qt::ForegroundRole);
      const QString verdict = window.Model().data(window.Model().index(i, FrameTableModel::Checksum), Qt::DisplayRole).toString();
      if (i == kGarbled) {
        QCOMPARE(verdict, QStringLiteral("✗"));
        QCOMPARE(colour.value<QColor>(), QColor(Qt::red));
      } else {
        QCOMPARE(verdict, QStringLiteral("✓"));
        // An invalid QVariant means the model sets no colour of its own, so rows 29 and 31 must
        // stay unmarked beside the red row 30.
        QVERIFY(!colour.isValid());
      }
    }
    logic.Disconnect();
    // The sink points at the log inside the window, so it is cleared while both still exist.
    logic.Link().FrameLogSink.store(nullptr);
  }
};

}  // namespace scooter::testing

QTEST_MAIN(scooter::testing::LogWindowLinkTest)
#include "log_window_link_test.moc"
