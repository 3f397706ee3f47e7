// The windows as a user meets them, each program in a process of its own on
// the offscreen platform, wired to a pseudo-terminal that plays the device:
// time from start to the window shown, CPU while a continuous read waits for
// data that does not come, CPU while frames stream in at the line rate of
// 115200 baud (the window's share included), and resident memory.
//
//   QT_QPA_PLATFORM=offscreen build/bench/window_bench [seconds per phase]
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/resident.h"
#include "controller_sim/zentor2_dialog.h"
#include "display_sim/ostrel_dialog.h"
#include "widgets/control_id.h"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

std::int64_t MonotonicNs() { return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count(); }

// The child: one program's window, connected and reading continuously.
int RunChild(const std::string& program, const std::string& port) {
  int argc = 1;
  char name[] = "window_bench";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  std::unique_ptr<QDialog> dialog;
  if (program == "zentor2") {
    dialog = std::make_unique<scooter::CZentor2Dlg>(QString::fromStdString(port));
  } else {
    auto ostrel = std::make_unique<scooter::COstrelDlg>();
    ostrel->Logic().SetPortOverride(port);
    dialog = std::move(ostrel);
  }
  dialog->show();
  QTimer::singleShot(0, dialog.get(), [&] {
    std::printf("shown %lld\n", static_cast<long long>(MonotonicNs()));
    std::fflush(stdout);
    scooter::FindControl<QPushButton>(dialog.get(), 1004)->click();  // Connect
  });
  // Every line on standard input presses the continuous read.
  QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&commands, &QSocketNotifier::activated, [&] {
    char line[16];
    if (read(STDIN_FILENO, line, sizeof line) <= 0) app.quit();
    scooter::FindControl<QPushButton>(dialog.get(), 1007)->click();
    std::printf("reading\n");
    std::fflush(stdout);
  });
  return app.exec();
}

double ProcessCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  long utime = 0, stime = 0;
  fields >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

void Measure(const char* self, const std::string& program, double seconds) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
  const std::string port = ptsname(master);
  int out[2], in[2];
  if (pipe(out) != 0 || pipe(in) != 0) return;
  const std::int64_t started = MonotonicNs();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(in[0], STDIN_FILENO);
    close(out[0]);
    close(in[1]);
    execl(self, self, "--child", program.c_str(), port.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  close(in[0]);
  auto pressRead = [&] {
    if (write(in[1], "read\n", 5) != 5) return false;
    return ReadLine(out[0]) == "reading";
  };
  const std::string shown = ReadLine(out[0]);
  if (shown.rfind("shown ", 0) != 0 || !pressRead()) {
    std::fprintf(stderr, "%s: the window did not come up\n", program.c_str());
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return;
  }
  const double startMs = static_cast<double>(std::stoll(shown.substr(6)) - started) / 1e6;

  std::this_thread::sleep_for(500ms);  // let the start settle
  double before = ProcessCpuSeconds(pid);
  std::this_thread::sleep_for(duration<double>(seconds));
  const double waitingShare = (ProcessCpuSeconds(pid) - before) / seconds;

  // 115200 baud at 10 bits a byte: 11520 bytes/s, written every 10 ms.
  const bool controller = program == "zentor2";
  const std::vector<std::uint8_t> frame =
      controller ? std::vector<std::uint8_t>{0x01, 0x03, 0x01, 0x00, 0x00, 0x05, 0x08, 0x5A,
                                             0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0xD5}
                 : std::vector<std::uint8_t>{0x36, 0x01, 0x00, 0x23, 0x43, 0x23, 0x00, 0x23,
                                             0x23, 0x23, 0x28, 0x98, 0x54, 0x23, 0x90};
  // The controller's reader gives up after 250 ms without a first frame:
  // start it afresh for the stream.
  pressRead();
  std::vector<std::uint8_t> stream;
  while (stream.size() < static_cast<std::size_t>(11520 * seconds) + frame.size())
    stream.insert(stream.end(), frame.begin(), frame.end());
  before = ProcessCpuSeconds(pid);
  const auto t0 = steady_clock::now();
  std::size_t sent = 0;
  for (int tick = 1; sent < stream.size(); ++tick) {
    const std::size_t due = std::min(stream.size(), static_cast<std::size_t>(115.2 * tick));
    if (due > sent && write(master, stream.data() + sent, due - sent) > 0) sent = due;
    std::this_thread::sleep_until(t0 + tick * 10ms);
  }
  const double streamSeconds = duration<double>(steady_clock::now() - t0).count();
  const double streamingShare = (ProcessCpuSeconds(pid) - before) / streamSeconds;
  const long rss = ResidentKiB(pid);

  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(out[0]);
  close(in[1]);
  close(master);
  std::printf(
      "%-8s start to window shown %6.1f ms | CPU waiting %5.2f %% | CPU streaming at 115200 baud %5.2f %% of a core | "
      "resident %ld MiB\n",
      program.c_str(), startMs, 100 * waitingShare, 100 * streamingShare, rss / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return RunChild(argv[2], argv[3]);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 5.0;
  for (const char* program : {"zentor2", "ostrel"}) Measure("/proc/self/exe", program, seconds);
  return 0;
}
