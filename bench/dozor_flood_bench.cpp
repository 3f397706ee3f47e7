// Dozor headless with two taps under a flood: valid Halten RS requests fed
// into two pseudo-terminals at a multiple of the 115200-baud frame rate
// (768 frames/s a tap at 1 x) for some seconds, as a line does: a write
// about every 2 ms, and whole frames the port does not take dropped and
// counted (a line never waits for its listener). Dozor's standard output is
// read as it comes by this program, its resident memory sampled every
// 50 ms. Printed per round: frames the ptys took, frame lines seen, the
// frames_dropped Dozor told in its end line, what is unaccounted for
// (taken - seen - told), and resident memory at the start and at its peak.
//
//   build/bench/dozor_flood_bench [rounds [seconds [rate ...]]]
//   (3 rounds of 10 s at 300 x by default)
// DOZOR=PATH runs another build of dozor.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "resident.h"
#include "request_frame.h"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

using bench::kFrameLength;
using bench::Request;
constexpr double kFramesPerSecond = 115200.0 / 10.0 / kFrameLength;  // 768 at 1 x
constexpr int kTaps = 2;

// What the reader of standard output saw.
struct Seen {
  std::atomic<int> detected{0};
  std::array<std::atomic<std::uint64_t>, kTaps> frames{};
  std::string end;  // the end line, once it came
};

// Reads standard output line by line: frame lines counted per tap without
// parsing the JSON (the reader must not be what falls behind).
void ReadOutput(int fd, Seen& seen) {
  std::string pending;
  char buffer[1 << 16];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t from = 0;
    for (std::size_t nl; (nl = pending.find('\n', from)) != std::string::npos; from = nl + 1) {
      const std::string_view line(pending.data() + from, nl - from);
      if (line.starts_with("{\"event\":\"frame\"")) {
        const std::size_t tap = line.find("\"tap\":");
        if (tap != std::string_view::npos) {
          const int k = line[tap + 6] - '1';
          if (k >= 0 && k < kTaps) seen.frames[static_cast<std::size_t>(k)].fetch_add(1);
        }
      } else if (line.find("\"event\":\"detected\"") != std::string_view::npos) {
        seen.detected.fetch_add(1);
      } else if (line.find("\"event\":\"end\"") != std::string_view::npos) {
        seen.end = std::string(line);
      } else if (std::getenv("DOZOR_FLOOD_VERBOSE") != nullptr) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(std::min<std::size_t>(line.size(), 300)), line.data());
      }
    }
    pending.erase(0, from);
  }
}

// The number after `"key":` from `from` on in `line`; 0 when absent.
std::uint64_t NumberAfter(const std::string& line, const std::string& key, std::size_t from) {
  const std::size_t at = line.find("\"" + key + "\":", from);
  if (at == std::string::npos) return 0;
  return std::strtoull(line.c_str() + at + key.size() + 3, nullptr, 10);
}

// Writes whole frames into a non-blocking pty master: a frame the port took
// in part is completed (the line's bytes stay aligned), the rest of the
// chunk is dropped and counted.
struct Feed {
  int master = -1;
  std::uint64_t next = 0;
  std::uint64_t taken = 0;    // whole frames the pty took
  std::uint64_t dropped = 0;  // frames the pty had no room for
  std::vector<std::uint8_t> bytes;

  void Send(std::uint64_t n) {
    bytes.resize(n * kFrameLength);
    for (std::uint64_t i = 0; i < n; ++i) {
      const auto f = Request(next + i);
      std::copy(f.begin(), f.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i * kFrameLength));
    }
    next += n;
    const ssize_t w = write(master, bytes.data(), bytes.size());
    const std::size_t done = w > 0 ? static_cast<std::size_t>(w) : 0;
    std::size_t whole = done / kFrameLength;
    if (const std::size_t part = done % kFrameLength; part > 0) {
      for (std::size_t off = done; off < (whole + 1) * kFrameLength;) {
        pollfd room{master, POLLOUT, 0};
        if (poll(&room, 1, 1000) != 1) break;
        const ssize_t more = write(master, bytes.data() + off, (whole + 1) * kFrameLength - off);
        if (more > 0) off += static_cast<std::size_t>(more);
      }
      ++whole;
    }
    taken += whole;
    dropped += n - whole;
  }
};

struct Round {
  std::array<std::uint64_t, kTaps> taken{}, portDropped{}, seen{}, told{};
  long startKiB = 0, peakKiB = 0;
  bool ok = false;
};

Round RunOnce(const char* dozor, double rate, double seconds) {
  Round round;
  std::array<Feed, kTaps> feeds;
  std::array<std::string, kTaps> ports;
  for (int k = 0; k < kTaps; ++k) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return round;
    ports[static_cast<std::size_t>(k)] = ptsname(master);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    feeds[static_cast<std::size_t>(k)].master = master;
  }
  int out[2];
  if (pipe(out) != 0) return round;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    execl(dozor, dozor, "--headless", "--port", ports[0].c_str(), "--port", ports[1].c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  Seen seen;
  std::thread reader([&] { ReadOutput(out[0], seen); });

  // A frame every 20 ms on each tap until both detected their line; the
  // frames heard so far are the baseline.
  for (const auto limit = steady_clock::now() + 20s; seen.detected.load() < kTaps && steady_clock::now() < limit;) {
    for (Feed& f : feeds) f.Send(1);
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(300ms);
  std::array<std::uint64_t, kTaps> baseline{};
  for (std::size_t k = 0; k < kTaps; ++k) {
    baseline[k] = seen.frames[k].load();
    feeds[k].taken = feeds[k].dropped = 0;
  }
  round.startKiB = round.peakKiB = ResidentKiB(pid);

  std::atomic<bool> feeding{true};
  std::thread sampler([&] {
    while (feeding.load()) {
      round.peakKiB = std::max(round.peakKiB, ResidentKiB(pid));
      std::this_thread::sleep_for(50ms);
    }
  });
  const auto chunk = static_cast<std::uint64_t>(std::clamp(kFramesPerSecond * rate * 0.002, 1.0, 100000.0));
  const auto t0 = steady_clock::now();
  const auto total = static_cast<std::uint64_t>(kFramesPerSecond * rate * seconds);
  for (std::uint64_t sent = 0; sent < total;) {
    const std::uint64_t n = std::min(chunk, total - sent);
    for (Feed& f : feeds) f.Send(n);
    sent += n;
    const duration<double> due(static_cast<double>(sent) / (rate * kFramesPerSecond));
    std::this_thread::sleep_until(t0 + duration_cast<steady_clock::duration>(due));
  }
  // Until Dozor has shown what it took (its frame lines stop coming).
  std::array<std::uint64_t, kTaps> last{};
  for (auto stable = steady_clock::now(), limit = steady_clock::now() + 60s; steady_clock::now() < limit;) {
    std::this_thread::sleep_for(100ms);
    std::array<std::uint64_t, kTaps> now{};
    for (std::size_t k = 0; k < kTaps; ++k) now[k] = seen.frames[k].load();
    if (now != last) {
      last = now;
      stable = steady_clock::now();
    } else if (steady_clock::now() - stable > 1s) {
      break;
    }
  }
  feeding.store(false);
  sampler.join();
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  reader.join();
  close(out[0]);
  for (Feed& f : feeds) close(f.master);

  // The end line's taps, in order: each entry's frames_dropped.
  std::size_t from = seen.end.find("\"taps\":");
  for (std::size_t k = 0; k < kTaps && from != std::string::npos; ++k) {
    from = seen.end.find("{\"tap\":", from);
    if (from == std::string::npos) break;
    const std::size_t close = seen.end.find('}', from);
    const std::string entry = seen.end.substr(from, close - from);
    round.told[k] = NumberAfter(entry, "frames_dropped", 0);
    from = close;
  }
  for (std::size_t k = 0; k < kTaps; ++k) {
    round.taken[k] = feeds[k].taken;
    round.portDropped[k] = feeds[k].dropped;
    round.seen[k] = seen.frames[k].load() - baseline[k];
  }
  round.ok = !seen.end.empty();
  if (std::getenv("DOZOR_FLOOD_VERBOSE") != nullptr) std::fprintf(stderr, "%s\n", seen.end.c_str());
  return round;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;
  std::vector<double> rates;
  for (int i = 3; i < argc; ++i) rates.push_back(std::atof(argv[i]));
  if (rates.empty()) rates = {300};
  const char* dozor = std::getenv("DOZOR") != nullptr ? std::getenv("DOZOR") : DOZOR_EXE;

  std::printf("%6s %5s %4s %10s %10s %10s %10s %10s %9s %9s\n", "rate", "round", "tap", "taken", "not taken",
              "seen", "told", "untold", "MiB start", "MiB peak");
  for (const double rate : rates) {
    for (int r = 0; r < rounds; ++r) {
      const Round round = RunOnce(dozor, rate, seconds);
      if (!round.ok) {
        std::printf("%5.0fx %5d  no end line\n", rate, r + 1);
        continue;
      }
      for (std::size_t k = 0; k < kTaps; ++k) {
        const long long untold = static_cast<long long>(round.taken[k]) - static_cast<long long>(round.seen[k]) -
                                 static_cast<long long>(round.told[k]);
        std::printf("%5.0fx %5d %4zu %10llu %10llu %10llu %10llu %10lld %9.1f %9.1f\n", rate, r + 1, k + 1,
                    static_cast<unsigned long long>(round.taken[k]),
                    static_cast<unsigned long long>(round.portDropped[k]),
                    static_cast<unsigned long long>(round.seen[k]), static_cast<unsigned long long>(round.told[k]),
                    untold, static_cast<double>(round.startKiB) / 1024.0, static_cast<double>(round.peakKiB) / 1024.0);
      }
      std::fflush(stdout);
    }
  }
  return 0;
}
