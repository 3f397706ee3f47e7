// Carries the link's worker notifications to the window's thread.
//
// A worker must never wait for the window: the window joins workers it has
// stopped, and a worker blocked in a call into the window would never end.
// So the notifier only posts a queued call, carrying the event (a snapshot
// of the frames and LinkStatus) by value; the handler runs later, on the
// thread of `context`, in the order the events were posted. Events still
// queued when `context` is destroyed are dropped with it.
//
// `context` must outlive every worker that can notify (the window stops and
// joins them before it goes).
#pragma once

#include <functional>

#include "serial/link_state.h"

class QObject;

namespace scooter {

void DeliverLinkEvents(LinkState& link, QObject* context,
                       std::function<void(const LinkEvent&)> handler);

}  // namespace scooter
