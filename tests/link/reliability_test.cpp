// Readers fed noise, long streams and lost devices: they take exactly the
// frames their hunting rules give, lose none, and never spin.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>

#include "util/link_fixture.h"
#include "protocol/halten.h"
#include "protocol/hex_text.h"
#include "protocol/protocol_registry.h"
#include "link/frame_log.h"
#include "link/capture.h"

namespace scooter::testing {
namespace {

using namespace std::chrono_literals;

// The frames a reader that hunts for every frame takes from `stream`.
std::vector<Bytes> HuntAll(const Bytes& stream, const FrameShape& shape) {
  std::vector<Bytes> frames;
  std::size_t i = 0;
  while (i < stream.size()) {
    if (stream[i++] != shape.start[0]) continue;
    if (shape.startCount == 2) {
      if (i >= stream.size()) break;
      if (stream[i++] != shape.start[1]) continue;
    }
    const std::size_t rest = shape.length - shape.startCount;
    if (i + rest > stream.size()) break;
    Bytes frame(shape.start.begin(), shape.start.begin() + shape.startCount);
    frame.insert(frame.end(), stream.begin() + i, stream.begin() + i + rest);
    frames.push_back(frame);
    i += rest;
  }
  return frames;
}

// The controller's continuous reader: every frame that begins with the start
// bytes and passes its checksum, found by sliding one byte at a time.
std::vector<Bytes> WholeFramesIn(const Bytes& stream, const FrameShape& shape) {
  std::vector<Bytes> frames;
  for (std::size_t i = 0; i + shape.length <= stream.size();) {
    const Bytes candidate(stream.begin() + i, stream.begin() + i + shape.length);
    if (std::equal(shape.start.begin(), shape.start.begin() + shape.startCount, candidate.begin()) &&
        XorChecksum(candidate) == 0) {
      frames.push_back(candidate);
      i += shape.length;
    } else {
      ++i;
    }
  }
  return frames;
}

// A valid frame of the shape carrying `serial` in its last payload bytes.
Bytes MakeFrame(const FrameShape& shape, std::uint32_t serial) {
  Bytes f(shape.length, 0x00);
  std::copy_n(shape.start.begin(), shape.startCount, f.begin());
  f[shape.length - 3] = static_cast<std::uint8_t>(serial >> 8);
  f[shape.length - 2] = static_cast<std::uint8_t>(serial);
  f[shape.length - 1] = XorChecksum(std::span<const std::uint8_t>(f.data(), shape.length - 1));
  return f;
}

Bytes NoisyStream(const FrameShape& shape, std::size_t frames, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> byte(0, 255), gap(0, 12);
  Bytes stream;
  for (std::size_t i = 0; i < frames; ++i) {
    for (int n = gap(random); n > 0; --n) stream.push_back(static_cast<std::uint8_t>(byte(random)));
    const Bytes f = MakeFrame(shape, static_cast<std::uint32_t>(i));
    stream.insert(stream.end(), f.begin(), f.end());
  }
  return stream;
}

Bytes BackToBack(const FrameShape& shape, std::size_t frames) {
  Bytes stream;
  stream.reserve(frames * shape.length);
  for (std::size_t i = 0; i < frames; ++i) {
    const Bytes f = MakeFrame(shape, static_cast<std::uint32_t>(i));
    stream.insert(stream.end(), f.begin(), f.end());
  }
  return stream;
}

// The sanitizers hold freed memory back (quarantine, shadow memory), so the
// resident size says nothing about leaks in their builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentSizeMeaningful = false;
#else
constexpr bool kResidentSizeMeaningful = true;
#endif

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct StreamCase {
  const char* name;
  LinkRole role;
  int protocol;
  bool noisy;
  std::size_t frames;
};

class ContinuousStream : public LinkFixture, public ::testing::WithParamInterface<StreamCase> {};

// The reader stores exactly the frames the hunting rules give, and every
// notification shows the frame the rules put at its count: nothing lost,
// nothing reordered. The test's queue, as the headless mode's, lets frame
// snapshots go when more than kMaxWaiting wait (a test thread slowed by a
// busy machine falls that far behind a soak): such a notification is
// counted as let go, and those shown still step by multiples of n.
TEST_P(ContinuousStream, TakesExactlyTheFramesItsRulesGive) {
  const StreamCase& c = GetParam();
  RecordingLogic logic(c.role);
  logic.m_protocol = c.protocol;
  Wire(logic);
  const LinkProfile& profile = ProfileFor(c.role, ComboProtocol(c.role, c.protocol)->kind);
  const FrameShape& shape = profile.received;
  const Bytes stream = c.noisy ? NoisyStream(shape, c.frames, 7) : BackToBack(shape, c.frames);
  const auto expected = c.role == LinkRole::Display ? HuntAll(stream, shape) : WholeFramesIn(stream, shape);
  ASSERT_GT(expected.size(), 20u);

  // The controller notifies on its first frame and then every n-th; the
  // display on every n-th.
  const std::size_t n = profile.rxNotifyEvery;
  const std::size_t notifications = c.role == LinkRole::Display ? expected.size() / n : 1 + (expected.size() - 1) / n;
  // The test's own record is not the program's growth: its room is made
  // resident before the measure begins (reserving alone leaves the pages to
  // be touched while streaming).
  logic.shown.resize(notifications);
  logic.shown.clear();
  const long residentBefore = ResidentKiB();
  logic.ContinuousRead();
  std::thread device([&] { pty.Send(stream, 120s); });
  const bool all = PumpUntil(
      logic, [&] { return logic.shown.size() + queue.SnapshotsDropped() >= notifications; }, 120s);
  device.join();
  ASSERT_TRUE(all) << logic.shown.size() << " shown and " << queue.SnapshotsDropped() << " let go of "
                   << notifications << " notifications";
  // The frames after the last notification are stored as well.
  PumpUntil(logic, [&] { return logic.Link().FramesReceived.load() >= expected.size(); }, 10s);
  EXPECT_EQ(logic.Link().FramesReceived.load(), expected.size());
  ASSERT_FALSE(logic.shown.empty());
  std::int32_t previous = 0;
  for (std::size_t j = 0; j < logic.shown.size(); ++j) {
    const LinkEvent& e = logic.shown[j];
    const auto count = static_cast<std::size_t>(e.linkStatus);
    ASSERT_GT(e.linkStatus, previous) << "notification " << j;
    const std::size_t phase = c.role == LinkRole::Display ? 0 : 1;
    ASSERT_EQ((count - phase) % n, 0u) << "notification " << j << " at count " << count;
    ASSERT_EQ(e.record.length, shape.length) << "notification " << j;
    ASSERT_EQ(Bytes(e.record.bytes.begin(), e.record.bytes.begin() + shape.length), expected[count - 1])
        << "frame " << count;
    previous = e.linkStatus;
  }
  logic.Disconnect();
  if (kResidentSizeMeaningful) {
    // A test thread slowed by a busy machine may let the queue fill to its
    // bound, which it may then keep; beyond that nothing may grow.
    const long queueKiB = static_cast<long>(LinkEventQueue::kMaxWaiting * sizeof(LinkEvent) / 1024);
    EXPECT_LT(ResidentKiB() - residentBefore, queueKiB + 6 * 1024) << "memory grew while streaming";
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, ContinuousStream,
                         ::testing::Values(StreamCase{"ControllerHaltenNoise", LinkRole::Controller, 1, true, 3000},
                                           StreamCase{"ControllerQsS4Noise", LinkRole::Controller, 2, true, 3000},
                                           StreamCase{"DisplayHaltenNoise", LinkRole::Display, 1, true, 3000},
                                           StreamCase{"DisplayQsS4Noise", LinkRole::Display, 2, true, 3000},
                                           StreamCase{"ControllerHaltenSoak", LinkRole::Controller, 1, false, 100000},
                                           StreamCase{"DisplayHaltenSoak", LinkRole::Display, 1, false, 100000}),
                         [](const auto& param_info) { return param_info.param.name; });

// A line that hiccups once in a run of frames: a stray byte (a power-up
// glitch), a burst of noise, or a byte lost. The frames before and after it
// are all read as sent, in order; the readers that read back to back (the
// controller's continuous reader, both captures) take whole frames only and
// lose no frame the hiccup did not touch, so a capture file holds only
// aligned frames. The bytes the hiccup left outside any frame are one noise
// entry in the frame log, with their count, where they were.
enum class Hiccup { StrayByte, NoiseBurst, LostByte };

struct HiccupCase {
  std::string name;
  LinkRole role;
  ProtocolKind protocol;
  Hiccup hiccup;
  bool capture;
};

class LineHiccup : public LinkFixture, public ::testing::WithParamInterface<HiccupCase> {};

TEST_P(LineHiccup, FramesAfterItAreReadRight) {
  const HiccupCase& c = GetParam();
  const LinkProfile& profile = ProfileFor(c.role, c.protocol);
  const FrameShape& shape = profile.received;
  const std::size_t total = c.capture ? profile.capture.frameCount + 5 : 40;
  constexpr std::size_t kAt = 10;  // the frame the hiccup follows (or cuts)

  std::vector<Bytes> frames;
  Bytes stream;
  std::mt19937 random(11);
  for (std::size_t i = 0; i < total; ++i) {
    frames.push_back(MakeFrame(shape, static_cast<std::uint32_t>(i + 1)));
    stream.insert(stream.end(), frames.back().begin(), frames.back().end());
    if (i != kAt) continue;
    switch (c.hiccup) {
      case Hiccup::StrayByte: stream.push_back(0x00); break;
      case Hiccup::NoiseBurst:
        for (int n = 0; n < 25; ++n) stream.push_back(static_cast<std::uint8_t>(random()));
        break;
      case Hiccup::LostByte: stream.erase(stream.end() - static_cast<std::ptrdiff_t>(shape.length / 2)); break;
    }
  }
  std::vector<Bytes> whole = frames;  // what a reader that checks every frame takes
  if (c.hiccup == Hiccup::LostByte) whole.erase(whole.begin() + kAt);
  const bool checksEveryFrame = c.capture || c.role == LinkRole::Controller;

  RecordingLogic logic(c.role);
  logic.SelectProtocol(c.protocol);
  FrameLog log;
  logic.Link().FrameLogSink.store(&log);
  const auto dir = std::filesystem::temp_directory_path() / ("hiccup-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  logic.SetCaptureSettings({[] { return std::tm{}; }, dir});
  Wire(logic);
  if (c.capture)
    logic.Capture();
  else
    logic.ContinuousRead();
  pty.Send(stream, 20s);

  std::vector<FrameLogEntry> entries;
  std::vector<Bytes> taken;
  std::vector<std::pair<std::size_t, std::uint64_t>> noise;  // frames taken before it, its bytes
  std::uint64_t takenBytes = 0;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while ((taken.empty() || taken.back() != (c.capture ? whole[profile.capture.frameCount - 1] : frames.back())) &&
         std::chrono::steady_clock::now() < deadline) {
    while (auto e = queue.Pop(10ms)) logic.HandleLinkEvent(*e);
    entries.clear();
    log.Drain(entries, SIZE_MAX, FrameLog::Noise::Keep);
    for (const FrameLogEntry& e : entries) {
      if (e.kind == FrameLogKind::Noise) {
        noise.emplace_back(taken.size(), e.noiseBytes);
        continue;
      }
      takenBytes += e.length;
      if (checksEveryFrame) {
        EXPECT_EQ(e.checksum, ChecksumVerdict::Ok) << "a frame that is not whole was taken";
      }
      if (e.checksum == ChecksumVerdict::Ok) taken.emplace_back(e.bytes.begin(), e.bytes.begin() + e.length);
    }
  }
  ASSERT_GE(taken.size(), kAt);
  for (std::size_t i = 0; i < kAt; ++i) EXPECT_EQ(taken[i], frames[i]) << "frame " << i;
  if (checksEveryFrame) {
    const std::size_t expected = c.capture ? profile.capture.frameCount : whole.size();
    ASSERT_EQ(taken.size(), expected);
    for (std::size_t i = 0; i < expected; ++i) ASSERT_EQ(taken[i], whole[i]) << "frame " << i;
  } else {
    // The display hunts each frame by its start byte: what the hiccup
    // touched may cost the frame after it too, never more.
    ASSERT_GE(taken.size(), total - kAt - 2);
    for (std::size_t i = 1; i < total - kAt - 2; ++i)
      ASSERT_EQ(taken[taken.size() - i], frames[total - i]) << "frame " << total - i;
  }

  if (checksEveryFrame) {
    const std::uint64_t lost = c.hiccup == Hiccup::StrayByte ? 1 : c.hiccup == Hiccup::NoiseBurst ? 25 : shape.length - 1;
    const std::size_t before = c.hiccup == Hiccup::LostByte ? kAt : kAt + 1;
    EXPECT_EQ(noise, (std::vector<std::pair<std::size_t, std::uint64_t>>{{before, lost}}));
  } else if (c.hiccup == Hiccup::StrayByte) {
    EXPECT_EQ(noise, (std::vector<std::pair<std::size_t, std::uint64_t>>{{kAt + 1, 1}}));
  }
  if (!c.capture) {
    // Every byte is in a frame or in the noise.
    std::uint64_t noiseBytes = 0;
    for (const auto& [at, bytes] : noise) noiseBytes += bytes;
    EXPECT_EQ(takenBytes + noiseBytes, stream.size());
  }

  if (c.capture) {
    ASSERT_TRUE(PumpUntil(logic, [&] { return logic.m_captureButtonEnabled; }, 10s));
    EXPECT_EQ(logic.Link().LinkStatus.load(), kLinkStatusCaptureWritten);
    Bytes kept;
    for (std::size_t i = 0; i < profile.capture.frameCount; ++i) kept.insert(kept.end(), whole[i].begin(), whole[i].end());
    std::ifstream in(dir / CaptureFileName(profile.capture, std::tm{}), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(text, FormatCaptureFile(profile.capture, kept, std::tm{}));
  }
  logic.Disconnect();
  std::filesystem::remove_all(dir);
}

std::vector<HiccupCase> HiccupCases() {
  std::vector<HiccupCase> cases;
  for (const auto& [role, roleName] : {std::pair{LinkRole::Controller, "Controller"}, {LinkRole::Display, "Display"}})
    for (const auto& [protocol, protocolName] :
         {std::pair{kHaltenRsKind, "Halten"}, {kQsS4Kind, "QsS4"}})
      for (const auto& [hiccup, hiccupName] : {std::pair{Hiccup::StrayByte, "StrayByte"},
                                               {Hiccup::NoiseBurst, "NoiseBurst"},
                                               {Hiccup::LostByte, "LostByte"}})
        for (const bool capture : {false, true})
          cases.push_back({std::string(roleName) + protocolName + hiccupName + (capture ? "Capture" : "Continuous"),
                           role, protocol, hiccup, capture});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Readers, LineHiccup, ::testing::ValuesIn(HiccupCases()),
                         [](const auto& param_info) { return param_info.param.name; });

TEST_F(LinkFixture, CaptureSoakKeepsEveryFrameOfEveryRun) {
  RecordingLogic logic(LinkRole::Display);
  logic.m_protocol = 1;
  const auto dir = std::filesystem::temp_directory_path() / ("soak-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  logic.SetCaptureSettings({[] { return std::tm{}; }, dir});
  Wire(logic);
  const LinkProfile& profile = ProfileFor(LinkRole::Display, kHaltenRsKind);
  const CaptureRow& row = profile.capture;
  const FrameShape& shape = profile.received;
  const long residentBefore = ResidentKiB();
  std::size_t total = 0;
  for (std::uint32_t run = 0; total < 100000; ++run) {
    Bytes stream;
    for (std::size_t i = 0; i < row.frameCount; ++i) {
      const Bytes f = MakeFrame(shape, static_cast<std::uint32_t>(run * 600 + i));
      stream.insert(stream.end(), f.begin(), f.end());
    }
    logic.Capture();
    pty.Send(stream, 10s);
    ASSERT_TRUE(PumpUntil(
        logic, [&] { return logic.m_captureButtonEnabled; }, 10s))
        << "run " << run;
    ASSERT_EQ(logic.Link().LinkStatus.load(), 300) << "run " << run;
    std::ifstream in(dir / CaptureFileName(row, std::tm{}), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(text, FormatCaptureFile(row, stream, std::tm{})) << "run " << run;
    total += row.frameCount;
  }
  if (kResidentSizeMeaningful) {
    EXPECT_LT(ResidentKiB() - residentBefore, 8 * 1024);
  }
  std::filesystem::remove_all(dir);
}

struct LossCase {
  const char* name;
  LinkRole role;
  int command;  // 0 single, 1 continuous, 2 capture
  int simulate;
};

class DeviceLoss : public LinkFixture, public ::testing::WithParamInterface<LossCase> {};

TEST_P(DeviceLoss, ReportedOnceNoSpinNoFileAndConnectWorksAgain) {
  const LossCase& c = GetParam();
  RecordingLogic logic(c.role);
  logic.m_simulate = c.simulate;
  const auto dir = std::filesystem::temp_directory_path() / ("loss-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  logic.SetCaptureSettings({nullptr, dir});
  Wire(logic);
  if (c.command == 0)
    logic.SingleRead();
  else if (c.command == 1)
    logic.ContinuousRead();
  else
    logic.Capture();
  const FrameShape& shape = ProfileFor(c.role, kHaltenRsKind).received;
  // Mid-stream for the continuous reader and the capture; a single read is
  // still waiting for its frame (after one it would end and see nothing).
  if (c.command != 0) pty.Send(BackToBack(shape, 3));
  pty.CloseMaster();
  ASSERT_TRUE(PumpUntil(logic, [&] { return logic.lost > 0; }));
  while (auto e = queue.Pop(200ms)) logic.HandleLinkEvent(*e);
  EXPECT_EQ(logic.lost, 1);
  EXPECT_FALSE(logic.Port().IsOpen());
  EXPECT_EQ(logic.m_portStatusText, "Связь с " + pty.SlavePath() + " потеряна");
  EXPECT_FALSE(logic.m_portReason.empty());
  EXPECT_FALSE(logic.m_readButtonsEnabled);
  EXPECT_FALSE(logic.m_captureButtonEnabled);
  for (Worker w : kAllWorkers) EXPECT_FALSE(logic.Link().IsRunning(w));

  const double before = CpuSeconds();
  std::this_thread::sleep_for(1s);  // measuring what the process does while idle
  EXPECT_LT(CpuSeconds() - before, 0.05) << "something spins after the loss";
  EXPECT_TRUE(std::filesystem::is_empty(dir)) << "a cut-short capture wrote a file";
  std::filesystem::remove_all(dir);

  PtyPair again;  // the device comes back
  logic.SetPortOverride(again.SlavePath());
  logic.Connect();
  EXPECT_EQ(logic.m_portStatusText, "Соединение установ.");
  EXPECT_TRUE(logic.m_readButtonsEnabled);
}

INSTANTIATE_TEST_SUITE_P(Workers, DeviceLoss,
                         ::testing::Values(LossCase{"ControllerSingle", LinkRole::Controller, 0, 0},
                                           LossCase{"ControllerContinuousWithSender", LinkRole::Controller, 1, 1},
                                           LossCase{"DisplayContinuous", LinkRole::Display, 1, 0},
                                           LossCase{"DisplayCaptureWithSender", LinkRole::Display, 2, 1},
                                           LossCase{"ControllerCapture", LinkRole::Controller, 2, 0}),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace scooter::testing
