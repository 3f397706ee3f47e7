// The sender's period on a pseudo-terminal against its nominal pause, and how
// long a read command takes to stop the workers that run and start its own.
//
//   build/bench/sender_bench [frames per row] [stop rounds]
//
// A pty has no wire time: the flush returns at once, so the period measured
// is the pause plus what the sender itself costs (locks, finalisation, write,
// scheduling). On a real line the frame's time on the wire comes on top
// (125 ms for 15 bytes at 1200 baud).
//
// Each program adds its rows to kRows.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "protocol/frames.h"
#include "protocol/protocol_description.h"
#include "link/link_workers.h"
#include "simulator/simulator_core.h"

using namespace std::chrono;
using namespace std::chrono_literals;
using scooter::LinkRole;
using scooter::ProtocolKind;
using scooter::kHaltenRsKind;
using scooter::kQsS4Kind;

namespace {

struct SenderBenchRow {
  const char* name;
  LinkRole role;
  ProtocolKind protocol;
};

constexpr SenderBenchRow kRows[] = {
    {"Zentor2 Halten RS", LinkRole::Controller, kHaltenRsKind},
    {"Zentor2 QS-S4", LinkRole::Controller, kQsS4Kind},
    {"Ostrel Halten RS", LinkRole::Display, kHaltenRsKind},
    {"Ostrel QS-S4", LinkRole::Display, kQsS4Kind},
};

// A window-less core that sends a fixed frame; the content does not matter
// for timing, the finalisation runs all the same.
class BenchCore : public scooter::SimulatorCore {
 public:
  explicit BenchCore(LinkRole role) : SimulatorCore(role) {
    Link().SetNotifier([](const scooter::LinkEvent&) {});
  }
  ~BenchCore() override { Shutdown(); }

 protected:
  void ComposeTemplate() override { m_templateText = "36 00 00 00 00 00 00 00 00 00 05 75 31 5E 00 00 00 00 00 00"; }
  void OnShowTx(const scooter::LinkEvent&) override {}
  void OnShowRx(const scooter::LinkEvent&) override {}
};

struct Pty {
  int master = -1;
  std::string slave;
  bool Open() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    slave = ptsname(master);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    return true;
  }
  ~Pty() {
    if (master >= 0) close(master);
  }
  // Reads what has arrived within `timeout`; returns the byte count.
  std::size_t Read(milliseconds timeout) {
    pollfd pfd{master, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) return 0;
    std::uint8_t buffer[4096];
    const ssize_t n = read(master, buffer, sizeof buffer);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

bool Connect(BenchCore& core, const Pty& pty, ProtocolKind protocol) {
  core.SetPortOverride(pty.slave);
  core.SelectProtocol(protocol);
  core.Connect();
  if (!core.Port().PortConnected()) {
    std::fprintf(stderr, "%s: %s\n", core.m_portStatusText.c_str(), core.m_portReason.c_str());
    return false;
  }
  core.m_simulate = 1;
  return true;
}

// Arrival times of `frames` whole frames of `length` bytes.
std::vector<steady_clock::time_point> Arrivals(Pty& pty, std::size_t length, int frames) {
  std::vector<steady_clock::time_point> at;
  std::size_t bytes = 0;
  while (static_cast<int>(at.size()) < frames) {
    const std::size_t n = pty.Read(2s);
    if (n == 0) break;  // the sender stopped
    const auto now = steady_clock::now();
    const std::size_t before = bytes / length;
    bytes += n;
    for (std::size_t f = before; f < bytes / length; ++f) at.push_back(now);
  }
  return at;
}

void PeriodRow(const SenderBenchRow& row, int frames) {
  Pty pty;
  BenchCore core(row.role);
  if (!pty.Open() || !Connect(core, pty, row.protocol)) return;
  const scooter::LinkProfile& profile = scooter::ProfileFor(row.role, row.protocol);
  const milliseconds pause = profile.txPause;
  const std::size_t length = profile.sentLength;
  core.SingleRead();  // starts the sender; its reader times out, the sender goes on
  const auto at = Arrivals(pty, length, frames + 1);
  std::vector<double> deviation;
  for (std::size_t i = 1; i < at.size(); ++i) {
    deviation.push_back(duration<double, std::milli>(at[i] - at[i - 1]).count() - static_cast<double>(pause.count()));
  }
  std::vector<double> absolute(deviation.size());
  std::transform(deviation.begin(), deviation.end(), absolute.begin(), [](double d) { return std::abs(d); });
  std::printf(
      "%-20s pause %4lld ms  period - pause: median %+7.3f ms, p99 |dev| %7.3f ms, max |dev| %7.3f ms  (%zu periods)\n",
      row.name, static_cast<long long>(pause.count()), Percentile(deviation, 0.5), Percentile(absolute, 0.99),
      absolute.empty() ? 0.0 : *std::max_element(absolute.begin(), absolute.end()), deviation.size());
}

// A read command while a continuous reader waits for data and the sender is
// somewhere in its write, flush or pause: the time the command takes (stop
// and join the workers, switch the line, purge, start the new ones).
void StopRow(const SenderBenchRow& row, int rounds) {
  Pty pty;
  BenchCore core(row.role);
  if (!pty.Open() || !Connect(core, pty, row.protocol)) return;
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> offset(5, 200);
  std::vector<double> commandMs;
  for (int i = 0; i < rounds; ++i) {
    core.ContinuousRead();
    const auto until = steady_clock::now() + milliseconds(offset(random));
    while (steady_clock::now() < until) pty.Read(duration_cast<milliseconds>(until - steady_clock::now()));
    const auto start = steady_clock::now();
    core.SingleRead();
    commandMs.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
    while (pty.Read(0ms) > 0) {
    }
  }
  std::printf("%-20s read command with workers running: median %.3f ms, p99 %.3f ms, max %.3f ms  (%d rounds)\n",
              row.name, Percentile(commandMs, 0.5), Percentile(commandMs, 0.99),
              *std::max_element(commandMs.begin(), commandMs.end()), rounds);
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(2, std::atoi(argv[1])) : 60;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
  std::printf("Sender period on a pseudo-terminal (targets: median within 1 ms, p99 within 5 ms)\n");
  for (const SenderBenchRow& row : kRows) PeriodRow(row, frames);
  std::printf("\nStopping the running workers (target: under 20 ms)\n");
  for (const SenderBenchRow& row : kRows) StopRow(row, rounds);
  return 0;
}
