#include "widgets/link_bridge.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <memory>
#include <mutex>

namespace scooter {
namespace {

using Clock = std::chrono::steady_clock;

// Shared by the notifier (workers) and the window's thread.
struct Batcher {
  LinkEventBatchHandler handler;
  std::mutex mutex;                // guards pending and posted
  std::vector<LinkEvent> pending;  // events not yet handed to the window
  bool posted = false;             // a hand-over is on its way
  Clock::time_point lastHandOver;  // window's thread only

  // On the window's thread: hand over now, or once the interval is up.
  void Schedule(QObject* context, const std::shared_ptr<Batcher>& self) {
    const auto due = lastHandOver + kBatchInterval;
    const auto now = Clock::now();
    if (now >= due) {
      HandOver();
      return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - now);
    QTimer::singleShot(wait, context, [self] { self->HandOver(); });
  }

  void HandOver() {
    std::vector<LinkEvent> batch;
    {
      std::lock_guard guard(mutex);
      batch.swap(pending);
      posted = false;
    }
    lastHandOver = Clock::now();
    if (!batch.empty()) handler(batch);
  }
};

}  // namespace

void DeliverLinkEvents(LinkState& link, QObject* context, LinkEventBatchHandler handler) {
  auto batcher = std::make_shared<Batcher>();
  batcher->handler = std::move(handler);
  link.SetNotifier([context, batcher](const LinkEvent& event) {
    bool post = false;
    {
      std::lock_guard guard(batcher->mutex);
      batcher->pending.push_back(event);
      post = !batcher->posted;
      batcher->posted = true;
    }
    if (post) {
      QMetaObject::invokeMethod(
          context, [context, batcher] { batcher->Schedule(context, batcher); }, Qt::QueuedConnection);
    }
  });
}

}  // namespace scooter
