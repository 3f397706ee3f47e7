// How closely --replay keeps time: Ostrel plays a Zentor2 capture file (at
// the sender's period) and a frame log (at its recorded, uneven offsets)
// onto a pty; the far end stamps each frame as its last byte arrives, and
// the error of each frame's time from the first frame's against the time
// the file gives is summed up (median, 99th percentile, worst), and the
// error of each gap between two frames. Zentor2 does
// the same with responses. A figure, not a test: the machine's load moves it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

Bytes WithChecksum(Bytes frame) {
  std::uint8_t x = 0;
  for (std::size_t i = 0; i + 1 < frame.size(); ++i) x ^= frame[i];
  frame.back() = x;
  return frame;
}

std::string Hex(const Bytes& bytes) {
  std::string text;
  char cell[4];
  for (const std::uint8_t b : bytes) {
    std::snprintf(cell, sizeof cell, "%s%02X", text.empty() ? "" : " ", b);
    text += cell;
  }
  return text;
}

struct Case {
  const char* name;
  const char* exe;
  std::string file;            // its text
  const char* fileName;
  std::vector<double> offsets;  // ms from the first frame, as the file gives them
  std::size_t frameLength;
};

// Spawns the program on a fresh pty and stamps every frame's arrival.
std::vector<double> Arrivals(const Case& c, const std::filesystem::path& dir) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ::grantpt(master);
  ::unlockpt(master);
  const std::string slave = ::ptsname(master);
  const int hold = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
  termios tio{};
  ::tcgetattr(hold, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(hold, TCSANOW, &tio);
  const std::filesystem::path file = dir / c.fileName;
  std::ofstream(file, std::ios::binary) << c.file;
  const std::string port = slave, path = file.string();
  std::vector<char*> argv{const_cast<char*>(c.exe), const_cast<char*>("--headless"), const_cast<char*>("--port"),
                          const_cast<char*>(port.c_str()), const_cast<char*>("--replay"),
                          const_cast<char*>(path.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  ::posix_spawn(&pid, c.exe, &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);

  std::vector<double> stamps;
  std::size_t have = 0;
  Clock::time_point first{};
  const Clock::time_point limit = Clock::now() + std::chrono::seconds(120);
  int status = 0;
  while (Clock::now() < limit) {
    pollfd pfd{master, POLLIN, 0};
    if (::poll(&pfd, 1, 50) > 0 && (pfd.revents & POLLIN) != 0) {
      std::uint8_t buffer[512];
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      const Clock::time_point now = Clock::now();
      if (got > 0) {
        have += static_cast<std::size_t>(got);
        while (have >= c.frameLength) {
          have -= c.frameLength;
          if (stamps.empty()) first = now;
          stamps.push_back(std::chrono::duration<double, std::milli>(now - first).count());
        }
      }
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  ::close(hold);
  ::close(master);
  return stamps;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(std::lround(p * static_cast<double>(v.size() - 1)))];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t frames = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 200;
  char templ[] = "/tmp/replay_bench-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(templ);

  // A Zentor2 capture of Halten RS requests (Ostrel's period: 160 ms pause
  // plus 125 ms on the wire at 1200 baud) and of QS-S4 requests (80 ms plus
  // 21 ms at 9600 baud).
  auto capture = [&](bool qs) {
    std::string text = "15.12.2026 22:7\r\n";
    for (std::size_t i = 0; i < frames; ++i) {
      const Bytes f = qs ? WithChecksum({0x01, 0x14, 0x00, 0x00, 0x0B, 0x40, 0x04, 0x00, 0x00, 0x02, 0x01, 0x00, 0x5A,
                                         0x50, 0x00, 0x00, 0x01, static_cast<std::uint8_t>(i), 0x4C, 0x00})
                         : WithChecksum({0x01, 0x03, 0x01, 0x00, 0x00, static_cast<std::uint8_t>(i), 0x08, 0x5A, 0x00,
                                         0x80, 0x01, 0x00, 0x00, 0x00, 0x00});
      text += Hex(f) + " ;" + std::to_string(i) + "\r\n";
    }
    return text;
  };
  std::vector<double> haltenPeriod, qsPeriod;
  for (std::size_t i = 0; i < frames; ++i) {
    haltenPeriod.push_back(285.0 * static_cast<double>(i));
    qsPeriod.push_back(101.0 * static_cast<double>(i));
  }
  // A frame log of QS-S4 responses with uneven gaps (40 to 140 ms), as
  // Zentor2 replays them.
  std::string log;
  std::vector<double> logOffsets;
  double t = 0.25;
  for (std::size_t i = 0; i < frames; ++i) {
    const Bytes f = WithChecksum({0x02, 0x0E, 0x01, 0x00, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(i), 0x17, 0x70,
                                  0x00, 0x00, 0x0C, 0x00});
    char line[256];
    std::snprintf(line, sizeof line, R"({"event":"frame","t":%.3f,"dir":"tx","protocol":"qs-s4","hex":"%s"})" "\n",
                  t, Hex(f).c_str());
    log += line;
    logOffsets.push_back(std::round((t - 0.25) * 1000.0));
    t += 0.040 + 0.001 * static_cast<double>((i * 37) % 101);
  }

  const Case cases[] = {
      {"Ostrel, Zentor2 Halten RS capture (285 ms period)", OSTREL_EXE, capture(false), "bk12152207.txt", haltenPeriod,
       15},
      {"Ostrel, Zentor2 QS-S4 capture (101 ms period)", OSTREL_EXE, capture(true), "bk12152208.txt", qsPeriod, 20},
      {"Zentor2, frame log of QS-S4 responses (40-140 ms gaps)", ZENTOR2_EXE, log, "run.jsonl", logOffsets, 14},
  };
  std::printf("%zu frames each\n", frames);
  for (const Case& c : cases) {
    const std::vector<double> stamps = Arrivals(c, dir);
    std::vector<double> errors;
    for (std::size_t i = 0; i < stamps.size() && i < c.offsets.size(); ++i) errors.push_back(stamps[i] - c.offsets[i]);
    std::vector<double> magnitudes;
    for (const double e : errors) magnitudes.push_back(std::fabs(e));
    // Each gap against the file's: free of the first frame's own lateness.
    std::vector<double> gaps;
    for (std::size_t i = 1; i < errors.size(); ++i) gaps.push_back(std::fabs(errors[i] - errors[i - 1]));
    std::printf(
        "%s: %zu of %zu frames; offset from the first: error median %+.2f ms, |error| p99 %.2f ms, worst %.2f ms; "
        "gap to the frame before: |error| median %.2f ms, p99 %.2f ms\n",
        c.name, stamps.size(), c.offsets.size(), Percentile(errors, 0.5), Percentile(magnitudes, 0.99),
        Percentile(magnitudes, 1.0), Percentile(gaps, 0.5), Percentile(gaps, 0.99));
  }
  std::filesystem::remove_all(dir);
  return 0;
}
