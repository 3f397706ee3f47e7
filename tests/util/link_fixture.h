// A minimal program logic over SimulatorCore, wired to a pty that plays the
// far device, with the workers' events delivered through a queue.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "link/link_event_queue.h"
#include "simulator/simulator_core.h"
#include "util/pty_pair.h"

namespace scooter::testing {

using Bytes = std::vector<std::uint8_t>;

// Frames of each kind as they are on the wire: a display's requests, a
// controller's responses (the Halten RS one masked, and unmasked as the
// display shows it).
inline const Bytes kHaltenRequest = {0x01, 0x03, 0x01, 0x00, 0x00, 0x05, 0x08, 0x5A,
                                     0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0xD5};
inline const Bytes kHaltenResponseWire = {0x36, 0x01, 0x00, 0x23, 0x43, 0x23, 0x00, 0x23,
                                          0x23, 0x23, 0x28, 0x98, 0x54, 0x23, 0x90};
inline const Bytes kHaltenResponsePlain = {0x36, 0x01, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00,
                                           0x00, 0x00, 0x05, 0x75, 0x31, 0x23, 0x90};
inline const Bytes kQsS4Request = {0x01, 0x14, 0x01, 0x01, 0x05, 0x00, 0x1E, 0x00, 0x6B, 0x01,
                                   0x01, 0x00, 0x5A, 0x01, 0x02, 0x1C, 0x00, 0x00, 0x0C, 0x2C};
inline const Bytes kQsS4Response = {0x02, 0x0E, 0x01, 0x00, 0x00, 0x00, 0x00, 0x32, 0x17, 0x70, 0x00, 0x00, 0x0C, 0x54};

class RecordingLogic : public SimulatorCore {
 public:
  explicit RecordingLogic(LinkRole role) : SimulatorCore(role) {}
  std::string composed = "36 00 00 00 20 00 00 00 00 00 05 75 31 5E";
  std::vector<LinkEvent> shown;        // ShowRx and ShowTx, in order
  std::vector<std::int32_t> timeouts;  // LinkStatus of each reader time-out
  int lost = 0;

 protected:
  void ComposeTemplate() override { m_templateText = composed; }
  void OnShowTx(const LinkEvent& e) override { shown.push_back(e); }
  void OnShowRx(const LinkEvent& e) override { shown.push_back(e); }
  void OnLinkLost() override { ++lost; }
  void OnReaderTimedOut(const LinkEvent& e) override { timeouts.push_back(e.linkStatus); }
};

class LinkFixture : public ::testing::Test {
 protected:
  void Wire(RecordingLogic& logic) {
    ASSERT_TRUE(pty.Ok());
    logic.SetPortOverride(pty.SlavePath());
    logic.Link().SetNotifier(queue.Notifier());
    logic.Connect();
    ASSERT_TRUE(logic.Port().PortConnected()) << logic.m_portReason;
  }

  // Delivers events to the logic until `done` holds or `timeout` passes.
  template <typename Done>
  bool PumpUntil(RecordingLogic& logic, Done done,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (auto e = queue.Pop(left)) logic.HandleLinkEvent(*e);
    }
    return true;
  }

  // Waits (bounded) until the worker has ended by itself.
  static bool WaitEnded(LinkState& link, Worker worker,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (link.IsRunning(worker)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      link.StopEventOf(worker).WaitFor(std::chrono::milliseconds(5));
    }
    return true;
  }

  PtyPair pty;
  LinkEventQueue queue;
};

}  // namespace scooter::testing
