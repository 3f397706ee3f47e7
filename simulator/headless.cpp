// The runner of the headless mode: one run of the window's logic, its
// events delivered as the window would show them and written as JSON Lines.
#include "simulator/headless.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "link/link_event_queue.h"
#include "serial/port_names.h"
#include "version.h"
#include "link/frame_log.h"          // frame log
#include "link/frame_log_text.h"
#include "link/log_file.h"           // frame log
#include "link/utf8_path.h"          // frame log: --log
#include "link/whole_file.h"         // frame log
#include "simulator/frame_events.h"  // frame log
#include "simulator/headless_detail.h"
#include "simulator/headless_output.h"
#include "simulator/replay_file.h"
#include "simulator/stop_signals.h"

namespace scooter::headless {
namespace {

using detail::Clock;
using detail::Deadline;
using detail::Json;
using detail::JsonLines;
using detail::LogRefusal;
using detail::StopSignals;
using detail::StopSignalsBlocked;
using detail::stopRequested;
using namespace std::chrono_literals;

// How often a streaming run writes its frame lines; the events that come
// meanwhile gather and go with them. A user watching the output sees each
// line within this (under a tenth of a second), and each batch costs a
// wake-up, a write to the file and one to standard output whatever it
// holds: at 100 x the 1200-baud line a batch of 20 ms cost the run's
// thread 0.38-0.44 s per 100,000 frames, one of 75 ms 0.22-0.26 s. At
// 1200 baud a frame comes every 125 ms, more than a batch and a half, so
// each is written as it comes.
constexpr std::chrono::milliseconds kFrameBatch{75};
// Frame lines formatted into one buffer before it is written.
constexpr std::size_t kFrameLinesAtOnce = 512;
// How often a lost port is looked for (--reconnect).
constexpr std::chrono::milliseconds kReopenPoll{200};

// One run: the logic, its events and the output.
class Runner {
 public:
  Runner(const Program& program, SimulatorCore& logic, const Options& options, LogFile* logFile,
         const ReplayFile* replay = nullptr)
      : program_(program), logic_(logic), options_(options), logFile_(logFile), replay_(replay) {}

  ~Runner() {
    // The workers report into queue_, which goes with this object.
    logic_.Shutdown();
    logic_.Link().FrameLogSink.store(nullptr);  // frame log
    logic_.Link().SetNotifier({});
    logic_.Link().SetWorkerEndedHook({});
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
    // A worker that ended may leave nothing running: the pump looks.
    logic_.Link().SetWorkerEndedHook([this] { queue_.Wake(); });
    if (options_.frames || logFile_ != nullptr) {  // frame log
      // A burst that fills the log half way is written at once.
      frameLog_.SetFillMarkHook([this] { queue_.Wake(); });
      frameLog_.SetArrivalHook([this] { queue_.Kick(); });
      logic_.Link().FrameLogSink.store(&frameLog_);
    }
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
    if (replay_ != nullptr) {
      // The reader beside the replay hears the device for as long as it plays.
      logic_.Link().ReadThroughSilence.store(true);
      WriteReplayLines();
      auto plan = std::make_shared<ReplayPlan>(*replay_->plan);
      plan->loop = options_.loop;
      StopSignalsBlocked blocked;
      logic_.Replay(std::move(plan));
    } else {
      StopSignalsBlocked blocked;
      switch (options_.read) {
        case ReadCommand::Single: logic_.SingleRead(); break;
        case ReadCommand::Continuous: logic_.ContinuousRead(); break;
        case ReadCommand::Capture: logic_.Capture(); break;
      }
    }
    Pump();
    // Still sending: --seconds, a stop signal or the output ended it.
    const bool replayStopped = replay_ != nullptr && logic_.ReplayRunning();
    logic_.Shutdown();
    // What the workers said before they stopped is still shown.
    queue_.TakeAll(taken_);
    for (; !taken_.empty(); taken_.pop_front()) Deliver(taken_.front());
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
    if (replay_ != nullptr) {
      end["replay"] = replayStopped ? "stopped" : "played";
      if (!replay_->cut.empty()) end["replay_cut"] = replay_->cut;
    }
    out_.WriteLast(end);

    if (lost_ || logic_.WaitingToReopen()) return kExitPortLost;
    if (!logError_.empty()) return kExitLogFailed;
    if (options_.read == ReadCommand::Capture) return withoutFile ? kExitNoFile : kExitOk;
    // What comes back is no part of a replay; a --loop is over when it is stopped.
    if (replay_ != nullptr) return (replayStopped && !options_.loop) || !replay_->cut.empty() ? kExitReplayUnfinished : kExitOk;
    // The window hears of every 5th or 10th frame only: a read that stored
    // fewer before a silence received frames all the same.
    return logic_.Link().FramesReceived.load() > 0 ? kExitOk : kExitNoFrame;
  }

  // As a user would: the window shows, the combo box and template are set,
  // then the program's controls, then the simulate box.
  void SetControls() {
    logic_.SetPortOverride(options_.port);
    logic_.SetReopenOnLoss(options_.reconnect);
    logic_.m_protocol = options_.protocol;
    // The file's protocol: the port opens at its rate.
    if (replay_ != nullptr) logic_.SelectProtocol(replay_->plan->protocol);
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
    for (const Options::FieldSetting& set : options_.fields) logic_.SetSentField(set.field, set.value);
  }

  // Delivers the workers' events until the command is over, --seconds have
  // passed or a stop signal came. It sleeps until there is work: an event,
  // the first frame logged after it last wrote, a worker that ended, or a
  // time that matters (the end of --seconds, the next look for a lost port,
  // the next batch of a stream of frames).
  void Pump() {
    std::optional<Clock::time_point> deadline;
    if (options_.seconds) deadline = Deadline(out_.Start(), *options_.seconds);
    // What one turn writes (a batch of frame lines, the events that came
    // with it) goes out in one write; it is let go before every wait.
    struct Released {
      JsonLines& out;
      ~Released() { out.Release(); }
    } released{out_};
    for (;;) {
      out_.Release();
      if (stopRequested.load() || !out_.Ok()) return;
      out_.Hold();
      Clock::time_point now = Clock::now();
      if (deadline && now >= *deadline) return;
      if (framesDue_ && now >= *framesDue_) WriteFrameBatch(now);
      // What gathered since the last look, in the order it came.
      queue_.TakeAll(taken_);
      while (!taken_.empty()) {
        const LinkEvent event = std::move(taken_.front());
        taken_.pop_front();
        // The rest are delivered after the workers stopped (RunCommand).
        if (Deliver(event)) return;
      }
      if (logic_.WaitingToReopen()) {
        // A lost port is looked for a few times a second, not at every event.
        if (now >= nextReopen_) {
          nextReopen_ = now + kReopenPoll;
          if (logic_.ReopenLost()) Reconnected();
          continue;
        }
      } else {
        // The replay played its last frame (--loop never does).
        if (replay_ != nullptr && !logic_.ReplayRunning()) return;
        // Nothing runs any more (a reader that timed out, no sender): the
        // command is over, and there is nothing to wait for once what the
        // workers said before they ended is shown.
        if (NothingRuns()) {
          queue_.TakeAll(taken_);
          if (taken_.empty()) return;
          continue;
        }
      }

      // A stop signal wakes the queue (stopWake_), or is looked for.
      Clock::time_point until = deadline.value_or(Clock::time_point::max());
      if (!detail::StopSignalsWake()) until = std::min(until, now + detail::kStopLatency);
      if (logic_.WaitingToReopen()) until = std::min(until, nextReopen_);
      // While frames stream they go out every kFrameBatch, and the events
      // gather meanwhile as they would in a doze; otherwise the first frame
      // logged wakes this thread (ArmArrival), and so does any event.
      if (!framesDue_ && LoggingFrames() && !frameLog_.ArmArrival()) framesDue_ = NextFrameBatch(now);
      if (framesDue_) until = std::min(until, *framesDue_);
      out_.Release();
      const LinkEventQueue::Work work = queue_.WaitForWork(until, !framesDue_);
      now = Clock::now();
      if (work == LinkEventQueue::Work::Woken) {
        // The log filled to half (written at once), a worker ended or a
        // stop signal came.
        if (LoggingFrames()) framesDue_ = now;
      } else if (work == LinkEventQueue::Work::Kicked && !framesDue_) {
        framesDue_ = NextFrameBatch(now);
      }
    }
  }

  bool LoggingFrames() const { return logic_.Link().FrameLogSink.load() != nullptr; }

  // When frames that came at `now` go out: at once after a pause, or a
  // batch after the last lines while they stream.
  Clock::time_point NextFrameBatch(Clock::time_point now) const {
    return std::max(now, framesWritten_ + kFrameBatch);
  }

  // Writes the frames logged, and says when the next batch goes: while they
  // stream (this batch followed the last within about a batch's time) a
  // batch later, without a wake-up for each frame; after a pause, when the
  // next frame comes.
  void WriteFrameBatch(Clock::time_point now) {
    const std::size_t written = WriteFrames();
    const bool streaming = written > 0 && now - framesWritten_ <= kFrameBatch + kFrameBatch / 2;
    framesWritten_ = now;
    framesDue_.reset();
    if (streaming) framesDue_ = now + kFrameBatch;
  }

  // The command is a single read, which its first frame or time-out ends.
  bool SingleRead() const { return options_.read == ReadCommand::Single && replay_ == nullptr; }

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
        std::string rx = out_.SpareBuffer();
        AppendRxLine(rx, out_.Millis(), event);
        out_.WriteLines(std::move(rx), 1);
        return SingleRead();
      }
      case LinkEvent::Kind::ReaderTimedOut: {
        Json timeout = out_.Event("timeout");
        timeout["link_status"] = event.linkStatus;
        timeout["status"] = logic_.m_statusText;
        out_.Write(timeout);
        return SingleRead();
      }
      case LinkEvent::Kind::CaptureEnded: captureEnd_ = event; return options_.read == ReadCommand::Capture;
      case LinkEvent::Kind::ReplayFileRead: return false;  // the window's reading; here the file is read first
      case LinkEvent::Kind::DeviceLost: {
        // Every worker on the port may report the loss; the first closed it.
        if (!wasOpen || logic_.Port().IsOpen()) return false;
        if (options_.reconnect) {
          DeviceLostLine();
          return false;
        }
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

  // The "rx" line, as the JSON library would write the event (its keys in
  // this order): {"event":"rx","t":...,<the program's keys>,"fields":...,
  // "status":...,"link_status":...}. The fields are the frame's record, as
  // its frame line carries them, never read back from the boxes' texts (the
  // gear code's box shows FFFFFF8A for -118).
  void AppendRxLine(std::string& line, std::int64_t ms, const LinkEvent& event) const {
    line += R"({"event":"rx","t":)";
    AppendSecondsValue(line, ms);
    program_.rxFields(logic_, line);
    line += R"(,"fields":)";
    AppendReceivedFields(line, event.record);
    line += R"(,"status":)";
    AppendJsonString(line, logic_.m_statusText);
    line += R"(,"link_status":)";
    line += std::to_string(event.linkStatus);
    line += "}\n";
  }

  // Frame log: the frames taken since the last look, as frame events on
  // standard output and in the --log file. A file that
  // fails is said once and then left alone; the run goes on. Returns how
  // many entries were written.
  std::size_t WriteFrames() {
    if (logic_.Link().FrameLogSink.load() == nullptr) return 0;
    std::size_t written = 0;
    // A few hundred lines at a time, formatted into a reused buffer, written
    // to the file and handed to the output as they are: a burst never needs
    // room for all its lines at once. What came while these were written
    // waits for the next look, so the events are not held up.
    for (std::size_t left = 2 * FrameLog::kDefaultCapacity; left > 0;) {
      frames_.clear();
      const std::size_t taken = frameLog_.Drain(frames_, std::min(left, kFrameLinesAtOnce), FrameLog::Noise::Keep);
      if (taken == 0) break;
      left -= taken;
      written += taken;
      std::string lines = out_.SpareBuffer();
      for (const FrameLogEntry& entry : frames_) AppendFrameEventLine(lines, entry, frameLog_.StartMs());
      if (logFile_ != nullptr && !logFile_->Append(lines)) LogFailed();
      if (options_.frames) {
        out_.WriteLines(std::move(lines), taken);
      } else {
        out_.ReturnBuffer(std::move(lines));
      }
    }
    // Frames the log could not hold (they came faster than they were
    // written): the gap is told where it is, on the output and in the file.
    if (const std::uint64_t dropped = frameLog_.Dropped(); dropped > framesDropped_) {
      Json gap = out_.Event("frames_dropped");
      gap["count"] = dropped - framesDropped_;
      framesDropped_ = dropped;
      if (logFile_ != nullptr && !logFile_->Append(gap.dump() + "\n")) LogFailed();
      out_.Write(gap);
    }
    return written;
  }

  // --replay: what is played, and each line of the file passed over.
  void WriteReplayLines() {
    Json replay = out_.Event("replay");
    replay["file"] = *options_.replayPath;
    replay["format"] = replay_->frameLog ? "frame_log" : "capture";
    replay["protocol"] = std::string(ProtocolName(replay_->plan->protocol));
    replay["frames"] = replay_->plan->frames.size();
    replay["loop"] = options_.loop;
    replay["skipped"] = replay_->skippedLines;  // the first kMaxSkippedTold follow
    if (!replay_->cut.empty()) replay["cut"] = replay_->cut;
    out_.Write(replay);
    for (const ReplaySkip& skip : replay_->skipped) {
      Json skipped = out_.Event("skipped");
      skipped["line"] = skip.line;
      skipped["reason"] = skip.reason;
      out_.Write(skipped);
    }
  }

  // --reconnect: the port went away and is waited for. The frames before
  // the gap are written first, so the line stands where the gap is, in the
  // --log file too.
  void DeviceLostLine() {
    Json lost = out_.Event("device_lost");
    AddLinkGapKeys(lost, LinkGap::Lost, logic_, std::chrono::milliseconds(0));
    MarkGap(lost);
    nextReopen_ = Clock::now() + kReopenPoll;
  }

  void Reconnected() {
    Json back = out_.Event("reconnected");
    AddLinkGapKeys(back, LinkGap::Back, logic_,
                   std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - logic_.LostAt()));
    MarkGap(back);
  }

  void MarkGap(const Json& line) {
    WriteFrames();
    if (logFile_ != nullptr && !logFile_->Append(line.dump() + "\n")) LogFailed();
    out_.Write(line);
  }

  // The --log file took no more (it ends at its last whole line): said now
  // and again in the end line, and the file is left alone from here on.
  void LogFailed() {
    logError_ = FileErrorText(logFile_->Error());
    Json error = out_.Event("log_error");
    error["file"] = Utf8Of(logFile_->Path());
    error["reason"] = logError_;
    out_.Write(error);
    logFile_ = nullptr;
  }

  const Program& program_;
  SimulatorCore& logic_;
  const Options& options_;
  LogFile* logFile_;                   // frame log: --log, or null
  const ReplayFile* replay_;           // --replay: the file read, or null
  Clock::time_point nextReopen_{};     // --reconnect: the next look for a lost port
  FrameLog frameLog_;                  // frame log
  std::uint64_t framesDropped_ = 0;    // frame log entries dropped, as told so far
  std::string logError_;               // why the --log file failed; "" while it holds
  std::vector<FrameLogEntry> frames_;  // frame log: WriteFrames' batch
  Clock::time_point framesWritten_{};  // the last batch of frames Pump wrote
  std::optional<Clock::time_point> framesDue_;  // when Pump writes the next batch; none: at the next frame
  JsonLines out_;
  LinkEventQueue queue_;
  detail::StopWake stopWake_{[this] { queue_.Wake(); }};  // after queue_, which it wakes
  // Events taken from queue_ at a look and not yet delivered; never more
  // than the queue held (it lets frame snapshots go beyond its bound).
  std::deque<LinkEvent> taken_;
  std::optional<LinkEvent> captureEnd_;
  bool lost_ = false;
};

}  // namespace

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
    logFile = LogFile::Create(PathFromUtf8(*options->logPath), false, logError);
    if (!logFile) {
      std::fprintf(stderr, "%s: --log %s: %s\n", std::string(program.name).c_str(), options->logPath->c_str(),
                   LogRefusal(*options->logPath, logError).c_str());
      return kExitUsage;
    }
  }
  // --replay: the file is read whole before the port opens, within the
  // run's bounds (a FIFO may have no writer); one that has nothing to send
  // is refused as a bad argument.
  StopSignals signals;
  std::optional<ReplayFile> replay;
  if (options->replayPath) {
    ReplayBounds bounds;
    bounds.stopFlag = &stopRequested;
    if (options->seconds) bounds.deadline = Deadline(Clock::now(), *options->seconds);
    replay = ReadReplayFile(PathFromUtf8(*options->replayPath), program.role, options->replayAll, bounds);
    std::string refusal = replay->refusal;
    const ProtocolDescription* given = ComboProtocol(program.role, options->protocol);
    if (replay->plan && options->protocolGiven && given != nullptr && given->kind != replay->plan->protocol)
      refusal = "its frames are " + std::string(ProtocolName(replay->plan->protocol)) + ", not " +
                std::string(given->commandLineName);
    if (!replay->plan || !refusal.empty()) {
      std::fprintf(stderr, "%s: --replay %s: %s\n", std::string(program.name).c_str(), options->replayPath->c_str(),
                   refusal.c_str());
      if (logFile) logFile->Discard();  // refused before it began: no empty log left to refuse the next run
      return replay->stopped ? kExitReplayUnfinished : kExitUsage;
    }
  }
  Runner runner(program, logic, *options, logFile.get(), replay ? &*replay : nullptr);
  const int status = runner.Run();
  if (status == kExitNoPort && logFile) logFile->Discard();  // the same when the port refused it
  return status;
}

}  // namespace scooter::headless
