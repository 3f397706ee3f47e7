/*
 * Installs a notifier that posts events to the context's thread; queued calls share ownership of
 * the handler, so it outlives a notifier replaced before they run.
 */
#include "serial/ui/link_bridge.h"

#include <QMetaObject>
#include <QObject>
#include <memory>

namespace scooter {

void DeliverLinkEvents(LinkState& link, QObject* context,
                       std::function<void(const LinkEvent&)> handler) {
  auto shared = std::make_shared<std::function<void(const LinkEvent&)>>(std::move(handler));
  link.SetNotifier([context, shared](const LinkEvent& event) {
    QMetaObject::invokeMethod(
        context, [shared, event] { (*shared)(event); }, Qt::QueuedConnection);
  });
}

}  // namespace scooter
