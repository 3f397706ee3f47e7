// What a frame log costs on a line, side by side with the tools a technician
// would otherwise leave running: Zentor2 headless reading continuously with
// `--frames --log FILE`, bench/pyserial_log.py (a small pyserial frame
// logger), tio in hex mode logging to a file (`tio -x -t -l --log-file`), and
// `cat` of the port into a file, the floor no reader gets under.
//
//   build/bench/log_cost_bench [rounds [seconds [rate ...]]]
//
// Defaults: 3 rounds at 1, 100, 300 and 1000 x; each run feeds 16 s at rates
// under 10 x and 5 s above (seconds, when given, is used at every rate). A
// full run takes about 8 minutes. 1 x is a Halten RS line at 1200 baud:
// 120 bytes/s, 8 of its 15-byte requests a second.
// ZENTOR2=PATH runs another build of zentor2; ZENTOR2_BEFORE=PATH adds an
// older build's `--frames --log` to the same rounds.
// Needs /usr/bin/python3 with pyserial and tio (scripts/install-deps --bench).
//
// The line: every 2 ms the bytes due by then are written into the master
// side of a pseudo-terminal, which never blocks. Bytes the pty does not take
// are dropped and counted, as a UART overrun loses them: a reader that falls
// behind loses frames, it never slows the line. A frame with any byte
// dropped is lost by the line; of the frames a reader finds in the bytes
// the line delivered (hunted as the pyserial logger hunts them), those not
// in a contender's output are lost by the contender (Zentor2 also tells its
// own in `frames_dropped`).
//
// The contenders take turns in each round, the order turning from round to
// round, each a process of its own on a pty of its own. A contender's CPU
// and context switches are the kernel's per-thread counts
// (/proc/PID/task/*/schedstat run time in nanoseconds, and utime+stime of
// /proc/PID/task/*/stat in clock ticks beside it; voluntary and involuntary
// switches of /proc/PID/task/*/status), sampled just before the first byte
// and again when its output last grew, so start-up and the wait for the
// output to settle are left out and the work behind the last frames is in.
// The run time is the figure: a run at 1 x costs a few 10 ms ticks. Peak
// resident memory is VmHWM.
//
// tio wants a terminal on standard input: it gets the slave of a second pty,
// its standard output is a pipe this program reads and throws away, and it
// is ended as a user ends it, with ctrl-t q on that terminal, so its log
// file is complete. The log holds the bytes as they came; cat's file too,
// and frames are found in both as the pyserial logger finds them.
//
// Printed: a line per run, a table per rate, and at the end the same as
// markdown rows for docs/PERFORMANCE.md (CPU seconds per 100,000 frames as
// the median of the rounds and their range; Zentor2's CPU over each other's).
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
constexpr double kLineBytesPerSecond = 1200.0 / 10.0;  // 1 x: 1200 baud, 10 bits a byte
constexpr nanoseconds kTick = 2ms;
// Output unchanged this long means a contender has written what it will:
// longer than the frame log's once-a-second flush.
constexpr milliseconds kSettled = 1200ms;
// After the contender has the port open: time to set the line up (termios,
// a purge) before the first byte, which must not be purged.
constexpr milliseconds kSetUp = 500ms;

enum class Kind { Zentor2, Before, Script, Tio, Cat };
struct Contender {
  const char* name;
  const char* column;  // in the markdown rows
  Kind kind;
};
constexpr Contender kContenders[] = {
    {"zentor2 --frames --log", "Zentor2", Kind::Zentor2},
    {"pyserial logger", "pyserial logger", Kind::Script},
    {"tio -x -t -l", "tio", Kind::Tio},
    {"cat", "`cat`", Kind::Cat},
    {"before --frames --log", "before", Kind::Before},
};
constexpr std::size_t kContenderCount = std::size(kContenders);

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The number after `key` in `text`; 0 when absent.
std::uint64_t NumberAfter(const std::string& text, const std::string& key, std::size_t from = 0) {
  const std::size_t at = text.find(key, from);
  if (at == std::string::npos) return 0;
  return std::strtoull(text.c_str() + at + key.size(), nullptr, 10);
}

// One thread's counts as the kernel keeps them.
struct TaskCounts {
  std::uint64_t runNs = 0;
  std::uint64_t ticks = 0;  // utime + stime
  std::uint64_t switches = 0;
  std::uint64_t involuntary = 0;  // of them: preempted, not waiting
};

struct Sample {
  std::map<int, TaskCounts> tasks;
  long peakKiB = 0;
};

Sample Take(pid_t pid) {
  Sample sample;
  const std::string base = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(base + "/task", ec)) {
    const std::string task = entry.path().string();
    TaskCounts counts;
    counts.runNs = std::strtoull(ReadAll(task + "/schedstat").c_str(), nullptr, 10);
    const std::string stat = ReadAll(task + "/stat");
    // The fields after the name, which may hold spaces: state is field 3,
    // utime 14, stime 15.
    if (const std::size_t close = stat.rfind(')'); close != std::string::npos) {
      const char* at = stat.c_str() + close + 2;
      for (int field = 3; field < 14 && at != nullptr; ++field) {
        at = std::strchr(at, ' ');
        if (at != nullptr) ++at;
      }
      if (at != nullptr) {
        char* end = nullptr;
        counts.ticks = std::strtoull(at, &end, 10);
        counts.ticks += std::strtoull(end, nullptr, 10);
      }
    }
    const std::string status = ReadAll(task + "/status");
    counts.involuntary = NumberAfter(status, "nonvoluntary_ctxt_switches:");
    counts.switches = NumberAfter(status, "\nvoluntary_ctxt_switches:") + counts.involuntary;
    sample.tasks[std::atoi(entry.path().filename().c_str())] = counts;
  }
  sample.peakKiB = static_cast<long>(NumberAfter(ReadAll(base + "/status"), "VmHWM:"));
  return sample;
}

// What the threads alive at the end did since `start`; a thread that ended
// in between is counted in `vanished` (its work cannot be told).
struct Spent {
  double cpu = 0;      // seconds, from the run times
  double tickCpu = 0;  // seconds, from utime + stime
  std::uint64_t switches = 0;
  std::uint64_t involuntary = 0;
  int vanished = 0;
};

Spent Between(const Sample& start, const Sample& end) {
  Spent spent;
  for (const auto& [tid, counts] : end.tasks) {
    const auto before = start.tasks.find(tid);
    const TaskCounts zero;
    const TaskCounts& from = before == start.tasks.end() ? zero : before->second;
    spent.cpu += static_cast<double>(counts.runNs - from.runNs) / 1e9;
    spent.tickCpu += static_cast<double>(counts.ticks - from.ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    spent.switches += counts.switches - from.switches;
    spent.involuntary += counts.involuntary - from.involuntary;
  }
  for (const auto& [tid, counts] : start.tasks) spent.vanished += end.tasks.count(tid) == 0 ? 1 : 0;
  return spent;
}

// Valid Halten RS requests in raw bytes, hunted as the pyserial logger
// hunts them: start bytes 01 03, 15 bytes that XOR to zero.
std::uint64_t FramesIn(const std::string& bytes) {
  std::uint64_t frames = 0;
  for (std::size_t i = 0; i + kFrameLength <= bytes.size();) {
    std::uint8_t x = 0;
    for (std::size_t k = 0; k < kFrameLength; ++k) x ^= static_cast<std::uint8_t>(bytes[i + k]);
    if (bytes[i] == 0x01 && bytes[i + 1] == 0x03 && x == 0) {
      ++frames;
      i += kFrameLength;
    } else {
      ++i;
    }
  }
  return frames;
}

struct Output {
  std::uint64_t frames = 0;
  std::uint64_t told = 0;  // Zentor2's frames_dropped
};

Output Count(Kind kind, const std::filesystem::path& file) {
  const std::string text = ReadAll(file);
  Output out;
  if (kind == Kind::Tio || kind == Kind::Cat) {
    out.frames = FramesIn(text);
  } else if (kind == Kind::Script) {
    out.frames = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  } else {
    std::size_t from = 0;
    for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
      const std::string_view line(text.data() + from, nl - from);
      if (line.starts_with(R"({"event":"frame")")) {
        if (line.find(R"("dir":"rx")") != line.npos && line.find(R"("checksum_ok":true)") != line.npos) {
          ++out.frames;
        }
      } else if (line.starts_with(R"({"event":"frames_dropped")")) {
        out.told += NumberAfter(std::string(line), R"("count":)");
      }
    }
  }
  return out;
}

// The line: the bytes of `frames` numbered requests, paced at `bytesPerSecond`.
struct Line {
  std::vector<std::uint8_t> bytes;
  std::vector<bool> damaged;  // a frame with a byte the pty did not take
  std::string delivered;      // the bytes it took, in order
  std::uint64_t writes = 0;
  std::uint64_t refused = 0;  // writes the pty took only in part or not at all

  explicit Line(std::uint64_t frames) : damaged(frames) {
    bytes.reserve(frames * kFrameLength);
    for (std::uint64_t n = 0; n < frames; ++n) {
      const auto f = Request(n);
      bytes.insert(bytes.end(), f.begin(), f.end());
    }
  }

  void Play(int master, double bytesPerSecond) {
    timespec t0{};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    const auto start = seconds(t0.tv_sec) + nanoseconds(t0.tv_nsec);
    std::size_t at = 0;
    for (std::uint64_t tick = 0; at < bytes.size(); ++tick) {
      // The first byte goes at once, then each as its time on the wire ends.
      const auto due = std::min<std::size_t>(
          bytes.size(), 1 + static_cast<std::size_t>(duration<double>(kTick * tick).count() * bytesPerSecond));
      if (due > at) {
        const ssize_t w = write(master, bytes.data() + at, due - at);
        const std::size_t took = w > 0 ? static_cast<std::size_t>(w) : 0;
        delivered.append(reinterpret_cast<const char*>(bytes.data() + at), took);
        ++writes;
        if (at + took < due) {
          ++refused;
          for (std::size_t f = (at + took) / kFrameLength; f <= (due - 1) / kFrameLength; ++f) damaged[f] = true;
        }
        at = due;
      }
      const nanoseconds next = start + kTick * (tick + 1);
      const timespec wake{static_cast<time_t>(duration_cast<seconds>(next).count()),
                          static_cast<long>((next % 1s).count())};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
    }
  }

  std::uint64_t Lost() const { return static_cast<std::uint64_t>(std::count(damaged.begin(), damaged.end(), true)); }
};

struct Run {
  double cpuPer100k = 0;
  double tickCpuPer100k = 0;
  double switchesPerWrite = 0;
  double involuntaryPerWrite = 0;  // of them: preemptions, which load on the machine adds
  std::uint64_t fed = 0;
  std::uint64_t lineLost = 0;
  std::int64_t missing = 0;  // delivered whole, not in the output
  std::uint64_t told = 0;
  long peakKiB = 0;
};

int Pty(std::string& slavePath) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  slavePath = ptsname(master);
  return master;
}

bool HasOpen(pid_t pid, const std::string& path) {
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    if (std::filesystem::read_symlink(fd.path(), ec) == path) return true;
  }
  return false;
}

bool Ended(pid_t pid, milliseconds within) {
  for (const auto limit = steady_clock::now() + within; steady_clock::now() < limit;) {
    int status = 0;
    if (const pid_t done = waitpid(pid, &status, WNOHANG); done == pid || done < 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

const char* Zentor2Path(Kind kind) {
  if (kind == Kind::Before) return std::getenv("ZENTOR2_BEFORE");
  return std::getenv("ZENTOR2") != nullptr ? std::getenv("ZENTOR2") : ZENTOR2_EXE;
}

std::optional<Run> RunOnce(const Contender& who, double rate, std::uint64_t frames, const std::string& script) {
  std::string port, console;
  const int master = Pty(port);
  const int consoleMaster = who.kind == Kind::Tio ? Pty(console) : -1;
  const int slave = open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || slave < 0 || (who.kind == Kind::Tio && consoleMaster < 0)) return std::nullopt;
  // Raw for cat, which sets nothing; the others set the line themselves. This
  // end stays open so the pty lives however the contender opens and closes it.
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);

  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("log_cost_bench-" + std::to_string(getpid()) + ".out");
  std::filesystem::remove(file);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  const std::string zentor2 = who.kind == Kind::Zentor2 || who.kind == Kind::Before ? Zentor2Path(who.kind) : "";
  const pid_t pid = fork();
  if (pid == 0) {
    if (who.kind == Kind::Tio) {
      const int terminal = open(console.c_str(), O_RDWR | O_NOCTTY);
      dup2(terminal, STDIN_FILENO);
    } else {
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, STDIN_FILENO);
    }
    if (who.kind == Kind::Cat) {
      dup2(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
    } else {
      dup2(out[1], STDOUT_FILENO);
    }
    dup2(out[1], STDERR_FILENO);
    switch (who.kind) {
      case Kind::Zentor2:
      case Kind::Before:
        execl(zentor2.c_str(), zentor2.c_str(), "--headless", "--port", port.c_str(), "--read", "continuous",
              "--seconds", "100000", "--frames", "--log", file.c_str(), static_cast<char*>(nullptr));
        break;
      case Kind::Script:
        execl("/usr/bin/python3", "python3", script.c_str(), port.c_str(), file.c_str(), static_cast<char*>(nullptr));
        break;
      case Kind::Tio:
        execlp("tio", "tio", "-x", "-t", "-l", "--log-file", file.c_str(), port.c_str(), static_cast<char*>(nullptr));
        break;
      case Kind::Cat: execlp("cat", "cat", port.c_str(), static_cast<char*>(nullptr)); break;
    }
    _exit(127);
  }
  close(out[1]);
  // Standard output is read as a terminal or a consumer would, and dropped.
  std::thread discard([fd = out[0]] {
    char buffer[65536];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
  });
  bool reaped = false;
  const auto finish = [&](bool stop) {
    if (stop) kill(pid, SIGKILL);
    if (!reaped && !Ended(pid, 10s)) {
      kill(pid, SIGKILL);
      Ended(pid, 10s);
    }
    discard.join();
    close(out[0]);
    close(slave);
    close(master);
    if (consoleMaster >= 0) close(consoleMaster);
  };

  bool open = false;
  for (const auto limit = steady_clock::now() + 10s; !open && steady_clock::now() < limit;) {
    open = HasOpen(pid, port);
    if (!open) std::this_thread::sleep_for(10ms);
  }
  if (!open) {
    std::fprintf(stderr, "%s: never opened %s\n", who.name, port.c_str());
    finish(true);
    return std::nullopt;
  }
  std::this_thread::sleep_for(kSetUp);

  Line line(frames);
  const Sample start = Take(pid);
  line.Play(master, kLineBytesPerSecond * rate);

  // The end sample is the one taken when the output last grew (and the
  // port's queue was empty): the settling time after it is not counted.
  std::error_code ec;
  std::uintmax_t size = std::filesystem::file_size(file, ec);
  Sample end = Take(pid);
  for (auto still = steady_clock::now(), limit = still + 60s; steady_clock::now() < limit;) {
    std::this_thread::sleep_for(50ms);
    int queued = 0;
    ioctl(slave, FIONREAD, &queued);
    const std::uintmax_t now = std::filesystem::file_size(file, ec);
    if (now != size || queued > 0) {
      size = now;
      still = steady_clock::now();
      end = Take(pid);
    } else if (steady_clock::now() - still > kSettled) {
      break;
    }
  }
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == pid) {
    reaped = true;
    std::fprintf(stderr, "%s: ended during the run\n", who.name);
    finish(false);
    return std::nullopt;
  }
  if (who.kind == Kind::Tio) {
    const char quit[] = {0x14, 'q'};  // ctrl-t q
    reaped = write(consoleMaster, quit, sizeof quit) == sizeof quit && Ended(pid, 5s);
    if (!reaped) kill(pid, SIGTERM);
  } else {
    kill(pid, SIGTERM);
  }
  finish(false);

  const Spent spent = Between(start, end);
  if (spent.vanished > 0) std::fprintf(stderr, "%s: %d threads ended during the run\n", who.name, spent.vanished);
  const Output output = Count(who.kind, file);
  std::filesystem::remove(file);
  Run run;
  run.fed = frames;
  run.cpuPer100k = spent.cpu / static_cast<double>(frames) * 100000.0;
  run.tickCpuPer100k = spent.tickCpu / static_cast<double>(frames) * 100000.0;
  const auto writes = static_cast<double>(std::max<std::uint64_t>(1, line.writes));
  run.switchesPerWrite = static_cast<double>(spent.switches) / writes;
  run.involuntaryPerWrite = static_cast<double>(spent.involuntary) / writes;
  run.lineLost = line.Lost();
  // What a reader hunting as it should finds in what the line delivered:
  // the frames taken whole, give or take the rare splice of two cut frames
  // that passes the checksum.
  run.missing = static_cast<std::int64_t>(FramesIn(line.delivered)) - static_cast<std::int64_t>(output.frames);
  run.told = output.told;
  run.peakKiB = end.peakKiB;
  return run;
}

struct Spread {
  double median = 0, low = 0, high = 0;
};

Spread Of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return {n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.front(), v.back()};
}

// Enough digits to read the figure, not more.
std::string Figure(double x) {
  char text[32];
  std::snprintf(text, sizeof text, x >= 10 ? "%.1f" : x >= 1 ? "%.2f" : x >= 0.1 ? "%.3f" : "%.4f", x);
  return text;
}

std::string Rate(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%g×", rate);
  return text;
}

struct RateResult {
  double rate = 0;
  double seconds = 0;
  std::uint64_t frames = 0;
  std::vector<std::vector<Run>> runs;  // per contender
};

void PrintRate(const RateResult& r, const std::vector<std::size_t>& who) {
  std::printf("\n%s: %llu frames a run, %.0f s\n", Rate(r.rate).c_str(), static_cast<unsigned long long>(r.frames),
              r.seconds);
  std::printf("%-24s %24s %9s %10s %8s %9s %9s %8s %8s\n", "contender", "CPU s/100k median (range)", "by ticks",
              "switches/w", "of them", "line lost", "missing", "told", "peak MiB");
  for (const std::size_t k : who) {
    const std::vector<Run>& runs = r.runs[k];
    if (runs.empty()) continue;
    std::vector<double> cpu, ticks, switches, involuntary;
    std::uint64_t lost = 0, told = 0;
    std::int64_t missing = 0;
    long peak = 0;
    for (const Run& run : runs) {
      cpu.push_back(run.cpuPer100k);
      ticks.push_back(run.tickCpuPer100k);
      switches.push_back(run.switchesPerWrite);
      involuntary.push_back(run.involuntaryPerWrite);
      lost += run.lineLost;
      missing += run.missing;
      told += run.told;
      peak = std::max(peak, run.peakKiB);
    }
    const Spread c = Of(cpu);
    const std::string range = Figure(c.median) + " (" + Figure(c.low) + "-" + Figure(c.high) + ")";
    std::printf("%-24s %24s %9s %10.2f %8.2f %9llu %9lld %8llu %8.1f\n", kContenders[k].name, range.c_str(),
                Figure(Of(ticks).median).c_str(), Of(switches).median, Of(involuntary).median,
                static_cast<unsigned long long>(lost), static_cast<long long>(missing),
                static_cast<unsigned long long>(told), static_cast<double>(peak) / 1024.0);
  }
  std::fflush(stdout);
}

void PrintMarkdown(const std::vector<RateResult>& results, const std::vector<std::size_t>& who, int rounds) {
  const auto cpu = [](const std::vector<Run>& runs) {
    std::vector<double> v;
    for (const Run& run : runs) v.push_back(run.cpuPer100k);
    return Of(v);
  };
  std::printf(
      "\nCPU seconds per 100,000 frames, median of %d rounds (range); after the arrow Zentor2's over the "
      "contender's\n\n| Rate |",
      rounds);
  for (const std::size_t k : who) std::printf(" %s |", kContenders[k].column);
  std::printf("\n| --- |");
  for (std::size_t i = 0; i < who.size(); ++i) std::printf(" --- |");
  std::printf("\n");
  for (const RateResult& r : results) {
    std::printf("| %s (%llu frames, %.0f s) |", Rate(r.rate).c_str(), static_cast<unsigned long long>(r.frames),
                r.seconds);
    const double ours = r.runs[0].empty() ? 0 : cpu(r.runs[0]).median;
    for (const std::size_t k : who) {
      if (r.runs[k].empty()) {
        std::printf(" — |");
        continue;
      }
      const Spread s = cpu(r.runs[k]);
      std::printf(" %s (%s–%s)", Figure(s.median).c_str(), Figure(s.low).c_str(), Figure(s.high).c_str());
      if (k != 0 && s.median > 0) std::printf(" → %.2f×", ours / s.median);
      std::printf(" |");
    }
    std::printf("\n");
  }

  std::printf(
      "\nEach cell: frames lost by the line + frames delivered but missing from the output, over all rounds"
      " (Zentor2: its frames_dropped); context switches per line write, median (of them involuntary); peak resident "
      "MiB\n\n"
      "| Rate | frames fed |");
  for (const std::size_t k : who) std::printf(" %s |", kContenders[k].column);
  std::printf("\n| --- | --- |");
  for (std::size_t i = 0; i < who.size(); ++i) std::printf(" --- |");
  std::printf("\n");
  for (const RateResult& r : results) {
    std::printf("| %s | %llu |", Rate(r.rate).c_str(),
                static_cast<unsigned long long>(r.frames * static_cast<std::uint64_t>(rounds)));
    for (const std::size_t k : who) {
      if (r.runs[k].empty()) {
        std::printf(" — |");
        continue;
      }
      std::uint64_t lost = 0, told = 0;
      std::int64_t missing = 0;
      long peak = 0;
      std::vector<double> switches, involuntary;
      for (const Run& run : r.runs[k]) {
        lost += run.lineLost;
        missing += run.missing;
        told += run.told;
        peak = std::max(peak, run.peakKiB);
        switches.push_back(run.switchesPerWrite);
        involuntary.push_back(run.involuntaryPerWrite);
      }
      std::printf(" %llu + %lld", static_cast<unsigned long long>(lost), static_cast<long long>(missing));
      if (kContenders[k].kind == Kind::Zentor2 || kContenders[k].kind == Kind::Before) {
        std::printf(" (told %llu)", static_cast<unsigned long long>(told));
      }
      std::printf("; %.2f (%.2f); %.1f MiB |", Of(switches).median, Of(involuntary).median,
                  static_cast<double>(peak) / 1024.0);
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 0;
  std::vector<double> rates;
  for (int i = 3; i < argc; ++i) rates.push_back(std::atof(argv[i]));
  if (rates.empty()) rates = {1, 100, 300, 1000};
  const std::string script = std::filesystem::path(argv[0]).parent_path() / "pyserial_log.py";
  if (system("/usr/bin/python3 -c 'import serial' 2>/dev/null") != 0 || system("tio --version >/dev/null 2>&1") != 0) {
    std::fprintf(stderr,
                 "log_cost_bench: needs /usr/bin/python3 with pyserial, and tio (scripts/install-deps --bench)\n");
    return 2;
  }
  // A contender's output pipe closing early must not end this program.
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::size_t> who;
  for (std::size_t k = 0; k < kContenderCount; ++k) {
    if (kContenders[k].kind != Kind::Before || std::getenv("ZENTOR2_BEFORE") != nullptr) who.push_back(k);
  }
  std::printf("%ld cores, load average at the start: %s", sysconf(_SC_NPROCESSORS_ONLN),
              ReadAll("/proc/loadavg").c_str());
  std::vector<RateResult> results;
  for (const double rate : rates) {
    RateResult r;
    r.rate = rate;
    r.seconds = seconds > 0 ? seconds : rate < 10 ? 16 : 5;
    r.frames = std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(r.seconds * kLineBytesPerSecond * rate / static_cast<double>(kFrameLength)));
    r.runs.resize(kContenderCount);
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t i = 0; i < who.size(); ++i) {
        const std::size_t k = who[(i + static_cast<std::size_t>(round)) % who.size()];
        const std::optional<Run> run = RunOnce(kContenders[k], rate, r.frames, script);
        if (!run) continue;
        std::printf(
            "  round %d %s %-24s cpu %s s/100k (ticks %s), %.2f switches/write (%.2f involuntary), lost %llu + "
            "%lld%s, %.1f MiB\n",
            round + 1, Rate(rate).c_str(), kContenders[k].name, Figure(run->cpuPer100k).c_str(),
            Figure(run->tickCpuPer100k).c_str(), run->switchesPerWrite, run->involuntaryPerWrite,
            static_cast<unsigned long long>(run->lineLost), static_cast<long long>(run->missing),
            run->told > 0 ? (" (told " + std::to_string(run->told) + ")").c_str() : "",
            static_cast<double>(run->peakKiB) / 1024.0);
        std::fflush(stdout);
        r.runs[k].push_back(*run);
      }
    }
    PrintRate(r, who);
    results.push_back(std::move(r));
  }
  std::printf("load average at the end: %s", ReadAll("/proc/loadavg").c_str());
  PrintMarkdown(results, who, rounds);
  return 0;
}
