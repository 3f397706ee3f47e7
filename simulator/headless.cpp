#include "simulator/headless.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "link/link_event_queue.h"
#include "serial/port_names.h"
#include "serial/stop_event.h"
#include "version.h"
#include "protocol/hex_text.h"
#include "link/frame_log.h"          // frame log
#include "link/log_file.h"           // frame log
#include "link/whole_file.h"         // frame log
#include "simulator/frame_events.h"  // frame log

namespace scooter::headless {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The longest the event loop sleeps between looks at the stop flag: the
// latency of SIGINT/SIGTERM, which cannot wake the queue's condition
// variable from a signal handler.
constexpr std::chrono::milliseconds kStopLatency{100};
// How long the last lines may still take to go out once a stop signal came.
constexpr std::chrono::milliseconds kStopGrace{500};

struct Choice {
  std::string_view name;
  int value;
};
constexpr Choice kProtocols[] = {{"test", 0}, {"halten", 1}, {"qs-s4", 2}};
constexpr Choice kReads[] = {{"single", static_cast<int>(ReadCommand::Single)},
                             {"continuous", static_cast<int>(ReadCommand::Continuous)},
                             {"capture", static_cast<int>(ReadCommand::Capture)}};

// The common options; the program's controls follow them.
enum class Common { Headless, Port, Protocol, Read, Simulate, Template, Seconds, Help, Version, Frames, Log };
struct CommonOption {
  std::string_view name;
  std::string_view valueName;
  std::string_view help;
  Common id;
};
constexpr CommonOption kCommon[] = {
    {"headless", "", "run without a window", Common::Headless},
    {"port", "PATH", "serial device (also a pseudo-terminal) to open; required", Common::Port},
    {"protocol", "NAME", "test, halten or qs-s4 (default halten)", Common::Protocol},
    {"read", "COMMAND", "single, continuous or capture (default single)", Common::Read},
    {"simulate", "", "tick the simulate box: send frames while reading", Common::Simulate},
    {"template", "\"HEX ...\"", "the template box's text", Common::Template},
    {"seconds", "S", "stop after S seconds (S > 0)", Common::Seconds},
    {"frames", "", "print a frame event for every frame read or written", Common::Frames},
    {"log", "FILE", "write the frame events into FILE, a new file (never replaced)", Common::Log},
    {"help", "", "show this text (also -h)", Common::Help},
    {"version", "", "print the version", Common::Version},
};

bool ParseWhole(std::string_view text, int& value) {
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value);
  return !text.empty() && ec == std::errc() && at == end;
}

// "1.5", "90", "1e9": any finite number (none too large: the deadline is
// clamped to what the clock holds).
bool ParseSeconds(std::string_view text, double& value) {
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  return !text.empty() && ec == std::errc() && at == end && std::isfinite(value);
}

// `seconds` after `start`, or the clock's last moment when that is beyond
// what it holds (some 292 years of nanoseconds). The second to spare covers
// the rounding of a double that large.
Clock::time_point Deadline(Clock::time_point start, double seconds) {
  const std::chrono::duration<double> most = Clock::time_point::max() - start;
  if (seconds >= most.count() - 1.0) return Clock::time_point::max();
  return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

template <std::size_t N>
std::optional<int> FindChoice(const Choice (&choices)[N], std::string_view name) {
  for (const Choice& c : choices) {
    if (c.name == name) return c.value;
  }
  return std::nullopt;
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Why --log FILE cannot be created (`error` from the create-new open): a
// link in its place, even one that leads nowhere, is refused as a link.
std::string LogRefusal(const std::string& path, int error) {
  if (error != EEXIST) return std::strerror(error);
  std::error_code ec;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
    return "the file exists; it is never replaced";
  }
  const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
  return "it is a link" + (ec ? std::string() : " to " + Quoted(target.string())) +
         "; the log is never written through a link";
}

// A template on the command line is bytes a user typed without seeing the
// window's box: every token must be a byte in hex, and no more of them than
// the frame takes. (The window's box keeps its own lenient reading.)
bool CheckTemplate(std::string_view text, std::size_t most, std::string& error) {
  std::size_t count = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string_view token = text.substr(at, end - at);
    const bool hex = std::all_of(token.begin(), token.end(),
                                 [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    if (token.size() > 2 || !hex) {
      error = "--template: " + Quoted(token) + " is not a byte in hex (1 or 2 hex digits)";
      return false;
    }
    ++count;
    at = end;
  }
  if (count > most) {
    error =
        "--template: " + std::to_string(count) + " bytes, more than the " + std::to_string(most) + " the frame takes";
    return false;
  }
  return true;
}

#ifdef _WIN32
// Windows has no signals to end a run: ^C, ^Break and a closed console
// come to a handler that the system calls on a thread of its own. It only
// raises the flag that the event loop looks at.
std::atomic<bool> stopRequested{false};

BOOL WINAPI OnConsoleControl(DWORD) {
  stopRequested.store(true);
  // Handled: the process is not ended at once, the run stops and restores the
  // port. After a closed console the system ends the process anyway a few
  // seconds later.
  return TRUE;
}

class StopSignals {
 public:
  StopSignals() {
    stopRequested.store(false);
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  }
  ~StopSignals() { ::SetConsoleCtrlHandler(OnConsoleControl, FALSE); }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
};

// The control handler runs on a thread of its own and cuts into no other
// thread's wait: there is nothing to hold back while threads start.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked() {}
};
#else
// The signals that end a run: ^C, kill, a closed terminal and ^\. They only
// raise a flag that the event loop looks at; the run then stops its workers
// and writes the port's settings back, as after any other end.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Sent to the output thread alone to cut short a write that blocks.
constexpr int kWakeSignal = SIGUSR2;

std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "touched from a signal handler");

extern "C" void OnStopSignal(int) { stopRequested.store(true); }
extern "C" void OnWakeSignal(int) {}

// Installs the stop handlers and ignores SIGPIPE (a closed standard output
// must end the run through its write error, with the port restored, not kill
// the process); puts the old dispositions back at the end.
class StopSignals {
 public:
  StopSignals() {
    stopRequested.store(false);
    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    // Restarted, a write of an event line that a signal cuts into still
    // completes instead of failing as lost output.
    stop.sa_flags = SA_RESTART;
    sigemptyset(&stop.sa_mask);
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &stop, &old_[i]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &oldPipe_);
    // Not restarted: the write it interrupts returns.
    struct sigaction wake {};
    wake.sa_handler = OnWakeSignal;
    sigemptyset(&wake.sa_mask);
    ::sigaction(kWakeSignal, &wake, &oldWake_);
  }
  ~StopSignals() {
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &old_[i], nullptr);
    ::sigaction(SIGPIPE, &oldPipe_, nullptr);
    ::sigaction(kWakeSignal, &oldWake_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction old_[std::size(kStopSignals)]{};
  struct sigaction oldPipe_ {};
  struct sigaction oldWake_ {};
};

// Held while a thread is started: it inherits the blocked mask, so the stop
// signals always land on the calling thread and never cut into a worker's
// wait, and the wake signal reaches only the thread it is sent to. A signal
// that comes meanwhile stays pending until the mask is restored.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kStopSignals) sigaddset(&set, signal);
    sigaddset(&set, kWakeSignal);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~StopSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

#endif

// Standard output, written by a thread of its own so that a reader that
// falls behind never holds up the run: lines queue up to kMaxQueued, and
// lines beyond are dropped and counted. The output thread waits for room in
// poll() beside a wake-up descriptor, so a stop ends even a blocked write.
class OutputThread {
 public:
  static constexpr std::size_t kMaxQueued = 10000;

#ifdef _WIN32
  OutputThread() {
    thread_ = std::thread([this] {
      // CancelSynchronousIo needs a handle with the thread's own rights.
      HANDLE self = nullptr;
      ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &self, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
      self_.store(self);
      Run();
    });
  }
#else
  OutputThread() {
    StopSignalsBlocked blocked;
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, kWakeSignal);
    thread_ = std::thread([this, wake] {
      ::pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
      Run();
    });
  }
#endif
  ~OutputThread() { Finish(); }
  OutputThread(const OutputThread&) = delete;
  OutputThread& operator=(const OutputThread&) = delete;

  // Queues a line; false when it was dropped (the queue is full). A last
  // line is queued even beyond the bound.
  bool Push(std::string line, bool last = false) {
    {
      std::lock_guard guard(mutex_);
      if (lines_.size() >= kMaxQueued && !last) return false;
      lines_.push_back(std::move(line));
    }
    ready_.notify_one();
    return true;
  }
  bool HasRoom() {
    std::lock_guard guard(mutex_);
    return lines_.size() < kMaxQueued;
  }
  // False once a write failed (nobody reads any more).
  bool Ok() const { return !failed_.load(); }
  // True when every queued line went out.
  bool Drained() {
    std::lock_guard guard(mutex_);
    return lines_.empty() && !writing_;
  }

  // Waits until every queued line went out, the output failed, or
  // `giveUp` says to stop; then ends the thread.
  template <typename GiveUp>
  void Drain(GiveUp&& giveUp) {
    while (Ok() && !Drained() && !giveUp()) {
      std::unique_lock guard(mutex_);
      idle_.wait_for(guard, kStopLatency, [this] { return lines_.empty() && !writing_; });
    }
    Finish();
  }

 private:
  void Finish() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard guard(mutex_);
      finishing_ = true;
    }
    ready_.notify_one();
    stop_.Set();
#ifdef _WIN32
    // A write into a full pipe blocks with no way to wait for room; the
    // stop cancels it.
    while (!ended_.load()) {
      if (const HANDLE self = self_.load()) ::CancelSynchronousIo(self);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    thread_.join();
    if (const HANDLE self = self_.exchange(nullptr)) ::CloseHandle(self);
#else
    // A write that blocks despite poll()'s word (a terminal short of room)
    // is cut short by the wake signal, which is not restarted.
    while (!ended_.load()) {
      ::pthread_kill(thread_.native_handle(), kWakeSignal);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    thread_.join();
#endif
  }

  void Run() {
    for (;;) {
      std::string line;
      {
        std::unique_lock guard(mutex_);
        ready_.wait(guard, [this] { return finishing_ || !lines_.empty(); });
        if (lines_.empty()) break;
        line = std::move(lines_.front());
        lines_.pop_front();
        writing_ = true;
      }
      const bool written = WriteLine(line);
      {
        std::lock_guard guard(mutex_);
        writing_ = false;
      }
      idle_.notify_all();
      if (!written) {
        if (!stop_.IsSet()) failed_.store(true);
        break;
      }
    }
    ended_.store(true);
    idle_.notify_all();
  }

#ifdef _WIN32
  // Blocking writes of the whole line: a pipe on Windows cannot be asked for
  // room, so a stop cancels a write that waits (Finish).
  bool WriteLine(const std::string& line) {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    std::size_t done = 0;
    while (done < line.size()) {
      if (stop_.IsSet()) return false;
      DWORD written = 0;
      const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(line.size() - done, 65536));
      if (!::WriteFile(out, line.data() + done, piece, &written, nullptr) || written == 0) return false;
      done += written;
    }
    return true;
  }
#else
  // Writes in pieces of at most PIPE_BUF once poll() says there is room: a
  // pipe then takes each piece without blocking.
  bool WriteLine(const std::string& line) {
    std::size_t done = 0;
    while (done < line.size()) {
      pollfd fds[2] = {{STDOUT_FILENO, POLLOUT, 0}, {stop_.WaitHandle(), POLLIN, 0}};
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (fds[1].revents & POLLIN)) return false;
      if (fds[0].revents & (POLLERR | POLLNVAL)) return false;
      const std::size_t piece = std::min<std::size_t>(line.size() - done, PIPE_BUF);
      const ssize_t w = ::write(STDOUT_FILENO, line.data() + done, piece);
      if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (w <= 0) return false;
      done += static_cast<std::size_t>(w);
    }
    return true;
  }
#endif

  std::mutex mutex_;               // guards lines_, writing_, finishing_
  std::condition_variable ready_;  // lines_ gained a line, or finishing_
  std::condition_variable idle_;   // a line went out
  std::deque<std::string> lines_;
  bool writing_ = false;  // the thread holds a line it took from lines_
  bool finishing_ = false;
  std::atomic<bool> failed_{false};  // a write failed: standard output is gone
  std::atomic<bool> ended_{false};   // the thread has left Run()
  StopEvent stop_;                   // wakes a poll() for room
#ifdef _WIN32
  std::atomic<HANDLE> self_{nullptr};  // the output thread, for CancelSynchronousIo; set by that thread
#endif
  std::thread thread_;
};

// JSON Lines on standard output, one line per event. Lines that the output
// cannot take are dropped, and their number is told in a "dropped" event as
// soon as output moves again, or in the end event.
class JsonLines {
 public:
  JsonLines() : start_(Clock::now()) {}

  Json Event(std::string_view name) const {
    Json event;
    event["event"] = name;
    const double t = std::chrono::duration<double>(Clock::now() - start_).count();
    event["t"] = std::round(t * 1000.0) / 1000.0;
    return event;
  }

  void Write(const Json& event) {
    if (dropped_ > 0 && output_.HasRoom()) {
      Json dropped = Event("dropped");
      dropped["count"] = dropped_;
      if (output_.Push(Line(dropped))) dropped_ = 0;
    }
    if (!output_.Push(Line(event))) ++dropped_;
  }

  // The last line: carries the count of lines dropped and not yet told.
  void WriteLast(Json event) {
    if (dropped_ > 0) event["dropped"] = dropped_;
    output_.Push(Line(event), true);
    dropped_ = 0;
  }

  // Lets the queued lines go out; after a stop signal, for kStopGrace at most.
  void Drain() {
    std::optional<Clock::time_point> giveUpAt;
    output_.Drain([&giveUpAt] {
      if (!stopRequested.load()) return false;
      if (!giveUpAt) giveUpAt = Clock::now() + kStopGrace;
      return Clock::now() >= *giveUpAt;
    });
  }

  bool Ok() const { return output_.Ok(); }
  // Every line queued went out.
  bool Complete() { return output_.Ok() && output_.Drained(); }
  Clock::time_point Start() const { return start_; }

 private:
  static std::string Line(const Json& event) {
    // Texts that are not UTF-8 (a device path can be any bytes) are written
    // with replacement characters rather than ending the run.
    return event.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  }

  Clock::time_point start_;
  std::uint64_t dropped_ = 0;  // lines dropped since the last "dropped" event
  OutputThread output_;
};

// One run: the logic, its events and the output.
class Runner {
 public:
  Runner(const Program& program, SimulatorCore& logic, const Options& options, LogFile* logFile)
      : program_(program), logic_(logic), options_(options), logFile_(logFile) {}

  ~Runner() {
    // The workers report into queue_, which goes with this object.
    logic_.Shutdown();
    logic_.Link().FrameLogSink.store(nullptr);  // frame log
    logic_.Link().SetNotifier({});
    logic_.SetTemplateParsedHook({});
  }
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  int Run() {
    const int status = RunCommand();
    out_.Drain();
    return out_.Complete() ? status : kExitOutputLost;
  }

 private:
  int RunCommand() {
    logic_.Link().SetNotifier(queue_.Notifier());
    if (options_.frames || logFile_ != nullptr) logic_.Link().FrameLogSink.store(&frameLog_);  // frame log
    SetControls();
    logic_.Connect();
    if (!logic_.Port().PortConnected()) {
      Json error = out_.Event("error");
      error["status"] = logic_.m_portStatusText;
      error["reason"] = logic_.m_portReason;
      out_.WriteLast(error);
      return kExitNoPort;
    }
    Json connect = out_.Event("connect");
    connect["port"] = logic_.Port().Path();
    // A stable by-id name is a link; say which tty it stands for today.
    connect["device"] = ResolvedDevice(logic_.Port().Path());
    connect["status"] = logic_.m_portStatusText;
    out_.Write(connect);

    // Given a time to run, a continuous read records for all of it: a
    // silence is told and the reader hunts again.
    logic_.Link().ReadThroughSilence.store(options_.read == ReadCommand::Continuous && options_.seconds.has_value());
    {
      StopSignalsBlocked blocked;
      switch (options_.read) {
        case ReadCommand::Single: logic_.SingleRead(); break;
        case ReadCommand::Continuous: logic_.ContinuousRead(); break;
        case ReadCommand::Capture: logic_.Capture(); break;
      }
    }
    Pump();
    logic_.Shutdown();
    // What the workers said before they stopped is still shown.
    while (std::optional<LinkEvent> event = queue_.Pop(0ms)) Deliver(*event);
    WriteFrames();  // frame log
    if (logFile_ != nullptr && !logFile_->Close()) LogFailed();

    Json end = out_.Event("end");
    end["link_status"] = logic_.Link().LinkStatus.load();
    end["status"] = logic_.m_statusText;
    if (frameLog_.Dropped() > 0) end["frames_dropped"] = frameLog_.Dropped();
    if (!logError_.empty()) end["log_error"] = logError_;
    bool withoutFile = false;
    if (options_.read == ReadCommand::Capture) {
      const auto orNull = [](const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); };
      // A capture that never told its end was stopped before it began.
      const LinkEvent ended = captureEnd_.value_or(LinkEvent{});
      end["file"] = orNull(ended.file);
      end["reason"] = captureEnd_ ? ended.detail : std::string("запись остановлена");
      end["saved_as"] = orNull(ended.savedAs);
      withoutFile = ended.file.empty();
    }
    out_.WriteLast(end);

    if (lost_) return kExitPortLost;
    if (!logError_.empty()) return kExitLogFailed;
    if (options_.read == ReadCommand::Capture) return withoutFile ? kExitNoFile : kExitOk;
    // The window hears of every 5th or 10th frame only: a read that stored
    // fewer before a silence received frames all the same.
    return logic_.Link().FramesReceived.load() > 0 ? kExitOk : kExitNoFrame;
  }

  // As a user would: the window shows, the combo box and template are set,
  // then the program's controls, then the simulate box.
  void SetControls() {
    logic_.SetPortOverride(options_.port);
    logic_.m_protocol = options_.protocol;
    if (options_.templateText) logic_.m_templateText = *options_.templateText;
    program_.firstShow(logic_);
    SetGivenControls();
    if (options_.simulate) {
      logic_.m_simulate = 1;
      program_.simulateClicked(logic_);
    }
    // The template just parsed carries the boxes and trackbars of its text
    // (or of the template composed); the controls given are worked again, so
    // the first frame already carries every one of them.
    logic_.SetTemplateParsedHook([this] { SetGivenControls(); });
  }

  void SetGivenControls() {
    for (const auto& [control, value] : options_.controls) control->set(logic_, value);
  }

  // Delivers the workers' events until the command is over, --seconds have
  // passed or a stop signal came.
  void Pump() {
    std::optional<Clock::time_point> deadline;
    if (options_.seconds) deadline = Deadline(out_.Start(), *options_.seconds);
    for (;;) {
      if (stopRequested.load() || !out_.Ok()) return;
      std::chrono::milliseconds wait = kStopLatency;
      if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
        if (left <= 0ms) return;
        wait = std::min(wait, left);
      }
      const std::optional<LinkEvent> event = queue_.Pop(wait);
      WriteFrames();  // frame log: at least every kStopLatency
      if (event && Deliver(*event)) return;
      // Nothing runs any more (a reader that timed out, no sender): the
      // command is over, and there is nothing to wait for.
      if (!event && NothingRuns()) return;
    }
  }

  bool NothingRuns() const {
    return std::none_of(kAllWorkers.begin(), kAllWorkers.end(),
                        [this](Worker w) { return logic_.Link().IsRunning(w); });
  }

  // Shows one event as the window would and writes it; true when it ends
  // the command.
  bool Deliver(const LinkEvent& event) {
    const bool wasOpen = logic_.Port().IsOpen();
    logic_.HandleLinkEvent(event);
    switch (event.kind) {
      case LinkEvent::Kind::ShowTx: {
        Json tx = out_.Event("tx");
        tx["tx"] = program_.txText(logic_);
        if (event.dropped > 0) tx["dropped"] = event.dropped;
        out_.Write(tx);
        return false;
      }
      case LinkEvent::Kind::ShowRx: {
        Json rx = out_.Event("rx");
        program_.rxFields(logic_, rx);
        rx["status"] = logic_.m_statusText;
        rx["link_status"] = event.linkStatus;
        out_.Write(rx);
        return options_.read == ReadCommand::Single;
      }
      case LinkEvent::Kind::ReaderTimedOut: {
        Json timeout = out_.Event("timeout");
        timeout["link_status"] = event.linkStatus;
        timeout["status"] = logic_.m_statusText;
        out_.Write(timeout);
        return options_.read == ReadCommand::Single;
      }
      case LinkEvent::Kind::CaptureEnded: captureEnd_ = event; return options_.read == ReadCommand::Capture;
      case LinkEvent::Kind::DeviceLost: {
        // Every worker on the port may report the loss; the first closed it.
        if (!wasOpen || logic_.Port().IsOpen()) return false;
        lost_ = true;
        Json error = out_.Event("error");
        error["status"] = logic_.m_portStatusText;
        error["reason"] = logic_.m_portReason;
        out_.Write(error);
        return true;
      }
    }
    return false;
  }

  // Frame log: the frames taken since the last look, as frame events on
  // standard output and as one write into the --log file. A file that
  // fails is said once and then left alone; the run goes on.
  void WriteFrames() {
    if (logic_.Link().FrameLogSink.load() == nullptr) return;
    frames_.clear();
    frameLog_.Drain(frames_);
    std::string lines;
    for (const FrameLogEntry& entry : frames_) {
      const Json event = FrameEvent(entry, frameLog_.StartMs());
      if (options_.frames) out_.Write(event);
      if (logFile_ != nullptr) lines += event.dump() + "\n";
    }
    // Frames the log could not hold (they came faster than they were
    // written): the gap is told where it is, on the output and in the file.
    if (const std::uint64_t dropped = frameLog_.Dropped(); dropped > framesDropped_) {
      Json gap = out_.Event("frames_dropped");
      gap["count"] = dropped - framesDropped_;
      framesDropped_ = dropped;
      out_.Write(gap);
      if (logFile_ != nullptr) lines += gap.dump() + "\n";
    }
    if (logFile_ == nullptr || lines.empty() || logFile_->Append(lines)) return;
    LogFailed();
  }

  // The --log file took no more (it ends at its last whole line): said now
  // and again in the end line, and the file is left alone from here on.
  void LogFailed() {
    logError_ = FileErrorText(logFile_->Error());
    Json error = out_.Event("log_error");
    error["file"] = logFile_->Path().string();
    error["reason"] = logError_;
    out_.Write(error);
    logFile_ = nullptr;
  }

  const Program& program_;
  SimulatorCore& logic_;
  const Options& options_;
  LogFile* logFile_;                   // frame log: --log, or null
  FrameLog frameLog_;                  // frame log
  std::uint64_t framesDropped_ = 0;    // frame log entries dropped, as told so far
  std::string logError_;               // why the --log file failed; "" while it holds
  std::vector<FrameLogEntry> frames_;  // frame log: WriteFrames' batch
  JsonLines out_;
  LinkEventQueue queue_;
  std::optional<LinkEvent> captureEnd_;
  bool lost_ = false;
};

}  // namespace

nlohmann::ordered_json NumberOrNull(std::string_view text, int base) {
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value, base);
  if (text.empty() || error != std::errc() || at != end) return nullptr;
  return value;
}

bool Requested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--headless") return true;
  }
  return false;
}

std::optional<Options> Parse(const Program& program, int argc, char** argv, std::string& error) {
  Options options;
  std::optional<std::string> port, protocol, read, seconds;
  std::vector<std::optional<int>> controls(program.controls.size());

  std::vector<std::string_view> given;  // every option seen, to refuse repeats
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h") arg = "--help";
    if (!arg.starts_with("--") || arg.size() == 2) {
      error = "unexpected argument " + Quoted(arg);
      return std::nullopt;
    }
    arg.remove_prefix(2);
    std::optional<std::string_view> inlineValue;
    if (const auto eq = arg.find('='); eq != std::string_view::npos) {
      inlineValue = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }

    const CommonOption* common = nullptr;
    for (const CommonOption& c : kCommon) {
      if (c.name == arg) common = &c;
    }
    std::size_t control = program.controls.size();
    for (std::size_t k = 0; k < program.controls.size() && !common; ++k) {
      if (program.controls[k].name == arg) control = k;
    }
    if (!common && control == program.controls.size()) {
      error = "unknown option --" + std::string(arg);
      return std::nullopt;
    }
    if (std::find(given.begin(), given.end(), arg) != given.end()) {
      error = "--" + std::string(arg) + " given twice";
      return std::nullopt;
    }
    given.push_back(arg);
    const std::string_view valueName = common ? common->valueName : program.controls[control].valueName;

    std::string value;
    if (valueName.empty()) {
      if (inlineValue) {
        error = "--" + std::string(arg) + " takes no value";
        return std::nullopt;
      }
    } else if (inlineValue) {
      value = *inlineValue;
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      error = "--" + std::string(arg) + " needs a value (" + std::string(valueName) + ")";
      return std::nullopt;
    }

    if (!common) {
      const ControlOption& c = program.controls[control];
      int number = 1;
      if (!c.valueName.empty() && (!ParseWhole(value, number) || number < c.min || number > c.max)) {
        error = "--" + std::string(c.name) + ": " + Quoted(value) + " is not a whole number within " +
                std::to_string(c.min) + ".." + std::to_string(c.max);
        return std::nullopt;
      }
      controls[control] = number;
      continue;
    }
    switch (common->id) {
      case Common::Headless: break;
      case Common::Help: options.help = true; break;
      case Common::Version: options.version = true; break;
      case Common::Simulate: options.simulate = true; break;
      case Common::Port: port = value; break;
      case Common::Protocol: protocol = value; break;
      case Common::Read: read = value; break;
      case Common::Template: options.templateText = value; break;
      case Common::Seconds: seconds = value; break;
      case Common::Frames: options.frames = true; break;
      case Common::Log: options.logPath = value; break;
    }
  }
  if (options.help || options.version) return options;

  if (!port || port->empty()) {
    error = "--port PATH is required";
    return std::nullopt;
  }
  options.port = *port;
  if (protocol) {
    const std::optional<int> index = FindChoice(kProtocols, *protocol);
    if (!index) {
      error = "--protocol: " + Quoted(*protocol) + " is none of test, halten, qs-s4";
      return std::nullopt;
    }
    options.protocol = *index;
  }
  if (read) {
    const std::optional<int> command = FindChoice(kReads, *read);
    if (!command) {
      error = "--read: " + Quoted(*read) + " is none of single, continuous, capture";
      return std::nullopt;
    }
    options.read = static_cast<ReadCommand>(*command);
  }
  // The window's continuous read and capture do nothing under the test
  // protocol: the run would wait for a command that never started.
  if (options.protocol == 0 && options.read != ReadCommand::Single) {
    error = "--read " + *read + " needs --protocol halten or qs-s4; the test protocol reads once";
    return std::nullopt;
  }
  if (options.templateText) {
    const std::size_t most =
        std::max<std::size_t>(15, TemplateMaxCount(program.role, static_cast<ProtocolKind>(options.protocol)));
    if (!CheckTemplate(*options.templateText, most, error)) return std::nullopt;
  }
  if (seconds) {
    double s = 0;
    if (!ParseSeconds(*seconds, s) || s <= 0) {
      error = "--seconds: " + Quoted(*seconds) + " is not a number of seconds above 0";
      return std::nullopt;
    }
    options.seconds = s;
  }
  for (std::size_t k = 0; k < controls.size(); ++k) {
    if (controls[k]) options.controls.emplace_back(&program.controls[k], *controls[k]);
  }
  return options;
}

std::string Usage(const Program& program) {
  const std::string name(program.name);
  std::string text = "Usage: " + name + " --headless --port PATH [OPTION]...\n\n" + "Runs " + name +
                     "'s window logic without a window: sets the controls, connects to PATH,\n"
                     "runs one read command and writes each event as a JSON line on standard output.\n\n";
  auto line = [&text](std::string_view option, std::string_view valueName, const std::string& help) {
    std::string left = "  --" + std::string(option);
    if (!valueName.empty()) left += " " + std::string(valueName);
    left.resize(std::max<std::size_t>(left.size() + 1, 26), ' ');
    text += left + help + "\n";
  };
  for (const CommonOption& c : kCommon) line(c.name, c.valueName, std::string(c.help));
  text += "\n" + name + "'s controls:\n";
  for (const ControlOption& c : program.controls) {
    std::string help(c.help);
    if (!c.valueName.empty()) help += " (" + std::to_string(c.min) + ".." + std::to_string(c.max) + ")";
    line(c.name, c.valueName, help);
  }
  text +=
      "\nA single read and a capture end by themselves; a continuous read runs until\n"
      "--seconds or SIGINT/SIGTERM/SIGHUP/SIGQUIT (without --seconds, Zentor2's\n"
      "ends when the display falls silent; with it, each silence is a timeout line\n"
      "and the reader hunts again). Exit status: 0 done, 1 standard\n"
      "output lost, 2 bad arguments, 3 the port cannot be opened, 4 the port went\n"
      "away, 5 a capture ended without its file, 6 a read received no frame, 7 the\n"
      "--log file failed (it ends at its last whole line; the end line's log_error\n"
      "says why).\n";
  return text;
}

int Run(const Program& program, SimulatorCore& logic, int argc, char** argv) {
  std::string error;
  const std::optional<Options> options = Parse(program, argc, argv, error);
  if (!options) {
    const std::string name(program.name);
    std::fprintf(stderr, "%s: %s\nUsage: %s --headless --port PATH [OPTION]... (%s --headless --help lists them)\n",
                 name.c_str(), error.c_str(), name.c_str(), name.c_str());
    return kExitUsage;
  }
  if (options->help) {
    std::fputs(Usage(program).c_str(), stdout);
    return kExitOk;
  }
  if (options->version) {
    std::printf("%s\n", VersionLine(program.title).c_str());
    return kExitOk;
  }
  // Frame log: --log names a file that must not exist yet.
  std::unique_ptr<LogFile> logFile;
  if (options->logPath) {
    int logError = 0;
    logFile = LogFile::Create(*options->logPath, false, logError);
    if (!logFile) {
      std::fprintf(stderr, "%s: --log %s: %s\n", std::string(program.name).c_str(), options->logPath->c_str(),
                   LogRefusal(*options->logPath, logError).c_str());
      return kExitUsage;
    }
  }
  StopSignals signals;
  Runner runner(program, logic, *options, logFile.get());
  return runner.Run();
}

}  // namespace scooter::headless
