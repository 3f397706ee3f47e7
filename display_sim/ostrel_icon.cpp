/*
 * Draws the icon in code at 16, 32 and 48 pixels and returns the three pixmaps in one QIcon.
 */
#include "display_sim/ostrel_icon.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>


namespace scooter {
QIcon OstrelIcon() {
  QIcon icon;
  for (const int size : {16, 32, 48}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The shapes sit on a 16-unit grid, so u is 1, 2 or 3 pixels; at size 48 the body is 42 by 30.
    const qreal u = size / 16.0;
    painter.setPen(QPen(QColor(0x20, 0x20, 0x20), u));
    painter.setBrush(QColor(0x30, 0x40, 0x50));
    painter.drawRoundedRect(QRectF(1 * u, 3 * u, 14 * u, 10 * u), 2 * u, 2 * u);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x70, 0xE0, 0x90));
    painter.drawRect(QRectF(3 * u, 5 * u, 10 * u, 4 * u));
    painter.setBrush(QColor(0xF0, 0xC0, 0x40));
    painter.drawEllipse(QRectF(7 * u, 10 * u, 2 * u, 2 * u));
    // Painting has to end before the pixmap is handed to the icon.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace scooter
