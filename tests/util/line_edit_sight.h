// What a line edit shows, not what it holds: a QLineEdit scrolls a text wider
// than its box so that the cursor stays in sight, and text() cannot tell
// whether the frame's first byte is among what the user sees, nor what a
// hover over the box brings up.
#pragma once

#include <QCoreApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLineEdit>
#include <QString>
#include <QToolTip>

namespace scooter::testing {

// Empty when the cursor stands at the start and the first `chars` characters
// of the text lie inside the box; otherwise what the user sees instead.
inline QString FirstCharactersHidden(QLineEdit* edit, int chars = 3) {
  // The scroll offset is worked out while the edit paints.
  edit->grab();
  const QString text = edit->text();
  const QFontMetrics metrics(edit->font());
  // The cursor's rectangle (cursorRect(), which is protected, as the input
  // method sees it) is centred on the cursor; the text starts the width of
  // the characters before the cursor further left.
  const QRect cursor = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect();
  const int start = cursor.center().x() - metrics.horizontalAdvance(text.left(edit->cursorPosition()));
  const int end = start + metrics.horizontalAdvance(text.left(chars));
  const QRect box = edit->contentsRect();
  if (edit->cursorPosition() == 0 && start >= box.left() && end <= box.right()) return {};
  return QStringLiteral("%1: \"%2\" shows from x=%3 (box %4..%5), cursor at %6")
      .arg(edit->objectName(), text)
      .arg(start)
      .arg(box.left())
      .arg(box.right())
      .arg(edit->cursorPosition());
}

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
