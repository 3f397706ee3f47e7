// How often Zentor2's threads wake: `--headless --read continuous --frames
// --log FILE` on a pseudo-terminal, first with nothing coming (wake-ups per
// second of each thread), then fed Halten RS requests paced byte by byte at
// the 1200-baud line rate (1 x) and at 100 x (context switches of all its
// threads per write of the line, and CPU per frame). A line delivers its
// bytes evenly: the feeder writes what is due every 2 ms at the least, one
// byte at a time at 1 x (8.3 ms apart); what the pty does not take is dropped
// and counted, as a UART overrun drops it. Switches are the kernel's count
// of each thread (voluntary + involuntary, /proc/PID/task/*/status), CPU its
// per-thread time on a CPU in nanoseconds (/proc/PID/task/*/schedstat; in
// clock ticks from .../stat where that is missing), both taken from the
// first byte fed to the last, so start-up is left out.
//
//   build/bench/idle_wakeups_bench [rounds [idle-seconds [feed-seconds]]]
//   (3 rounds, 5 s idle, 20 s fed per rate by default)
// ZENTOR2=PATH measures another build of zentor2.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "request_frame.h"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

using bench::kFrameLength;
using bench::Request;
constexpr double kBytesPerSecond = 1200.0 / 10.0;  // 1 x: the Halten RS line, 8 frames/s
constexpr auto kShortestWrite = 2ms;

struct ThreadCounts {
  std::string name;
  std::uint64_t switches = 0;
  double cpu = 0;  // seconds
};

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint64_t Field(const std::string& status, const std::string& key) {
  const std::size_t at = status.find(key + ":");
  return at == std::string::npos ? 0 : std::stoull(status.substr(at + key.size() + 1));
}

// Every thread of `pid` by its id: name, switches and CPU so far. A thread
// that has ended by the second look is left out of the difference.
std::map<int, ThreadCounts> Threads(pid_t pid) {
  std::map<int, ThreadCounts> threads;
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    ThreadCounts t;
    const std::string status = ReadAll(task.path() / "status");
    if (status.empty()) continue;
    t.name = status.substr(6, status.find('\n') - 6);
    t.switches = Field(status, "voluntary_ctxt_switches") + Field(status, "nonvoluntary_ctxt_switches");
    const std::string schedstat = ReadAll(task.path() / "schedstat");
    const std::string stat = schedstat.empty() ? ReadAll(task.path() / "stat") : std::string();
    const std::size_t close = stat.rfind(')');
    if (!schedstat.empty()) {
      t.cpu = std::stod(schedstat.substr(0, schedstat.find(' '))) / 1e9;
    } else if (close != std::string::npos) {
      // After the name: state is field 3, utime 14, stime 15.
      std::vector<std::string> fields;
      for (std::size_t at = close + 2; at < stat.size() && fields.size() < 13;) {
        const std::size_t end = stat.find(' ', at);
        fields.push_back(stat.substr(at, end - at));
        at = end + 1;
      }
      if (fields.size() == 13)
        t.cpu = (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    threads[std::stoi(task.path().filename().string())] = t;
  }
  return threads;
}

struct Difference {
  std::vector<ThreadCounts> threads;  // per thread, over the interval
  std::uint64_t switches = 0;
  double cpu = 0;
};

Difference Between(const std::map<int, ThreadCounts>& before, const std::map<int, ThreadCounts>& after) {
  Difference d;
  for (const auto& [id, a] : after) {
    const auto b = before.find(id);
    ThreadCounts t = a;
    if (b != before.end()) {
      t.switches -= b->second.switches;
      t.cpu -= b->second.cpu;
    }
    d.switches += t.switches;
    d.cpu += t.cpu;
    d.threads.push_back(t);
  }
  return d;
}

struct Zentor2 {
  pid_t pid = -1;
  int master = -1;
  int out = -1;
  std::filesystem::path log;
  std::thread discard;
};

std::optional<Zentor2> Start() {
  const char* exe = std::getenv("ZENTOR2") != nullptr ? std::getenv("ZENTOR2") : ZENTOR2_EXE;
  Zentor2 z;
  z.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (z.master < 0 || grantpt(z.master) != 0 || unlockpt(z.master) != 0) return std::nullopt;
  const std::string port = ptsname(z.master);
  z.log = std::filesystem::temp_directory_path() / ("idle_wakeups_bench-" + std::to_string(getpid()) + ".jsonl");
  std::filesystem::remove(z.log);
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  z.pid = fork();
  if (z.pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    execl(exe, exe, "--headless", "--port", port.c_str(), "--read", "continuous", "--seconds", "100000", "--frames",
          "--log", z.log.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  // The first line ("connect") says the port is open and the reader runs.
  pollfd first{out[0], POLLIN, 0};
  if (poll(&first, 1, 10000) != 1) return std::nullopt;
  z.out = out[0];
  // Standard output is read as a consumer would and thrown away.
  z.discard = std::thread([fd = z.out] {
    char buffer[65536];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
  });
  fcntl(z.master, F_SETFL, fcntl(z.master, F_GETFL) | O_NONBLOCK);
  return z;
}

void Stop(Zentor2& z) {
  kill(z.pid, SIGTERM);
  int status = 0;
  waitpid(z.pid, &status, 0);
  z.discard.join();
  close(z.out);
  close(z.master);
  std::filesystem::remove(z.log);
}

struct Fed {
  Difference d;
  std::uint64_t writes = 0;
  std::uint64_t frames = 0;
  std::uint64_t bytesDropped = 0;
};

// Feeds requests at `rate` x the line for `length`, the bytes due at each
// write; the counts are taken around the feed.
Fed Feed(Zentor2& z, double rate, seconds length) {
  const double bytesPerSecond = kBytesPerSecond * rate;
  const auto byteTime = duration<double>(1.0 / bytesPerSecond);
  const auto step = std::max<steady_clock::duration>(kShortestWrite, duration_cast<steady_clock::duration>(byteTime));
  const auto total = static_cast<std::uint64_t>(bytesPerSecond * static_cast<double>(length.count()));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(total + kFrameLength);
  for (std::uint64_t n = 0; bytes.size() < total; ++n) {
    const auto f = Request(n);
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  bytes.resize(total - total % kFrameLength);
  Fed fed;
  fed.frames = bytes.size() / kFrameLength;
  const auto before = Threads(z.pid);
  const auto t0 = steady_clock::now();
  std::size_t sent = 0;
  for (auto next = t0; sent < bytes.size(); next += step) {
    std::this_thread::sleep_until(next);
    const auto due = std::min<std::size_t>(
        bytes.size(), static_cast<std::size_t>(duration<double>(steady_clock::now() - t0) / byteTime) + 1);
    if (due <= sent) continue;
    const ssize_t w = write(z.master, bytes.data() + sent, due - sent);
    ++fed.writes;
    const std::size_t took = w > 0 ? static_cast<std::size_t>(w) : 0;
    fed.bytesDropped += due - sent - took;
    sent = due;
  }
  // The last frame's lines go out within the batching the program does.
  std::this_thread::sleep_for(step);
  fed.d = Between(before, Threads(z.pid));
  return fed;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const seconds idle{argc > 2 ? std::atoi(argv[2]) : 5};
  const seconds feed{argc > 3 ? std::atoi(argv[3]) : 20};
  std::vector<double> idleWakes, perWrite1, perWrite100, cpu1, cpu100;
  for (int round = 1; round <= rounds; ++round) {
    std::optional<Zentor2> z = Start();
    if (!z) {
      std::fprintf(stderr, "zentor2 did not start\n");
      return 1;
    }
    // The reader is told of the silence first; what is counted is the quiet after.
    std::this_thread::sleep_for(1s);
    const auto before = Threads(z->pid);
    std::this_thread::sleep_for(idle);
    const Difference quiet = Between(before, Threads(z->pid));
    std::printf("round %d, idle %llds:", round, static_cast<long long>(idle.count()));
    for (const ThreadCounts& t : quiet.threads)
      std::printf("  %s %.1f/s", t.name.c_str(), static_cast<double>(t.switches) / static_cast<double>(idle.count()));
    std::printf("\n");
    idleWakes.push_back(static_cast<double>(quiet.switches) / static_cast<double>(idle.count()));
    for (const double rate : {1.0, 100.0}) {
      const Fed fed = Feed(*z, rate, feed);
      const double perWrite = static_cast<double>(fed.d.switches) / static_cast<double>(fed.writes);
      const double cpuPer100k = fed.d.cpu / static_cast<double>(fed.frames) * 100000.0;
      std::printf("round %d, %gx: %llu writes, %llu frames, %llu bytes dropped, %.3f switches/write, "
                  "%.2f CPU s/100k frames;",
                  round, rate, static_cast<unsigned long long>(fed.writes),
                  static_cast<unsigned long long>(fed.frames), static_cast<unsigned long long>(fed.bytesDropped),
                  perWrite, cpuPer100k);
      for (const ThreadCounts& t : fed.d.threads)
        std::printf("  %s %llu", t.name.c_str(), static_cast<unsigned long long>(t.switches));
      std::printf("\n");
      (rate == 1.0 ? perWrite1 : perWrite100).push_back(perWrite);
      (rate == 1.0 ? cpu1 : cpu100).push_back(cpuPer100k);
    }
    Stop(*z);
  }
  std::printf("\nmedian of %d rounds: idle %.1f wake-ups/s (all threads); 1x %.3f switches/write, %.2f CPU s/100k "
              "frames; 100x %.3f switches/write, %.2f CPU s/100k frames\n",
              rounds, Median(idleWakes), Median(perWrite1), Median(cpu1), Median(perWrite100), Median(cpu100));
  return 0;
}
