#include "widgets/eliding_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>
#include <algorithm>

namespace scooter {

bool ElidingLabel::FitsAsItIs() const {
  const QRect area = contentsRect();
  const int flags = wordWrap() ? int(Qt::TextWordWrap) : 0;
  const QRect needed = QFontMetrics(font()).boundingRect(QRect(area.topLeft(), QSize(area.width(), 1 << 20)),
                                                         flags | int(alignment()), text());
  return needed.width() <= area.width() && needed.height() <= area.height();
}

namespace {

// `word` broken over lines of at most `width`, as many characters on each
// as fit.
QStringList Broken(const QString& word, const QFontMetrics& metrics, int width) {
  QStringList pieces;
  QString piece;
  for (const QChar c : word) {
    if (!piece.isEmpty() && metrics.horizontalAdvance(piece + c) > width) {
      pieces << piece;
      piece.clear();
    }
    piece += c;
  }
  if (!piece.isEmpty()) pieces << piece;
  return pieces;
}

}  // namespace

QStringList ElidingLabel::Lines(bool* elided) const {
  const QFontMetrics metrics(font());
  const QRect area = contentsRect();
  const int width = area.width();
  const int room = std::max(1, (area.height() + metrics.leading()) / std::max(1, metrics.lineSpacing()));
  // Lays the text out with each word wider than the label given `longLines`
  // lines: its middle left out so that it fills them, and broken over them.
  const auto layOut = [&](int longLines, bool& cut) {
    QStringList lines;
    for (const QString& paragraph : text().split(QLatin1Char('\n'))) {
      QString line;
      for (const QString& word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (metrics.horizontalAdvance(word) > width) {
          // Breaking a word may leave up to a character's width unused on
          // each line.
          const int budget = std::max(width, longLines * (width - metrics.maxWidth()));
          const QString shortened = metrics.elidedText(word, Qt::ElideMiddle, budget);
          cut = cut || shortened != word;
          QStringList pieces = Broken(shortened, metrics, width);
          if (!line.isEmpty()) lines << line;
          line = pieces.takeLast();
          lines << pieces;
          continue;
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
    return lines;
  };
  bool cut = false;
  QStringList lines = layOut(1, cut);
  // The lines the rest leaves go to the long words (a path: more of it in
  // sight), as long as everything still fits.
  for (int longLines = 2; wordWrap() && cut && longLines <= room; ++longLines) {
    bool longerCut = false;
    const QStringList longer = layOut(longLines, longerCut);
    if (longer.size() > room) break;
    lines = longer;
    cut = longerCut;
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
  if (FitsAsItIs()) return false;
  bool elided = false;
  Lines(&elided);
  return elided;
}

void ElidingLabel::paintEvent(QPaintEvent* event) {
  // As QLabel wraps it (a path breaks after its slashes and hyphens) where
  // that fits, so nothing is left out that need not be.
  if (FitsAsItIs()) {
    QLabel::paintEvent(event);
    return;
  }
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
