// What a frame log costs, side by side: Zentor2 headless reading
// continuously with `--frames --log FILE` and with `--log FILE` alone,
// against bench/pyserial_log.py, a small pyserial frame logger, on the same
// feed: valid Halten RS requests written into a pseudo-terminal at a multiple
// of the 115200-baud frame rate (768 frames/s). The contenders take turns
// (interleaved rounds, the order turning each round); each one's CPU is its
// own, counted by the kernel from the first frame fed to the end of the run,
// so start-up is left out. Printed per rate: CPU seconds per 100,000 frames
// (median of the rounds), frames lost, peak resident memory, and the ratio
// of Zentor2 with --frames --log to the script.
//
//   build/bench/log_cost_bench [rounds [frames [rate ...]]]
//   (3 rounds of 100,000 frames at 1, 10, 100, 300 and 500 x by default;
//    at 1 x a tenth of the frames, which would take over two minutes a run)
// Needs /usr/bin/python3 with pyserial (scripts/install-deps --bench).
// ZENTOR2=PATH runs another build of zentor2; ZENTOR2_BEFORE=PATH adds an
// older build's --frames --log as a fourth contender in the same rounds.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
constexpr double kFramesPerSecond = 115200.0 / 10.0 / kFrameLength;  // 768 at 1 x

struct Contender {
  const char* name;
  bool script;
  bool frames;  // Zentor2's --frames
  bool before;  // the build ZENTOR2_BEFORE names
};
constexpr Contender kContenders[] = {
    {"zentor2 --frames --log", false, true, false},
    {"zentor2 --log", false, false, false},
    {"pyserial script", true, false, false},
    {"before --frames --log", false, true, true},
};

struct Run {
  double cpuPer100k = 0;  // CPU seconds per 100,000 frames fed
  std::uint64_t lost = 0;
  long peakKiB = 0;
};

// CPU seconds the process has used so far (all its threads), from /proc.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  // Fields after the name: state is field 3, utime 14, stime 15.
  std::vector<std::string> fields;
  std::size_t at = close + 2;
  while (at < text.size() && fields.size() < 13) {
    const std::size_t end = text.find(' ', at);
    fields.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() < 13) return 0;
  return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::uintmax_t SizeOf(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

void UntilSettled(const std::filesystem::path& path) {
  std::uintmax_t last = SizeOf(path);
  auto stable = steady_clock::now();
  for (const auto limit = steady_clock::now() + 60s; steady_clock::now() < limit;) {
    std::this_thread::sleep_for(50ms);
    const std::uintmax_t size = SizeOf(path);
    if (size != last) {
      last = size;
      stable = steady_clock::now();
    } else if (steady_clock::now() - stable > 500ms) {
      return;
    }
  }
}

// Frame lines in the output: Zentor2's received-frame lines, the script's
// every line.
std::uint64_t FrameLines(const std::filesystem::path& path, bool script) {
  std::ifstream in(path);
  std::uint64_t lines = 0;
  for (std::string line; std::getline(in, line);) {
    if (script || line.find("\"dir\":\"rx\"") != std::string::npos) ++lines;
  }
  return lines;
}

std::optional<Run> RunOnce(const Contender& who, double rate, std::uint64_t frames, const std::string& scriptPath) {
  const char* zentor2 = who.before                       ? std::getenv("ZENTOR2_BEFORE")
                        : std::getenv("ZENTOR2") != nullptr ? std::getenv("ZENTOR2")
                                                            : ZENTOR2_EXE;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return std::nullopt;
  const std::string port = ptsname(master);
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("log_cost_bench-" + std::to_string(getpid()) + (who.script ? ".txt" : ".jsonl"));
  std::filesystem::remove(file);

  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    if (who.script) {
      execl("/usr/bin/python3", "python3", scriptPath.c_str(), port.c_str(), file.c_str(), static_cast<char*>(nullptr));
    } else if (who.frames) {
      execl(zentor2, zentor2, "--headless", "--port", port.c_str(), "--read", "continuous", "--seconds", "100000",
            "--frames", "--log", file.c_str(), static_cast<char*>(nullptr));
    } else {
      execl(zentor2, zentor2, "--headless", "--port", port.c_str(), "--read", "continuous", "--seconds", "100000",
            "--log", file.c_str(), static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  close(out[1]);
  // Standard output is read as a consumer would and thrown away.
  std::thread discard([fd = out[0]] {
    char buffer[65536];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
  });
  // Both are given a second to start; with --seconds Zentor2 reads through
  // the silence before the first frame.
  std::this_thread::sleep_for(1s);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  // About one write every 2 ms, as a line delivers bytes evenly.
  const auto chunk = static_cast<std::uint64_t>(std::clamp(kFramesPerSecond * rate * 0.002, 1.0, 1000.0));
  std::vector<std::uint8_t> bytes(chunk * kFrameLength);
  const double cpu0 = CpuSeconds(pid);
  const auto t0 = steady_clock::now();
  bool fed = true;
  for (std::uint64_t sent = 0; sent < frames && fed;) {
    const std::uint64_t n = std::min(chunk, frames - sent);
    for (std::uint64_t i = 0; i < n; ++i) {
      const auto f = Request(sent + i);
      std::copy(f.begin(), f.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i * kFrameLength));
    }
    for (std::size_t off = 0; off < n * kFrameLength;) {
      pollfd room{master, POLLOUT, 0};
      const ssize_t w = poll(&room, 1, 5000) == 1 ? write(master, bytes.data() + off, n * kFrameLength - off) : -1;
      if (w <= 0) {
        std::fprintf(stderr, "%s: the pty took no more after %llu frames\n", who.name,
                     static_cast<unsigned long long>(sent));
        fed = false;
        break;
      }
      off += static_cast<std::size_t>(w);
    }
    sent += n;
    const duration<double> due(static_cast<double>(sent) / (rate * kFramesPerSecond));
    std::this_thread::sleep_until(t0 + duration_cast<steady_clock::duration>(due));
  }
  UntilSettled(file);
  kill(pid, SIGTERM);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  discard.join();
  close(out[0]);
  close(master);
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6 - cpu0;
  const std::uint64_t lines = FrameLines(file, who.script);
  std::filesystem::remove(file);
  if (!fed) return std::nullopt;
  return Run{cpu / static_cast<double>(frames) * 100000.0, frames > lines ? frames - lines : 0, usage.ru_maxrss};
}

template <typename T>
T Median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::uint64_t frames = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100000;
  std::vector<double> rates;
  for (int i = 3; i < argc; ++i) rates.push_back(std::atof(argv[i]));
  if (rates.empty()) rates = {1, 10, 100, 300, 500};
  const std::string script = std::filesystem::path(argv[0]).parent_path() / "pyserial_log.py";
  if (system("/usr/bin/python3 -c 'import serial' 2>/dev/null") != 0) {
    std::fprintf(stderr, "log_cost_bench: /usr/bin/python3 has no pyserial (scripts/install-deps --bench)\n");
    return 2;
  }

  const std::size_t contenders = std::getenv("ZENTOR2_BEFORE") != nullptr ? 4 : 3;
  std::printf("%-24s %6s %12s %10s %10s\n", "contender", "rate", "CPU s/100k", "lost", "peak MiB");
  for (const double rate : rates) {
    const std::uint64_t n = rate < 10 ? std::max<std::uint64_t>(1, frames / 10) : frames;
    std::array<std::vector<Run>, std::size(kContenders)> runs;
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t k = 0; k < contenders; ++k) {
        const std::size_t who = (k + static_cast<std::size_t>(round)) % contenders;
        if (const std::optional<Run> run = RunOnce(kContenders[who], rate, n, script)) runs[who].push_back(*run);
      }
    }
    std::array<double, std::size(kContenders)> cpu{};
    for (std::size_t who = 0; who < contenders; ++who) {
      if (runs[who].empty()) continue;
      std::vector<double> c;
      std::vector<std::uint64_t> lost;
      std::vector<long> peak;
      for (const Run& r : runs[who]) {
        c.push_back(r.cpuPer100k);
        lost.push_back(r.lost);
        peak.push_back(r.peakKiB);
      }
      cpu[who] = Median(c);
      std::printf("%-24s %5.0fx %12.2f %10llu %10.1f\n", kContenders[who].name, rate, cpu[who],
                  static_cast<unsigned long long>(*std::max_element(lost.begin(), lost.end())),
                  static_cast<double>(*std::max_element(peak.begin(), peak.end())) / 1024.0);
    }
    if (cpu[2] > 0) std::printf("%-24s %5.0fx %12.2f\n", "ratio zentor2/script", rate, cpu[0] / cpu[2]);
    if (cpu[3] > 0) std::printf("%-24s %5.0fx %12.2f\n", "ratio zentor2/before", rate, cpu[0] / cpu[3]);
    std::fflush(stdout);
  }
  return 0;
}
