// A protocol the link has never heard of, described here and registered for
// the test: its frames flow through the port's rate, a continuous reader,
// the frame log, the capture and its file read back, and the sender, with
// nothing but its description to go by.
#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/capture.h"
#include "link/capture_file.h"
#include "link/frame_log.h"
#include "link/frame_log_text.h"
#include "link/link_event_queue.h"
#include "link/link_state.h"
#include "link/link_workers.h"
#include "link/serial_port.h"
#include "protocol/protocol_description.h"
#include "simulator/frame_events.h"
#include "util/capture_time.h"
#include "util/pty_pair.h"
#include "util/scratch_dir.h"

namespace scooter::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using role_timing::Ms;

// A made-up bench link: a six-byte request with two start bytes (a
// two-byte throttle and a cruise bit), a five-byte response with one start
// byte and a frame counter (power and a brake bit), both closed by the XOR
// checksum, at 4800 baud. Its waits are its own, shorter than any built-in
// protocol's, and so are its notification intervals and capture length.
constexpr FieldRow kBenchFields[] = {
    {.field = Field::Throttle, .direction = Direction::Request, .byte = 2, .width = 2},
    {.field = Field::Cruise, .direction = Direction::Request, .byte = 4, .bits = 0x01},
    {.field = Field::Power, .direction = Direction::Response, .byte = 2},
    {.field = Field::Brake, .direction = Direction::Response, .byte = 3, .bits = 0x80},
};
constexpr HuntWaits kBenchHunt{Ms{300}, Ms{300}, Ms{300}};
constexpr RoleTiming BenchTiming(const char* capturePrefix) {
  return {.singleRead = kBenchHunt,
          .continuousHunt = kBenchHunt,
          .continuousFrame = Ms{300},
          .rxNotifyEvery = 2,
          .txNotifyEvery = 3,
          .txPause = Ms{20},
          .captureHunt = kBenchHunt,
          .captureFrame = Ms{300},
          .capture = {.frameCount = 4, .namePrefix = capturePrefix}};
}
constexpr ProtocolDescription kBenchLink{
    .kind = ProtocolKind::None,
    .commandLineName = "bench",
    .logName = "bench",
    .controllerItemText = nullptr,
    .displayItemText = nullptr,
    .openBaud = 4800,
    .commandBaud = 4800,
    .framesSent = true,
    .request = {.start = {0xA5, 0x5A}, .startCount = 2, .length = 6, .checksum = Checksum::Xor},
    .response = {.start = {0xC3, 0x00}, .startCount = 1, .length = 5, .counter = 1, .checksum = Checksum::Xor},
    .fields = kBenchFields,
    .controller = BenchTiming("bk"),
    .display = BenchTiming("km"),
};

// The frame with its last byte set so that the XOR of all its bytes is 0.
Bytes Checked(Bytes f) {
  f.back() = 0;
  for (std::size_t i = 0; i + 1 < f.size(); ++i) f.back() ^= f[i];
  return f;
}

// Request i: throttle 10 i, cruise on for odd i.
Bytes Request(int i) { return Checked({0xA5, 0x5A, 0x00, static_cast<std::uint8_t>(10 * i), static_cast<std::uint8_t>(i & 1), 0}); }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Head(const Frame& f, std::size_t n) { return Bytes(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(n)); }

std::vector<FieldValue> RequestFields(int i) { return {{Field::Throttle, 10 * i}, {Field::Cruise, i & 1}}; }

class ThirdProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    registration = RegisterProtocol(kBenchLink);
    ASSERT_TRUE(registration) << "the description is consistent and its name free";
    kind = registration.Kind();
    ASSERT_TRUE(pty.Ok());
    std::string reason;
    ASSERT_TRUE(port.Open(pty.SlavePath(), kind, reason)) << reason;
    link.ActiveProtocol.store(kind);
    link.SetNotifier(queue.Notifier());
    link.FrameLogSink.store(&log);
  }

  void TearDown() override {
    link.StopAllWorkers();
    port.Close(false);
  }

  WorkerContext Context(LinkRole role) { return WorkerContext{link, *port.Device(), port.ConnectedFlag(), role, 1, 1}; }

  // Events until one of `kind` came (it included) or `timeout` passed.
  std::vector<LinkEvent> EventsUntil(LinkEvent::Kind last, std::chrono::milliseconds timeout = 3s) {
    std::vector<LinkEvent> events;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      std::optional<LinkEvent> e = queue.Pop(left);
      if (!e) break;
      events.push_back(*e);
      if (e->kind == last) break;
    }
    return events;
  }

  std::vector<FrameLogEntry> Logged() {
    std::vector<FrameLogEntry> entries;
    log.Drain(entries);
    return entries;
  }

  ProtocolRegistration registration;
  ProtocolKind kind = ProtocolKind::None;
  // Declared before the link: the workers, joined by the link's destructor,
  // use the port's device, the queue and the log.
  PtyPair pty;
  SerialPort port;
  LinkEventQueue queue;
  FrameLog log;
  LinkState link;
};

TEST_F(ThirdProtocol, TheRegistryKnowsItByKindAndName) {
  EXPECT_NE(kind, ProtocolKind::None);
  for (const ProtocolDescription* builtIn : BuiltInProtocols()) EXPECT_NE(kind, builtIn->kind);
  EXPECT_EQ(FindProtocol(kind), &registration.Description());
  EXPECT_EQ(FindProtocol("bench"), &registration.Description());
  EXPECT_EQ(ProtocolName(kind), "bench");
  // The port opens at its rate.
  EXPECT_EQ(port.CurrentBaud(), 4800);
  termios line{};
  ASSERT_EQ(tcgetattr(pty.MasterFd(), &line), 0);
  EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B4800));
}

// The controller's continuous reader takes the requests by their start
// bytes, length and checksum, skips the noise, takes a frame garbled in its
// place marked bad, counts on and announces every second frame, each event
// carrying its frame; the frame log decodes every one through the test's
// field table.
TEST_F(ThirdProtocol, ContinuousReaderHandsItsFramesToTheWindowAndTheLog) {
  const std::int64_t start = log.StartMs();
  link.StartWorker(Worker::ContinuousRead, [ctx = Context(LinkRole::Controller)] { ContinuousReadThread(ctx); });
  Bytes garbled = Request(9);
  garbled[3] ^= 0x01;
  pty.Send(Concat({{0x00, 0xA5, 0x11}, Request(0), Request(1), {0x42}, Request(2), garbled, Request(3), Request(4)}));
  const std::vector<Bytes> taken = {Request(0), Request(1), Request(2), garbled, Request(3), Request(4)};

  const std::vector<LinkEvent> events = EventsUntil(LinkEvent::Kind::ReaderTimedOut);
  ASSERT_FALSE(events.empty());
  std::vector<std::int32_t> statuses;
  for (const LinkEvent& e : events) {
    if (e.kind != LinkEvent::Kind::ShowRx) continue;
    statuses.push_back(e.linkStatus);
    EXPECT_EQ(e.record.protocol, kind);
    EXPECT_EQ(e.reader, Worker::ContinuousRead);
    ASSERT_EQ(e.record.length, 6u);
    EXPECT_EQ(Head(e.record.bytes, 6), taken[static_cast<std::size_t>(e.linkStatus - 1)]) << "status " << e.linkStatus;
  }
  // The first frame at once, then every second one.
  EXPECT_EQ(statuses, (std::vector<std::int32_t>{1, 3, 5}));
  EXPECT_EQ(events.back().kind, LinkEvent::Kind::ReaderTimedOut);
  EXPECT_EQ(events.back().linkStatus, kLinkStatusSilentAfterFrames);
  EXPECT_EQ(link.FramesReceived.load(), 6u);

  const std::vector<FrameLogEntry> entries = Logged();
  ASSERT_EQ(entries.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    const FrameLogEntry& entry = entries[i];
    const bool bad = i == 3;
    const int n = static_cast<int>(i < 3 ? i : i - 1);  // the request's number
    EXPECT_EQ(Head(entry.bytes, entry.length), taken[i]) << "frame " << i;
    EXPECT_EQ(entry.protocol, kind);
    EXPECT_EQ(entry.checksum, bad ? ChecksumVerdict::Bad : ChecksumVerdict::Ok);
    EXPECT_FALSE(entry.hasUnmasked);
    const nlohmann::ordered_json line = FrameEvent(entry, start);
    EXPECT_EQ(line["protocol"], "bench");
    EXPECT_EQ(line["hex"], FrameHex(entry));
    EXPECT_EQ(line["checksum_ok"], !bad);
    EXPECT_FALSE(line.contains("unmasked"));
    if (bad) continue;
    EXPECT_EQ(DecodeFrameFields(entry), RequestFields(n)) << "frame " << i;
    EXPECT_EQ(line["fields"].dump(), (nlohmann::ordered_json{{"throttle", 10 * n}, {"cruise", n & 1}}).dump());
  }
  // The window's rx line renders the record the event carries.
  std::string rxFields;
  AppendReceivedFields(rxFields, events.front().record);
  EXPECT_EQ(rxFields, R"({"throttle":0,"cruise":0})");
}

// The sender steps the response's counter, closes each frame with its
// checksum and writes the description's five bytes, at its own pause; the
// window hears of every third frame.
TEST_F(ThirdProtocol, SenderWritesItsFramesOnTheWire) {
  link.WithTx([&] { link.TxFrame = Frame{0xC3, 0x07, 0x2A, 0x80}; });
  link.StartWorker(Worker::Sender, [ctx = Context(LinkRole::Controller)] { SenderThread(ctx); });
  const Bytes wire = pty.Receive(15, 3s);
  const std::vector<LinkEvent> events = EventsUntil(LinkEvent::Kind::ShowTx);
  link.StopWorkers({Worker::Sender});
  EXPECT_EQ(wire, Concat({Checked({0xC3, 0x08, 0x2A, 0x80, 0}), Checked({0xC3, 0x09, 0x2A, 0x80, 0}),
                          Checked({0xC3, 0x0A, 0x2A, 0x80, 0})}));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, LinkEvent::Kind::ShowTx);
  EXPECT_EQ(Head(events.back().tx, 5), Checked({0xC3, 0x0A, 0x2A, 0x80, 0})) << "the third frame";

  std::vector<FrameLogEntry> sent;
  for (const FrameLogEntry& entry : Logged())
    if (entry.direction == FrameDirection::Tx) sent.push_back(entry);
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0].checksum, ChecksumVerdict::Ok);
  EXPECT_EQ(DecodeFrameFields(sent[0]), (std::vector<FieldValue>{{Field::Power, 0x2A}, {Field::Brake, 1}}));
}

// The capture records the description's four frames into a file named by
// its rule, which the capture file reader then knows by the description
// alone, under that name or any other.
TEST_F(ThirdProtocol, CaptureFileIsWrittenAndReadBack) {
  ScratchDir dir;
  const std::tm when = CaptureTime();
  const CaptureSettings settings{[when] { return when; }, dir.Path()};
  link.StartWorker(Worker::Capture,
                   [ctx = Context(LinkRole::Controller), settings] { CaptureThread(ctx, settings); });
  pty.Send(Concat({{0x5A, 0x5A}, Request(0), Request(1), Request(2), Request(3)}));
  const std::vector<LinkEvent> events = EventsUntil(LinkEvent::Kind::CaptureEnded);
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().captureEnd, LinkEvent::CaptureEnd::Written) << events.back().detail;
  std::size_t shown = 0;
  for (const LinkEvent& e : events) {
    if (e.kind != LinkEvent::Kind::ShowRx) continue;
    ++shown;
    EXPECT_EQ(e.reader, Worker::Capture);
  }
  EXPECT_EQ(shown, 2u) << "the first frame, and the last once the file is written";

  const std::filesystem::path file = dir.Path() / "bk12152207.txt";
  EXPECT_EQ(events.back().file, file.string());
  EXPECT_EQ(ReadWholeFile(file), "15.12.2026 22:7\r\n"
                                 "A5 5A 00 00 00 FF ;0\r\n"
                                 "A5 5A 00 0A 01 F4 ;1\r\n"
                                 "A5 5A 00 14 00 EB ;2\r\n"
                                 "A5 5A 00 1E 01 E0 ;3\r\n");

  std::filesystem::copy_file(file, dir.Path() / "capture.txt");
  for (const char* name : {"bk12152207.txt", "capture.txt"}) {
    std::vector<CaptureFileFrame> frames;
    const CaptureFileTotals totals = ReadCaptureFile(dir.Path() / name, [&](const CaptureFileItem& item) {
      if (const auto* frame = std::get_if<CaptureFileFrame>(&item)) frames.push_back(*frame);
      EXPECT_FALSE(std::holds_alternative<CaptureFileError>(item)) << name;
      return true;
    });
    EXPECT_EQ(totals.layout.role, LinkRole::Controller) << name;
    EXPECT_EQ(totals.layout.protocol, kind) << name;
    EXPECT_EQ(totals.errors, 0u) << name;
    ASSERT_EQ(frames.size(), 4u) << name;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(frames[static_cast<std::size_t>(i)].entry.checksum, ChecksumVerdict::Ok);
      EXPECT_EQ(DecodeFrameFields(frames[static_cast<std::size_t>(i)].entry), RequestFields(i)) << name;
    }
  }
}

}  // namespace
}  // namespace scooter::testing
