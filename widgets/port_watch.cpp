/*
 * A repeating timer, owned by the window and ended with it, polls `gone`; it is not stopped by a
 * loss, so `lost` runs at each tick until `gone` returns false.
 */
#include "widgets/port_watch.h"

#include <QTimer>
#include <QWidget>

namespace scooter {

void WatchPort(QWidget* window, std::function<bool()> gone, std::function<void()> lost) {
  auto* timer = new QTimer(window);
  timer->setInterval(kPortWatchInterval);
  QObject::connect(timer, &QTimer::timeout, window, [gone = std::move(gone), lost = std::move(lost)] {
    if (gone()) lost();
  });
  timer->start();
}

}  // namespace scooter
