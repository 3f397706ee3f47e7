// Each frame is checked, unmasked and decoded once, where it is read, and
// every view renders that record: the window's boxes and rx line (the
// event's record), the --frames and --log lines and the log window's
// recording (the frame line), the log window's rows, tooltips and detail
// pane (hex, fields, unmasked bytes), the plot and its CSV. Counted through
// the hook in protocol/frame_work.h, for each program and protocol.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/frame_log.h"
#include "link/frame_log_plot.h"
#include "link/frame_log_text.h"
#include "link/link_event_queue.h"
#include "link/link_state.h"
#include "link/link_workers.h"
#include "link/serial_port.h"
#include "protocol/protocol_description.h"
#include "simulator/frame_events.h"
#include "util/frame_work_count.h"
#include "util/pty_pair.h"

namespace scooter::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

struct WorkCase {
  const char* name;
  LinkRole role;
  const char* protocol;
  Bytes frame;  // as on the wire, what `role` receives
};

void PrintTo(const WorkCase& c, std::ostream* os) { *os << c.name; }

class FrameWorkOnce : public ::testing::TestWithParam<WorkCase> {
 protected:
  void TearDown() override {
    link.StopAllWorkers();
    port.Close(false);
  }
  PtyPair pty;
  SerialPort port;
  LinkEventQueue queue;
  FrameLog log;
  LinkState link;
};

// Renders a frame the way each view does, from its record alone.
void RenderEverywhere(const FrameLogEntry& entry, std::int64_t start, FramePlotData& plot) {
  std::string lines;
  AppendFrameEventLine(lines, entry, start);  // --frames
  AppendFrameEventLine(lines, entry, start);  // --log
  lines += FrameEventLine(entry, start);      // the log window's recording
  lines += FrameHex(entry);                   // the log window's row and detail pane
  lines += UnmaskedHex(entry);
  for (int pass = 0; pass < 3; ++pass) (void)DecodeFrameFields(entry);  // repaints, tooltips
  plot.Add(entry);
  lines += PlotCsvRow(entry, plot.Seen());
  EXPECT_FALSE(lines.empty());
}

TEST_P(FrameWorkOnce, EachFrameCheckedUnmaskedAndDecodedOnce) {
  const WorkCase& c = GetParam();
  const ProtocolDescription* protocol = FindProtocol(std::string_view(c.protocol));
  ASSERT_NE(protocol, nullptr);
  ASSERT_TRUE(pty.Ok());
  std::string reason;
  ASSERT_TRUE(port.Open(pty.SlavePath(), protocol->kind, reason)) << reason;
  link.ActiveProtocol.store(protocol->kind);
  link.SetNotifier(queue.Notifier());
  link.FrameLogSink.store(&log);
  const Direction received = ProtocolDescription::ReceivedDirection(c.role);
  const bool checked = protocol->Shape(received).checksum != Checksum::None;
  const bool masked = Masked(*protocol, received);

  constexpr int kFrames = 12;
  Bytes wire;
  for (int i = 0; i < kFrames; ++i) wire.insert(wire.end(), c.frame.begin(), c.frame.end());
  const FrameWorkCount counted;
  const WorkerContext ctx{link, *port.Device(), port.ConnectedFlag(), c.role, 1, 1};
  link.StartWorker(Worker::ContinuousRead, [ctx] { ContinuousReadThread(ctx); });
  pty.Send(wire);

  // The window's side: every event's record, as the boxes and the rx line show it.
  std::vector<LinkEvent> shown;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (link.FramesReceived.load() < kFrames && std::chrono::steady_clock::now() < deadline) {
    if (std::optional<LinkEvent> e = queue.Pop(100ms); e && e->kind == LinkEvent::Kind::ShowRx) shown.push_back(*e);
  }
  ASSERT_EQ(link.FramesReceived.load(), static_cast<std::uint64_t>(kFrames));
  link.StopAllWorkers();
  while (std::optional<LinkEvent> e = queue.Pop(0ms)) {
    if (e->kind == LinkEvent::Kind::ShowRx) shown.push_back(*e);
  }
  ASSERT_FALSE(shown.empty());
  for (const LinkEvent& e : shown) {
    EXPECT_EQ(e.record.checksum, checked ? ChecksumVerdict::Ok : ChecksumVerdict::None);
    std::string rxFields;
    AppendReceivedFields(rxFields, e.record);
    (void)DecodeFrameFields(e.record);
  }
  std::vector<FrameLogEntry> entries;
  log.Drain(entries);
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kFrames));
  FramePlotData plot;
  for (const FrameLogEntry& entry : entries) RenderEverywhere(entry, log.StartMs(), plot);
  plot.Choose(plot.Seen());
  for (const FrameLogEntry& entry : entries) RenderEverywhere(entry, log.StartMs(), plot);

  EXPECT_EQ(counted[FrameWork::Checksum], checked ? kFrames : 0);
  EXPECT_EQ(counted[FrameWork::Unmask], masked ? kFrames : 0);
  EXPECT_EQ(counted[FrameWork::Decode], kFrames);
  EXPECT_GT(entries.front().fieldCount, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    ProgramsAndProtocols, FrameWorkOnce,
    ::testing::Values(
        WorkCase{"Zentor2Halten", LinkRole::Controller, "halten",
                 {0x01, 0x03, 0x01, 0x00, 0x00, 0x05, 0x08, 0x5A, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0xD5}},
        WorkCase{"Zentor2QsS4", LinkRole::Controller, "qs-s4",
                 {0x01, 0x14, 0x00, 0x00, 0x0B, 0x40, 0x04, 0x00, 0x00, 0x02,
                  0x01, 0x00, 0x5A, 0x50, 0x00, 0x00, 0x01, 0x90, 0x4C, 0x8E}},
        WorkCase{"OstrelHalten", LinkRole::Display, "halten",
                 {0x36, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x75, 0x31, 0x10, 0x63}},
        WorkCase{"OstrelQsS4", LinkRole::Display, "qs-s4",
                 {0x02, 0x0E, 0x01, 0x00, 0x00, 0x00, 0x00, 0x32, 0x17, 0x70, 0x00, 0x00, 0x0C, 0x54}}),
    [](const ::testing::TestParamInfo<WorkCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace scooter::testing
