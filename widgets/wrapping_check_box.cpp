/*
 * Paints a check box in two parts, the style's indicator and then the label as word-wrapped text
 * beside it. Painting and the size hint both start from IndicatorRect and share kTextFlags, so
 * measured and drawn text wrap by the same rules.
 */
#include "widgets/wrapping_check_box.h"

#include <QPainter>
#include <algorithm>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace scooter {
namespace {
constexpr int kGap = 4;  // between the box and the text
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextShowMnemonic;
}  // namespace

WrappingCheckBox::WrappingCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {}

QRect WrappingCheckBox::IndicatorRect() const {
  const int w = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this);
  const int h = style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, this);
  // Centred on the first line of text.
  const int lineHeight = fontMetrics().height();
  // A 13-pixel indicator on a 16-pixel line starts at y = 1; one taller than the line stays at 0
  // rather than being cut off above.
  return QRect(0, std::max(0, (lineHeight - h) / 2), w, h);
}

QRect WrappingCheckBox::TextRect() const {
  const QRect box = IndicatorRect();
  // QRect::right() is the last pixel inside, hence the + 1: a 13-pixel indicator puts the text at
  // x = 17.
  return QRect(box.right() + 1 + kGap, 0, std::max(0, width() - box.width() - kGap), height());
}

QSize WrappingCheckBox::sizeHint() const {
  const QRect box = IndicatorRect();
  const QRect text = fontMetrics().boundingRect(QRect(0, 0, 80, 1000), kTextFlags, this->text());
  return QSize(box.width() + kGap + text.width(), std::max(box.bottom() + 1, text.height()));
}

void WrappingCheckBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  option.rect = IndicatorRect();
  painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, option);

  const QRect textRect = TextRect();
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  QRect used;
  painter.drawText(textRect, kTextFlags, text(), &used);
  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    // drawText has set this to the area the text really took, so the frame hugs the words, not the
    // whole control.
    focus.rect = used.adjusted(-1, 0, 1, 0);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
  }
}

bool WrappingCheckBox::hitButton(const QPoint& pos) const { return rect().contains(pos); }

}  // namespace scooter
