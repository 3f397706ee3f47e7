// Zentor2 headless, reading continuously with --log FILE, fed back-to-back
// Halten RS requests through a pseudo-terminal, as fast as it takes them or
// at a multiple of the 115200-baud line rate: whether every frame becomes a
// line of the file, in order (each request carries its number in its
// counter byte), how fast, and whether resident memory stays flat from
// 100,000 frames on.
//
//   build/bench/headless_log_bench [frames [times the line rate]]
//   (1,000,000 frames as fast as they are taken by default)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/resident.h"
#include "bench/request_frame.h"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

using bench::kFrameLength;
using bench::Request;
constexpr double kLineBytesPerSecond = 115200.0 / 10.0;

std::uintmax_t SizeOf(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// Waits until the file has stopped growing for 300 ms (at most 30 s).
void UntilSettled(const std::filesystem::path& path) {
  std::uintmax_t last = SizeOf(path);
  auto stable = steady_clock::now();
  for (const auto limit = steady_clock::now() + 30s; steady_clock::now() < limit;) {
    std::this_thread::sleep_for(50ms);
    const std::uintmax_t size = SizeOf(path);
    if (size != last) {
      last = size;
      stable = steady_clock::now();
    } else if (steady_clock::now() - stable > 300ms) {
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t frames = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const double times = argc > 2 ? std::atof(argv[2]) : 0;  // 0: as fast as taken
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 1;
  const std::string port = ptsname(master);
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("headless_log_bench-" + std::to_string(getpid()) + ".jsonl");

  int out[2];
  if (pipe(out) != 0) return 1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    execl(ZENTOR2_EXE, ZENTOR2_EXE, "--headless", "--port", port.c_str(), "--read", "continuous", "--log", file.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  // The reader waits 250 ms for its first frame: the frames go out as soon
  // as the "connect" line says the port is open. The rest of standard
  // output is read and thrown away.
  std::string connect;
  for (char c; read(out[0], &c, 1) == 1 && c != '\n';) connect += c;
  if (connect.find("\"connect\"") == std::string::npos) {
    std::fprintf(stderr, "zentor2 did not connect: %s\n", connect.c_str());
    return 1;
  }
  std::string lastLine;  // the end line, once discard is joined
  std::thread discard([fd = out[0], &lastLine] {
    char buffer[4096];
    std::string tail;
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
      tail.append(buffer, static_cast<std::size_t>(n));
      if (tail.size() > 8192) tail.erase(0, tail.size() - 4096);
    }
    while (!tail.empty() && tail.back() == '\n') tail.pop_back();
    lastLine = tail.substr(tail.rfind('\n') + 1);
  });
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  constexpr std::uint64_t kChunk = 100;  // frames a write
  std::vector<std::uint8_t> chunk(kChunk * kFrameLength);
  long at100k = 0;
  const auto t0 = steady_clock::now();
  for (std::uint64_t sent = 0; sent < frames;) {
    const std::uint64_t n = std::min(kChunk, frames - sent);
    for (std::uint64_t i = 0; i < n; ++i) {
      const auto f = Request(sent + i);
      std::copy(f.begin(), f.end(), chunk.begin() + static_cast<std::ptrdiff_t>(i * kFrameLength));
    }
    std::size_t off = 0;
    while (off < n * kFrameLength) {
      pollfd room{master, POLLOUT, 0};
      const ssize_t w = poll(&room, 1, 5000) == 1 ? write(master, chunk.data() + off, n * kFrameLength - off) : -1;
      if (w <= 0) {
        std::fprintf(stderr, "the pty took no more after %llu frames\n", static_cast<unsigned long long>(sent));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        discard.join();
        return 1;
      }
      off += static_cast<std::size_t>(w);
    }
    sent += n;
    if (sent == 100000) at100k = ResidentKiB(pid);
    if (times > 0) {
      const duration<double> due(static_cast<double>(sent * kFrameLength) / (times * kLineBytesPerSecond));
      std::this_thread::sleep_until(t0 + duration_cast<steady_clock::duration>(due));
    }
  }
  const double seconds = duration<double>(steady_clock::now() - t0).count();
  UntilSettled(file);
  const long atEnd = ResidentKiB(pid);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  discard.join();
  close(out[0]);
  close(master);

  // Every line a frame received, its counter one on from the line before:
  // a line that is not is where frames went missing.
  // (A "frames_dropped" line stands where frames went missing.)
  std::uint64_t lines = 0, gaps = 0;
  unsigned expected = 0;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const std::size_t hex = line.find("\"hex\":\"");
    if (hex == std::string::npos || line.find("\"dir\":\"rx\"") == std::string::npos) continue;
    const unsigned counter = std::stoul(line.substr(hex + 7 + 6, 2), nullptr, 16);
    if (counter != expected) ++gaps;
    expected = (counter + 1) & 0xFF;
    ++lines;
  }
  std::filesystem::remove(file);
  std::printf(
      "%llu frames back to back in %.2f s (%.0f x the 115200-baud line rate) | %llu frame lines in the file, %llu gaps "
      "| resident %.1f MiB at 100,000, %.1f MiB at the end (%+.1f MiB) | exit %d\n%s\n",
      static_cast<unsigned long long>(frames), seconds,
      static_cast<double>(frames * kFrameLength) / seconds / kLineBytesPerSecond,
      static_cast<unsigned long long>(lines), static_cast<unsigned long long>(gaps), at100k / 1024.0, atEnd / 1024.0,
      (atEnd - at100k) / 1024.0, WIFEXITED(status) ? WEXITSTATUS(status) : -1, lastLine.c_str());
  return lines == frames && gaps == 0 ? 0 : 1;
}
