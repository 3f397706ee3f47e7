// Carries the link's worker notifications to the window's thread.
//
// A worker must never wait for the window: the window joins workers it has
// stopped, and a worker blocked in a call into the window would never end.
// So the notifier only appends the event (a snapshot of the frames and
// LinkStatus) to a queue and, for the first event of a batch, posts a queued
// call; the handler runs later, on the thread of `context`, with every event
// queued since, in the order they were posted.
//
// A fast stream must not redraw the window for every frame: a batch is
// handed over at most every kBatchInterval, so the window refreshes at most
// that often whatever the line rate. An event after a quiet spell goes at once.
//
// `context` must outlive every worker that can notify (the window stops and
// joins them before it goes); events still queued when it goes are dropped.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "link/link_state.h"

class QObject;

namespace scooter {

inline constexpr std::chrono::milliseconds kBatchInterval{40};

using LinkEventBatchHandler = std::function<void(const std::vector<LinkEvent>&)>;

void DeliverLinkEvents(LinkState& link, QObject* context, LinkEventBatchHandler handler);

}  // namespace scooter
