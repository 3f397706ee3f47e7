// How fast a stop ends a read in progress, and what a read costs while it
// waits for data that does not come. Runs on a pseudo-terminal pair.
//
//   build/bench/read_stop_bench [rounds]
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "serial/serial_device.h"
#include "serial/stop_event.h"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * (v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("pseudo-terminal");
    return 1;
  }
  std::string reason;
  auto device = scooter::SerialDevice::Open(ptsname(master), reason);
  if (!device) {
    std::fprintf(stderr, "open: %s\n", reason.c_str());
    return 1;
  }
  std::string error;
  device->Apply(*scooter::ParseDeviceControl("baud=1200 parity=N data=8 stop=1", error), error);

  // Stop latency: a read waits 500 ms for 15 bytes; another thread sets the
  // stop event after 20 ms; measure from the set to the read's return.
  std::vector<double> latencyMs;
  scooter::StopEvent stop;
  std::uint8_t buffer[20];
  for (int i = 0; i < rounds; ++i) {
    stop.Reset();
    steady_clock::time_point setAt;
    std::thread stopper([&] {
      std::this_thread::sleep_for(20ms);
      setAt = steady_clock::now();
      stop.Set();
    });
    device->ReadExact(buffer, 15, 500ms, &stop);
    const auto returned = steady_clock::now();
    stopper.join();
    latencyMs.push_back(duration<double, std::milli>(returned - setAt).count());
  }
  std::printf("stop ends a read in progress: median %.3f ms, p99 %.3f ms, max %.3f ms (%d rounds)\n",
              Percentile(latencyMs, 0.5), Percentile(latencyMs, 0.99),
              *std::max_element(latencyMs.begin(), latencyMs.end()), rounds);

  // CPU while waiting: one read waits 2 s for data that never comes.
  stop.Reset();
  const double cpuBefore = CpuSeconds();
  const auto wallBefore = steady_clock::now();
  device->ReadExact(buffer, 15, 2000ms, &stop);
  const double cpu = CpuSeconds() - cpuBefore;
  const double wall = duration<double>(steady_clock::now() - wallBefore).count();
  std::printf("CPU while a read waits with no data: %.3f ms over %.2f s (%.4f %% of a core)\n", cpu * 1e3, wall,
              100.0 * cpu / wall);
  close(master);
  return 0;
}
