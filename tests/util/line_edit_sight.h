// What a line edit shows, not what it holds: a QLineEdit scrolls a text wider
// than its box so that the cursor stays in sight, and text() cannot tell
// whether the frame's first byte is among what the user sees, nor what a
// hover over the box brings up.
#pragma once

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QString>
#include <QToolTip>

namespace scooter::testing {

// Where the edit draws its text: Qt's contents rectangle of the line edit
// (inside the frame), less the text margins and the 2 pixels QLineEdit
// keeps on either side. What lies outside is clipped.
inline QRect TextArea(QLineEdit* edit) {
  QStyleOptionFrame option;
  option.initFrom(edit);
  option.rect = edit->contentsRect();
  option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
  option.state |= QStyle::State_Sunken;
  if (edit->isReadOnly()) option.state |= QStyle::State_ReadOnly;
  const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
  return contents.marginsRemoved(edit->textMargins()).adjusted(2, 0, -2, 0);
}

// Empty when the cursor stands at the start and the first `chars` characters
// of the text lie inside the box, and, with `whole`, the last byte too, in
// full (the text without its trailing blank); otherwise what the user sees
// instead.
inline QString CharactersHidden(QLineEdit* edit, int chars, bool whole) {
  // The scroll offset is worked out while the edit paints.
  edit->grab();
  const QString text = edit->text();
  const QFontMetricsF metrics(edit->font(), edit);
  // The cursor's rectangle (cursorRect(), which is protected, as the input
  // method sees it) begins 5 pixels left of the cursor; the text starts the
  // width of the characters before the cursor further left.
  const QRect cursor = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect();
  const qreal start = cursor.left() + 5 - metrics.horizontalAdvance(text.left(edit->cursorPosition()));
  const QString shown = whole ? text.trimmed() : text.left(chars);
  const qreal end = start + metrics.horizontalAdvance(shown);
  const QRect area = TextArea(edit);
  if (edit->cursorPosition() == 0 && start >= area.left() && end <= area.left() + area.width()) return {};
  return QStringLiteral("%1: \"%2\" shows from x=%3 to %4 (text area %5..%6), cursor at %7")
      .arg(edit->objectName(), text)
      .arg(start)
      .arg(end)
      .arg(area.left())
      .arg(area.left() + area.width())
      .arg(edit->cursorPosition());
}

inline QString FirstCharactersHidden(QLineEdit* edit, int chars = 3) { return CharactersHidden(edit, chars, false); }
// The first byte and the last one in full.
inline QString FrameHidden(QLineEdit* edit) { return CharactersHidden(edit, 3, true); }

// What the user sees on hovering over `box`: the tooltip it then shows.
inline QString TipOnHovering(QWidget* box) {
  const QPoint at = box->rect().center();
  QHelpEvent hover(QEvent::ToolTip, at, box->mapToGlobal(at));
  QCoreApplication::sendEvent(box, &hover);
  const QString shown = QToolTip::isVisible() ? QToolTip::text() : QString();
  QToolTip::hideText();
  return shown;
}

}  // namespace scooter::testing
