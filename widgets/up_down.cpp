/*
 * Stacks two arrow buttons and turns their clicks, including the repeats of a held one, into steps
 * of -1 or +1 for a single handler. Until a handler is set, a click does nothing.
 */
#include "widgets/up_down.h"

#include <QResizeEvent>
#include <QToolButton>

namespace scooter {

UpDownControl::UpDownControl(QWidget* parent) : QWidget(parent) {
  up_ = new QToolButton(this);
  up_->setObjectName(QStringLiteral("up"));
  up_->setArrowType(Qt::UpArrow);
  down_ = new QToolButton(this);
  down_->setObjectName(QStringLiteral("down"));
  down_->setArrowType(Qt::DownArrow);
  for (QToolButton* arrow : {up_, down_}) {
    // Not a tab stop, like the Windows control; holding an arrow repeats.
    arrow->setFocusPolicy(Qt::NoFocus);
    arrow->setAutoRepeat(true);
  }
  connect(up_, &QToolButton::clicked, this, [this] { Step(-1); });
  connect(down_, &QToolButton::clicked, this, [this] { Step(+1); });
  setFocusPolicy(Qt::NoFocus);
}

void UpDownControl::Step(int delta) {
  if (handler_) handler_(delta);
}

void UpDownControl::resizeEvent(QResizeEvent* event) {
  const QSize size = event->size();
  // Halving drops the odd pixel and the lower arrow takes it: a height of 25 gives 12 and 13, with
  // no gap left.
  const int half = size.height() / 2;
  up_->setGeometry(0, 0, size.width(), half);
  down_->setGeometry(0, half, size.width(), size.height() - half);
}

}  // namespace scooter
