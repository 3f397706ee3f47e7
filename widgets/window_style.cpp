#include "widgets/window_style.h"

#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QFontMetricsF>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>

#include "protocol/protocol_registry.h"
#include "widgets/hex_font.h"

namespace scooter {
namespace {

// The tooltip of a hex box is its whole text as it is when the user hovers,
// however the text came (a frame shown, a template typed): the data
// exchange sets the text with the box's signals blocked, so no signal could
// keep it up to date.
class WholeTextTip : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ToolTip) {
      if (auto* box = qobject_cast<QLineEdit*>(watched)) box->setToolTip(box->text().trimmed());
    }
    return QObject::eventFilter(watched, event);
  }
};

// Where a QLineEdit draws its text: inside the style's frame and contents
// rectangle, less the text margins and the 2 pixels QLineEdit keeps on
// either side (QLineEditPrivate::horizontalMargin).
constexpr int kLineEditOwnMargin = 2;
int TextAreaWidth(const QLineEdit* box) {
  QStyleOptionFrame option;
  option.initFrom(box);
  option.rect = box->contentsRect();
  option.lineWidth = box->hasFrame() ? box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box) : 0;
  option.midLineWidth = 0;
  option.state |= QStyle::State_Sunken;
  if (box->isReadOnly()) option.state |= QStyle::State_ReadOnly;
  option.features = QStyleOptionFrame::None;
  const QRect contents = box->style()->subElementRect(QStyle::SE_LineEditContents, &option, box);
  const QMargins margins = box->textMargins();
  return contents.width() - margins.left() - margins.right() - 2 * kLineEditOwnMargin;
}

std::size_t LongestFrame(LinkRole role, Direction direction) {
  std::size_t longest = 0;
  for (const ProtocolDescription* protocol : ComboProtocols(role))
    longest = std::max(longest, FrameLength(*protocol, direction));
  return longest;
}

}  // namespace

Qt::WindowFlags MainWindowFlags() {
  return Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
         Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
}

void MakeReadOnlyBox(QLineEdit* box) {
  box->setReadOnly(true);
  QPalette palette = box->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  box->setPalette(palette);
}

void MakeHexBox(QLineEdit* box) {
  box->setFont(MakeHexFont());
  box->installEventFilter(new WholeTextTip(box));
}

void FitHexBoxes(const std::vector<HexBox>& boxes) {
  constexpr double kLargest = 9.0;  // points
  constexpr double kStep = 0.25;
  QFont font = MakeHexFont();
  const auto fits = [&boxes](const QFont& candidate) {
    for (const HexBox& b : boxes) {
      // With the blank after the last byte: a cursor put at the end scrolls nothing either.
      const QString frame = QStringLiteral("00 ").repeated(static_cast<int>(b.bytes));
      if (QFontMetricsF(candidate, b.box).horizontalAdvance(frame) > TextAreaWidth(b.box)) return false;
    }
    return true;
  };
  for (double points = kLargest; points >= kSmallestHexPoints; points -= kStep) {
    font.setPointSizeF(points);
    if (fits(font)) break;
  }
  for (const HexBox& b : boxes) b.box->setFont(font);
}

std::size_t LongestFrameRead(LinkRole role) {
  return LongestFrame(role, role == LinkRole::Controller ? Direction::Request : Direction::Response);
}

std::size_t LongestFrameSent(LinkRole role) {
  return LongestFrame(role, role == LinkRole::Controller ? Direction::Response : Direction::Request);
}

void AddProtocolItems(QComboBox* box, LinkRole role) {
  for (const ProtocolDescription* protocol : ComboProtocols(role)) {
    box->addItem(QString::fromUtf8(ItemText(*protocol, role)));
  }
}

}  // namespace scooter
