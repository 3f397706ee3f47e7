// Playing recorded frames back onto the line: the frames of a capture file
// or a frame log, in their order, each at its time. The replay runs in the
// sender's place (Worker::Sender, stopped and joined like it); what the file
// held is read by the caller (simulator/replay_file.h) into a ReplayPlan.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "protocol/frame.h"
#include "protocol/protocol_description.h"

namespace scooter {

struct WorkerContext;

struct ReplayFrame {
  Frame bytes{};  // as they go on the wire
  std::uint8_t length = 0;
  // When it goes out, from the first frame of the pass; nullopt: one sender
  // period after the frame before it (a capture file has no times).
  std::optional<std::chrono::milliseconds> offset;
};

struct ReplayPlan {
  ProtocolKind protocol = ProtocolKind::None;
  std::vector<ReplayFrame> frames;
  bool loop = false;  // start again after the last frame until stopped
};

// The sender's period under `protocol` for `role`: its pause plus the time a
// frame of `length` bytes takes on the wire at the command rate (10 bits a
// byte), since the sender waits for the line to drain before it pauses.
std::chrono::milliseconds SenderPeriod(LinkRole role, ProtocolKind protocol, std::size_t length);

// The replay worker: writes each frame of `plan` when its time comes (on the
// steady clock, from the start of the pass; a frame whose time has passed
// goes at once), records it in the frame log as sent and tells the window
// every txNotifyEvery-th one as the sender does (ShowTx, `tx` holding the
// wire bytes). A pass of a loop begins one period after the last frame of
// the one before. Ends after the last frame (once), when stopped, or when the
// port goes away (DeviceLost).
void ReplayThread(const WorkerContext& ctx, std::shared_ptr<const ReplayPlan> plan);

}  // namespace scooter
