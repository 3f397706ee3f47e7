// The log window "Журнал обмена" as a user keeps it open, on the offscreen
// platform, fed the way the link's workers feed it (FrameLog::Record from
// threads of their own):
//
// 1. frames of both directions at the 115200-baud line rate each, shown and
//    then also recorded into a file: the process's CPU, with the feeding
//    threads' own share taken out, and the longest turn of the event loop;
// 2. filled to its bound of 100,000 entries: resident memory and the
//    longest turn while it fills;
// 3. with those 100,000 entries, the "График" tab in front plotting V/T and
//    P (the responses' speed_time and power) while frames stream as in 1,
//    over the whole log and over its last minute: CPU and longest turn;
// 4. recording 1,000,000 frames into a JSON Lines file: resident memory at
//    100,000 and at 1,000,000 frames, and every line in the file.
//
//   QT_QPA_PLATFORM=offscreen build/bench/log_window_bench [seconds streaming]
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/resident.h"
#include "protocol/frames.h"
#include "protocol/protocol_description.h"
#include "simulator/frame_events.h"
#include "widgets/log_window.h"
#if BENCH_TOOLS_PLOTS
#include "widgets/plot_view.h"
#endif

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

using scooter::FrameDirection;
using scooter::LinkRole;
using scooter::LogWindow;
using scooter::ProtocolKind;

// A display's request as Zentor2 reads it, and responses as Zentor2 sends
// them, V/T and P moving as a rider moves the levers (a plot of flat lines
// would cost less to draw than one of a ride).
constexpr std::uint8_t kRequest[] = {0x01, 0x03, 0x01, 0x00, 0x00, 0x05, 0x08, 0x5A,
                                     0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0xD5};

using Frames = std::vector<scooter::Frame>;

Frames Requests() {
  scooter::Frame f{};
  std::copy(std::begin(kRequest), std::end(kRequest), f.begin());
  return {f};
}

Frames Responses() {
  Frames frames;
  for (int i = 0; i < 600; ++i) {
    scooter::Frame plain{};
    plain[0] = 0x36;
    const double phase = 2 * 3.14159265 * i / 600;
    scooter::SetField(plain, scooter::BuiltInProtocol(scooter::kHaltenRsKind), scooter::Direction::Response,
                      scooter::Field::SpeedTime, static_cast<int>(500 + 400 * std::sin(phase)));
    scooter::SetField(plain, scooter::BuiltInProtocol(scooter::kHaltenRsKind), scooter::Direction::Response,
                      scooter::Field::Power, static_cast<int>(50 + 45 * std::cos(3 * phase)) + i % 3);
    scooter::Frame wire{};
    scooter::FinalizeFrame(scooter::LinkRole::Controller, scooter::kHaltenRsKind, plain, wire, 0);
    frames.push_back(wire);
  }
  return frames;
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The longest turn of the event loop, as a timer of 25 ms sees it: how much
// later than due its tick came at worst (a faster timer would itself cost
// the CPU the streaming figure is about).
class TurnProbe {
 public:
  static constexpr qint64 kIntervalNs = 25'000'000;
  TurnProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(static_cast<int>(kIntervalNs / 1'000'000));
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      longest_ = std::max(longest_, now - last_ - kIntervalNs);
      last_ = now;
    });
  }
  void Start() {
    clock_.start();
    last_ = 0;
    longest_ = 0;
    timer_.start();
  }
  double LongestMs() const { return static_cast<double>(longest_) / 1e6; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
};

// Runs the event loop until `done` holds (looked at every 20 ms) or `limit`.
bool RunUntil(const std::function<bool()>& done, milliseconds limit) {
  QEventLoop loop;
  QTimer check;
  QElapsedTimer waited;
  waited.start();
  bool met = false;
  QObject::connect(&check, &QTimer::timeout, [&] {
    met = done();
    if (met || waited.elapsed() > limit.count()) loop.quit();
  });
  check.start(20);
  loop.exec();
  return met;
}

// A thread that records `frame` in one direction: `perTick` frames every
// 10 ms (a fraction carries over), until `stop` or `total` frames.
class Feeder {
 public:
  Feeder(LogWindow& window, FrameDirection direction, const Frames& frames, double perTick, std::uint64_t total,
         const std::atomic<bool>& stop)
      : thread_([=, &window, &stop, this] {
          const auto t0 = steady_clock::now();
          double due = 0;
          std::uint64_t sent = 0;
          for (int tick = 1; !stop.load() && sent < total; ++tick) {
            due += perTick;
            for (; sent < total && static_cast<double>(sent) < due; ++sent)
              window.Log().Record(direction, LinkRole::Controller, scooter::kHaltenRsKind,
                                  frames[sent % frames.size()].data(), 15);
            fed_.store(sent);
            std::this_thread::sleep_until(t0 + tick * 10ms);
          }
          cpu_ = ThreadCpuSeconds();
        }) {}
  ~Feeder() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  std::uint64_t Fed() const { return fed_.load(); }
  double CpuSeconds() const { return cpu_; }  // after Join

 private:
  std::atomic<std::uint64_t> fed_{0};
  double cpu_ = 0;
  std::thread thread_;
};

// 115200 baud at 10 bits a byte: 11520 bytes/s, 768 frames of 15 bytes a
// second, 7.68 every 10 ms.
constexpr double kLineRatePerTick = 11520.0 / 15.0 / 100.0;

void Streaming(LogWindow& window, double seconds, const char* what) {
  TurnProbe probe;
  probe.Start();
  std::atomic<bool> stop{false};
  const double before = ProcessCpuSeconds();
  const auto t0 = steady_clock::now();
  Feeder rx(window, FrameDirection::Rx, Requests(), kLineRatePerTick, UINT64_MAX, stop);
  Feeder tx(window, FrameDirection::Tx, Responses(), kLineRatePerTick, UINT64_MAX, stop);
  RunUntil([] { return false; }, duration_cast<milliseconds>(duration<double>(seconds)));
  stop.store(true);
  rx.Join();
  tx.Join();
  const double elapsed = duration<double>(steady_clock::now() - t0).count();
  const double total = ProcessCpuSeconds() - before;
  const double window_share = (total - rx.CpuSeconds() - tx.CpuSeconds()) / elapsed;
  std::printf(
      "streaming both directions at 115200 baud, %s, for %.1f s: %llu frames shown | CPU %.2f %% of a core "
      "(feeding threads %.2f %%) | longest event-loop turn %.1f ms late | dropped %llu\n",
      what, elapsed, static_cast<unsigned long long>(window.Model().rowCount()), 100 * window_share,
      100 * (rx.CpuSeconds() + tx.CpuSeconds()) / elapsed, probe.LongestMs(),
      static_cast<unsigned long long>(window.Log().Dropped()));
}

// Feeds `frames` more frames of both directions, 30,000 a second each (6000
// a direction between two of the window's 200 ms drains, within the log's
// rings of 8192), calling `at` with the count fed so far every 100,000.
void Fill(LogWindow& window, std::uint64_t frames, const std::function<void(std::uint64_t)>& at = {}) {
  std::atomic<bool> stop{false};
  Feeder rx(window, FrameDirection::Rx, Requests(), 300, frames / 2, stop);
  Feeder tx(window, FrameDirection::Tx, Responses(), 300, frames - frames / 2, stop);
  std::uint64_t next = 100000;
  RunUntil(
      [&] {
        const std::uint64_t fed = rx.Fed() + tx.Fed();
        while (at && fed >= next && next <= frames) {
          at(next);
          next += 100000;
        }
        return fed >= frames;
      },
      600s);
  rx.Join();
  tx.Join();
  window.Drain();
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 10.0;
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("log_window_bench-" + std::to_string(getpid()) + ".jsonl");

  scooter::LogWindowSettings settings;
  settings.programName = QStringLiteral("zentor2");
  settings.formatLine = scooter::FrameEventLine;
  settings.portOpen = [] { return true; };
  settings.chooseFile = [&file](const QString&) { return QString::fromStdString(file.string()); };
  settings.confirmReplace = [](const QString&) { return false; };
  LogWindow window(settings);
  window.show();
  RunUntil([] { return false; }, 500ms);
  std::printf("resident at the start: %ld MiB\n", ResidentKiB() / 1024);

  Streaming(window, seconds, "shown");
  if (!window.StartRecording()) {
    std::fprintf(stderr, "the recording did not start\n");
    return 1;
  }
  Streaming(window, seconds, "shown and recorded");
  window.StopRecording();
  std::filesystem::remove(file);

  TurnProbe probe;
  probe.Start();
  Fill(window, 100000);
  std::printf(
      "filled to %d entries (%llu older dropped from the table): resident %ld MiB, the table's records %.1f MiB "
      "of it | longest turn %.1f ms\n",
      window.Model().rowCount(), static_cast<unsigned long long>(window.Model().DroppedOlder()), ResidentKiB() / 1024,
      static_cast<double>(window.Model().Rows().HeldBytes()) / (1024 * 1024), probe.LongestMs());

#if BENCH_TOOLS_PLOTS
  window.ShowPlot();
  scooter::PlotView& plot = *window.Plot();
  if (!plot.Choose({{FrameDirection::Tx, scooter::Field::SpeedTime}, {FrameDirection::Tx, scooter::Field::Power}})) {
    std::fprintf(stderr, "the plot has no speed_time and power to show\n");
    return 1;
  }
  plot.SetRange(scooter::PlotView::Range::Whole);
  Streaming(window, seconds, "plot of V/T and P in front, over the whole log of 100,000 entries");
  plot.SetRange(scooter::PlotView::Range::Last1min);
  Streaming(window, seconds, "plot of V/T and P in front, over the last minute of 100,000 entries");
  plot.Choose({});
  window.findChild<QTabWidget*>()->setCurrentIndex(0);
#endif

  if (!window.StartRecording()) {
    std::fprintf(stderr, "the recording did not start\n");
    return 1;
  }
  long at100k = 0, at1m = 0;
  probe.Start();
  Fill(window, 1000000, [&](std::uint64_t fed) {
    if (fed == 100000) at100k = ResidentKiB();
    if (fed == 1000000) at1m = ResidentKiB();
  });
  at1m = std::max(at1m, ResidentKiB());
  window.StopRecording();
  std::uint64_t lines = 0;
  {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) ++lines;
  }
  std::filesystem::remove(file);
  std::printf(
      "recording 1,000,000 frames: %llu lines in the file | resident %.1f MiB at 100,000, %.1f MiB at "
      "1,000,000 (%+.1f MiB) | longest turn %.1f ms | dropped %llu\n",
      static_cast<unsigned long long>(lines), at100k / 1024.0, at1m / 1024.0, (at1m - at100k) / 1024.0,
      probe.LongestMs(), static_cast<unsigned long long>(window.Log().Dropped()));
  return 0;
}
