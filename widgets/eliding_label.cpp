#include "widgets/eliding_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>
#include <algorithm>

namespace scooter {

QStringList ElidingLabel::Lines(bool* elided) const {
  const QFontMetrics metrics(font());
  const QRect area = contentsRect();
  const int width = area.width();
  const int room = std::max(1, area.height() / std::max(1, metrics.lineSpacing()));
  bool cut = false;
  QStringList lines;
  for (const QString& paragraph : text().split(QLatin1Char('\n'))) {
    QString line;
    for (QString word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      if (metrics.horizontalAdvance(word) > width) {
        word = metrics.elidedText(word, Qt::ElideMiddle, width);
        cut = true;
      }
      const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
      if (!wordWrap() || line.isEmpty() || metrics.horizontalAdvance(longer) <= width) {
        line = longer;
      } else {
        lines << line;
        line = word;
      }
    }
    lines << line;
  }
  if (lines.size() > room) {
    // What does not fit goes into the last line shown, cut at its end.
    const QString rest = lines.mid(room - 1).join(QLatin1Char(' '));
    lines = lines.mid(0, room - 1);
    lines << metrics.elidedText(rest, Qt::ElideRight, width);
    cut = true;
  }
  for (QString& line : lines) {
    if (metrics.horizontalAdvance(line) > width) {
      line = metrics.elidedText(line, Qt::ElideRight, width);
      cut = true;
    }
  }
  if (elided != nullptr) *elided = cut;
  return lines;
}

QStringList ElidingLabel::ShownLines() const { return Lines(nullptr); }

bool ElidingLabel::Elided() const {
  bool elided = false;
  Lines(&elided);
  return elided;
}

void ElidingLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QFontMetrics metrics(font());
  const QRect area = contentsRect();
  const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
  int y = area.top();
  for (const QString& line : ShownLines()) {
    const QRect lineArea(area.left(), y, area.width(), metrics.height());
    style()->drawItemText(&painter, lineArea, int(horizontal | Qt::AlignTop), palette(), isEnabled(), line,
                          foregroundRole());
    y += metrics.lineSpacing();
  }
}

bool ElidingLabel::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip && Elided()) {
    const QString own = toolTip();
    const QString whole = own.isEmpty() || own == text() ? text() : text() + QLatin1Char('\n') + own;
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), whole, this);
    return true;
  }
  return QLabel::event(event);
}

}  // namespace scooter
