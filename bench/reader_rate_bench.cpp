// The highest rate of back-to-back frames each continuous reader takes
// without losing one, as a multiple of the line rate at 115200 baud
// (11520 bytes/s with 10 bits a byte). A pseudo-terminal has no baud rate,
// so the device side writes as fast as the reader takes the bytes.
//
// With --log the frame log is attached and drained every 100 ms, as the
// log window does, so the two runs show what the log costs a reader.
//
//   build/bench/reader_rate_bench [frames per reader] [--log]
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "link/frame_log.h"
#include "link/link_event_queue.h"
#include "link/link_state.h"
#include "link/link_workers.h"
#include "serial/serial_device.h"

using namespace std::chrono;
using namespace std::chrono_literals;
using namespace scooter;

namespace {

constexpr double kLineBytesPerSecond = 115200.0 / 10.0;

struct Row {
  const char* name;
  LinkRole role;
  ProtocolKind protocol;
};

constexpr Row kRows[] = {
    {"Zentor2 Halten RS requests", LinkRole::Controller, kHaltenRsKind},
    {"Zentor2 QS-S4 requests", LinkRole::Controller, kQsS4Kind},
    {"Ostrel Halten RS responses", LinkRole::Display, kHaltenRsKind},
    {"Ostrel QS-S4 responses", LinkRole::Display, kQsS4Kind},
};

bool WriteAll(int fd, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, data, n);
    if (w < 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

void Measure(const Row& row, std::size_t frames, bool withLog) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
  std::string reason, error;
  auto device = SerialDevice::Open(ptsname(master), reason);
  if (!device) {
    std::fprintf(stderr, "%s: %s\n", row.name, reason.c_str());
    return;
  }
  device->Apply(*ParseDeviceControl("baud=115200 parity=N data=8 stop=1", error), error);

  const FrameShape& shape = ProfileFor(row.role, row.protocol).received;
  std::vector<std::uint8_t> stream;
  stream.reserve(frames * shape.length);
  for (std::size_t i = 0; i < frames; ++i) {
    std::vector<std::uint8_t> f(shape.length, 0);
    for (std::size_t k = 0; k < shape.startCount; ++k) f[k] = shape.start[k];
    f[shape.length - 2] = static_cast<std::uint8_t>(i);
    // A whole frame: the Zentor2 reader takes only frames whose XOR holds.
    for (std::size_t k = 0; k + 1 < shape.length; ++k) f[shape.length - 1] ^= f[k];
    stream.insert(stream.end(), f.begin(), f.end());
  }

  LinkState link;
  link.SetNotifier([](const LinkEvent&) {});
  link.ActiveProtocol.store(row.protocol);
  // The log holds a whole run, so a slow drain costs no entries here.
  FrameLog log(frames + 1);
  if (withLog) link.FrameLogSink.store(&log);
  std::atomic<bool> draining{withLog};
  std::uint64_t logged = 0;
  std::thread drainer([&] {
    std::vector<FrameLogEntry> batch;
    while (draining.load()) {
      std::this_thread::sleep_for(100ms);
      batch.clear();
      logged += log.Drain(batch);
    }
  });
  std::atomic<bool> connected{true};
  const WorkerContext ctx{link, *device, connected, row.role, 1, 1};
  link.StartWorker(Worker::ContinuousRead, [ctx] { ContinuousReadThread(ctx); });

  const auto start = steady_clock::now();
  std::thread feeder([&] { WriteAll(master, stream.data(), stream.size()); });
  const auto deadline = start + 120s;
  while (link.LinkStatus.load() < static_cast<std::int32_t>(frames) && steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);  // the benchmark's own polling, not the reader's
  const double seconds = duration<double>(steady_clock::now() - start).count();
  feeder.join();
  const auto stored = link.LinkStatus.load();
  link.StopAllWorkers();
  draining.store(false);
  drainer.join();
  std::vector<FrameLogEntry> rest;
  logged += log.Drain(rest);
  close(master);

  const double bytesPerSecond = static_cast<double>(frames * shape.length) / seconds;
  std::printf("%-28s %8zu frames in %6.3f s: %9.0f bytes/s = %6.1f x the 115200-baud line rate, %s", row.name, frames,
              seconds, bytesPerSecond, bytesPerSecond / kLineBytesPerSecond,
              stored == static_cast<std::int32_t>(frames) ? "none lost" : "FRAMES LOST");
  if (withLog)
    std::printf(", log: %llu entries, %llu dropped", static_cast<unsigned long long>(logged),
                static_cast<unsigned long long>(log.Dropped()));
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t frames = argc > 1 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[1]))) : 100000;
  const bool withLog = argc > 2 && std::string(argv[2]) == "--log";
  for (const Row& row : kRows) Measure(row, frames, withLog);
  return 0;
}
