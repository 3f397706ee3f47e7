// "Поля кадра" on a protocol from a file whose fields reach past what an int
// holds and come in fractions: a 4-byte field's spin box reaches its top, a
// field in tenths steps by a tenth and shows its point, and a received
// value in hundredths shows as the frame lines write it.
#include <QLabel>
#include <QLineEdit>
#include <QtTest>
#include <map>
#include <utility>
#include <vector>

#include "link/frame_log.h"
#include "protocol/protocol_file.h"
#include "util/wide_protocol.h"
#include "widgets/field_panel.h"

namespace scooter::testing {
namespace {


}  // namespace

class FieldPanelTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    ProtocolFileResult r = ParseProtocolText(kWideProtocol, "wide.toml");
    QVERIFY(r.protocol);
    loaded_ = std::move(r.protocol);
    registration_ = RegisterProtocol(loaded_->Description());
    QVERIFY(registration_);
    const ProtocolDescription* wide = &registration_.Description();
    set_.clear();
    values_.clear();
    received_ = {};
    panel_ = std::make_unique<FieldPanel>(
        FieldPanelSource{.role = LinkRole::Display,
                         .sentProtocol = [wide] { return wide; },
                         .sentValue = [this](const FieldInfo& info) { return values_[info.field]; },
                         .setSent =
                             [this](Field field, double value) {
                               set_.emplace_back(field, value);
                               values_[field] = value;
                             },
                         .received = [this]() -> const FrameLogEntry& { return received_; },
                         .expectedProtocol = [wide] { return wide; }},
        nullptr);
    panel_->show();
    QVERIFY(panel_->SentSpin("odometer") != nullptr);
  }

  void cleanup() {
    panel_.reset();
    registration_ = {};
    loaded_.reset();
  }

  void fourByteFieldReachesItsTop() {
    FieldSpinBox* spin = panel_->SentSpin("odometer");
    QCOMPARE(spin->minimum(), 0.0);
    QCOMPARE(spin->maximum(), 4294967295.0);
    QCOMPARE(spin->decimals(), 0);
    spin->setValue(spin->maximum());
    QCOMPARE(spin->text(), QStringLiteral("4294967295"));
    QCOMPARE(set_.size(), std::size_t{1});
    QCOMPARE(set_.back().second, 4294967295.0);
    // Typed, as a user would, then Enter.
    spin->findChild<QLineEdit*>()->selectAll();
    QTest::keyClicks(spin, QStringLiteral("4000000000"));
    QCOMPARE(set_.size(), std::size_t{1});  // not at each digit
    QTest::keyClick(spin, Qt::Key_Return);
    QCOMPARE(set_.size(), std::size_t{2});
    QCOMPARE(set_.back().second, 4000000000.0);
  }

  void scaledFieldStepsByItsScale() {
    FieldSpinBox* spin = panel_->SentSpin("voltage");
    QCOMPARE(spin->decimals(), 1);
    QCOMPARE(spin->singleStep(), 0.1);
    QCOMPARE(spin->maximum(), 6553.5);
    values_[FindFieldInfo(registration_.Description(), Direction::Request, "voltage")->field] = 12.5;
    panel_->Refresh();
    QCOMPARE(spin->text(), QStringLiteral("12.5"));
    QVERIFY2(set_.empty(), "a value the program shows is not a value set");
    spin->setFocus();
    QTest::keyClick(spin, Qt::Key_Up);
    QCOMPARE(set_.size(), std::size_t{1});
    QCOMPARE(set_.back().second, 12.6);
    QCOMPARE(spin->text(), QStringLiteral("12.6"));
    bool rangeShown = false;
    for (const QLabel* label : panel_->findChildren<QLabel*>())
      rangeShown = rangeShown || label->text() == QStringLiteral("0..6553.5, шаг 0.1");
    QVERIFY(rangeShown);
  }

  void receivedValueInHundredthsShowsWhole() {
    QLabel* current = panel_->ReceivedValue("current");
    QVERIFY(current != nullptr);
    QCOMPARE(current->text(), QStringLiteral("—"));
    // -12.34 A is -1234 = FB2E; the XOR of C3 FB 2E is 16.
    const std::uint8_t response[] = {0xC3, 0xFB, 0x2E, 0x16};
    received_ =
        MakeFrameLogEntry(0, FrameDirection::Rx, LinkRole::Display, registration_.Kind(), response, sizeof response);
    panel_->Refresh();
    QCOMPARE(current->text(), QStringLiteral("-12.34"));
  }

 private:
  std::unique_ptr<LoadedProtocol> loaded_;
  ProtocolRegistration registration_;
  std::unique_ptr<FieldPanel> panel_;
  std::map<Field, double> values_;
  std::vector<std::pair<Field, double>> set_;
  FrameLogEntry received_;
};

}  // namespace scooter::testing

QTEST_MAIN(scooter::testing::FieldPanelTest)
#include "field_panel_test.moc"
