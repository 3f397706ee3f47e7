// The runner of Dozor's headless mode: the taps' reports, in the order they
// happened, written as JSON Lines; responses paired with requests.
#include "monitor/dozor_run.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/log_file.h"
#include "link/utf8_path.h"
#include "link/whole_file.h"
#include "monitor/dozor_core.h"
#include "monitor/dozor_options.h"
#include "monitor/frame_line.h"
#include "monitor/tap.h"
#include "simulator/frame_events.h"
#include "simulator/headless_detail.h"
#include "simulator/headless_output.h"
#include "simulator/stop_signals.h"
#include "version.h"

namespace scooter::monitor {
namespace {

using headless::detail::Deadline;
using headless::detail::Json;
using headless::detail::JsonLines;
using headless::detail::kStopLatency;
using headless::detail::stopRequested;
using headless::detail::StopSignals;
using headless::detail::StopSignalsBlocked;
using namespace std::chrono_literals;

// How long --detect waits past its deadline for the taps to report: each
// detection gives up by the deadline itself, after at most the read in
// progress.
constexpr std::chrono::milliseconds kDetectGrace{2000};

// The longest wait for a tap's report while nothing comes and no deadline
// stands: a stop signal ends it at once.
constexpr std::chrono::milliseconds kQuietWait = std::chrono::hours{24};

// Frame lines go to standard output in batches of about this many bytes:
// well within what the output queues (OutputThread::kMaxQueuedBytes), so a
// flood's lines go out as they are made and what a stalled reader cannot
// take is dropped a batch at a time, not held.
constexpr std::size_t kFlushBytes = std::size_t{64} << 10;

class Runner {
 public:
  Runner(const Options& options, LogFile* logFile) : options_(options), logFile_(logFile) {}

  int Run() {
    const int status = RunTaps();
    out_.Drain();
    return out_.Complete() ? status : kExitOutputLost;
  }

 private:
  int RunTaps() {
    for (std::size_t i = 0; i < options_.ports.size(); ++i) {
      std::string reason;
      std::unique_ptr<SerialDevice> device = OpenTap(options_.ports[i], reason);
      if (!device) {
        Json error = out_.Event("error");
        error["tap"] = i + 1;
        error["port"] = options_.ports[i];
        error["status"] = "Нет доступа к " + options_.ports[i];
        error["reason"] = options_.ports[i] + ": " + reason;
        out_.WriteLast(error);
        for (auto& tap : taps_) tap->Close();
        return kExitNoPort;
      }
      taps_.push_back(std::make_unique<Tap>(i, std::move(device)));
    }
    core_.Begin(options_.ports, out_.Start(), wallStartMs_);

    const std::optional<double> seconds =
        options_.detect ? options_.seconds.value_or(static_cast<double>(kDefaultDetectSeconds.count()))
                        : options_.seconds;
    const Clock::time_point deadline = seconds ? Deadline(out_.Start(), *seconds) : Clock::time_point::max();
    {
      StopSignalsBlocked blocked;
      for (auto& tap : taps_)
        tap->Start(queue_,
                   TapPlan{.detectOnly = options_.detect, .deadline = deadline, .reconnect = options_.reconnect});
    }
    // --detect waits a little past the deadline for the taps' last word
    // (never past what the clock holds).
    const bool graced = options_.detect && Clock::time_point::max() - deadline > kDetectGrace;
    Pump(graced ? deadline + kDetectGrace : deadline);
    for (auto& tap : taps_) tap->Stop();
    std::vector<TapReport> rest;
    queue_.TakeAll(rest, 0ms);
    Deliver(rest);
    FlushLines();
    for (auto& tap : taps_) tap->Close();
    if (logFile_ != nullptr && !logFile_->Close()) LogFailed();
    if (options_.detect) TellUnrecognised();

    const int status = ExitStatus();
    WriteEnd(status);
    return status;
  }

  // Takes the taps' reports until every tap ended, the deadline passed, a
  // port went away or a stop signal came.
  void Pump(Clock::time_point deadline) {
    std::vector<TapReport> batch;
    for (;;) {
      if (stopRequested.load() || !out_.Ok() || PortGone()) return;
      const std::vector<TapTally>& tallies = core_.Taps();
      if (std::all_of(tallies.begin(), tallies.end(), [](const TapTally& t) { return t.ended; })) return;
      // Every change a tap sees comes as a report, and a stop signal wakes
      // the queue: without a deadline the wait is as long as the line is
      // quiet (where the signals cannot wake it, it looks every kStopLatency).
      std::chrono::milliseconds wait = headless::detail::StopSignalsWake() ? kQuietWait : kStopLatency;
      if (deadline != Clock::time_point::max()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms) return;
        wait = std::min(wait, left);
      }
      batch.clear();
      queue_.TakeAll(batch, wait);
      Deliver(batch);
      FlushLines();
    }
  }

  void Deliver(std::vector<TapReport>& batch) {
    OrderReports(batch);
    for (const TapReport& report : batch) Deliver(report);
  }

  void Deliver(const TapReport& report) {
    const DozorStep step = core_.Take(report);
    if (step.kind == DozorStep::Kind::Ignored) return;
    const TapTally& tally = core_.Taps()[report.tap];
    switch (step.kind) {
      case DozorStep::Kind::Frame: TellFrame(report, step); return;
      case DozorStep::Kind::Noise: {
        Json noise = EventAt("noise", report.time);
        noise["tap"] = step.tap;
        AddNoiseKeys(noise, report.noiseBytes, report.badChecksums);
        AddRecorded(noise);
        return;
      }
      case DozorStep::Kind::Silence: {
        Json timeout = EventAt("timeout", report.time);
        timeout["tap"] = step.tap;
        timeout["ms"] = report.silence.count();
        Add(timeout);
        return;
      }
      case DozorStep::Kind::Detected: {
        if (!report.detection->Recognised() && options_.detect) return;  // told at the end, with the others
        Json detected = EventAt("detected", report.time);
        DescribeDetection(detected, report.tap, &*report.detection);
        Add(detected);
        return;
      }
      case DozorStep::Kind::Away:
      case DozorStep::Kind::Back:
        // --reconnect: the gap stands among the frames, in the --log file too.
        AddRecorded(TapGapLine(report, tally.port, SinceStart(report.time)));
        return;
      case DozorStep::Kind::Gone: {
        // The run ends at the first port gone; it is told once.
        if (!step.firstGone) return;
        Json error = EventAt("error", report.time);
        error["tap"] = step.tap;
        error["port"] = tally.port;
        error["status"] = LostStatus(tally.port);
        error["reason"] = LostReason("");
        Add(error);
        return;
      }
      case DozorStep::Kind::Ended:
      case DozorStep::Kind::Ignored: return;
    }
  }

  void TellFrame(const TapReport& report, const DozorStep& step) {
    const FrameLogEntry entry = HeardFrame(report, step);
    const std::size_t from = pending_.size();
    AppendFrameLine(pending_, entry, FrameLinePlace::AsCame(wallStartMs_, true));
    ++pendingCount_;
    if (pendingFrames_.size() <= report.tap) pendingFrames_.resize(report.tap + 1);
    ++pendingFrames_[report.tap];
    if (logFile_ != nullptr) logPending_.append(pending_, from);
    if (pending_.size() >= kFlushBytes) FlushLines();
  }

  // A tap's port went away without --reconnect: the run ends.
  bool PortGone() const {
    const std::vector<TapTally>& tallies = core_.Taps();
    return std::any_of(tallies.begin(), tallies.end(), [](const TapTally& t) { return t.lost && t.waitingFor.empty(); });
  }
  double SinceStart(Clock::time_point time) const {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(time - out_.Start()).count()) /
           1000.0;
  }
  Json EventAt(const char* name, Clock::time_point time) const {
    Json event;
    event["event"] = name;
    event["t"] = SinceStart(time);
    return event;
  }

  // An event that goes after the frame lines before it.
  void Add(const Json& event) {
    FlushLines();
    out_.Write(event);
  }
  // An event that the --log file records too, in its place among the frames.
  void AddRecorded(const Json& event) { AddRecorded(event.dump() + "\n"); }
  void AddRecorded(const std::string& line) {
    pending_ += line;
    ++pendingCount_;
    if (logFile_ != nullptr) logPending_ += line;
  }

  void FlushLines() {
    if (pendingCount_ > 0) {
      // Frame lines standard output had no room for are each tap's loss
      // too (the --log file still holds them).
      if (!out_.WriteLines(std::move(pending_), pendingCount_)) {
        for (std::size_t tap = 0; tap < pendingFrames_.size(); ++tap) core_.CountDropped(tap, pendingFrames_[tap]);
      }
      pending_ = out_.SpareBuffer();
    }
    pending_.clear();
    pendingCount_ = 0;
    std::fill(pendingFrames_.begin(), pendingFrames_.end(), 0);
    if (const std::uint64_t dropped = core_.CountDropped(queue_.TakeDropped()); dropped > 0) {
      Json gap = out_.Event("frames_dropped");
      gap["count"] = dropped;
      reportsDropped_ += dropped;
      out_.Write(gap);
      if (logFile_ != nullptr) logPending_ += gap.dump() + "\n";
    }
    if (logFile_ != nullptr && !logPending_.empty() && !logFile_->Append(logPending_)) LogFailed();
    logPending_.clear();
  }

  // The --log file took no more (it ends at its last whole line): said now
  // and in the end line; the run goes on without it.
  void LogFailed() {
    logError_ = FileErrorText(logFile_->Error());
    Json error = out_.Event("log_error");
    error["file"] = Utf8Of(logFile_->Path());
    error["reason"] = logError_;
    out_.Write(error);
    logFile_ = nullptr;
  }

  void DescribeDetection(Json& event, std::size_t tap, const LineDetection* detection) const {
    event["tap"] = tap + 1;
    event["port"] = core_.Taps()[tap].port;
    const bool recognised = detection != nullptr && detection->Recognised();
    const LineRecognition heard = detection != nullptr ? detection->heard : LineRecognition{};
    event["protocol"] = recognised ? Json(std::string(heard.protocol->logName)) : Json(nullptr);
    event["dir"] = recognised ? Json(heard.direction == Direction::Request ? "request" : "response") : Json(nullptr);
    event["baud"] = recognised ? Json(detection->rate) : Json(nullptr);
    event["frames"] = heard.frames;
    event["good_checksums"] = heard.goodChecksums;
    event["bad_checksums"] = heard.badChecksums;
    // How long the search took and where it listened, so a slow line shows why.
    event["search_ms"] = detection != nullptr ? detection->took.count() : 0;
    event["rates_tried"] = detection != nullptr ? RatesTried(*detection) : std::vector<std::int32_t>{};
  }

  // --detect: a tap that recognised nothing is told too, with the best it heard.
  void TellUnrecognised() {
    const std::vector<TapTally>& tallies = core_.Taps();
    for (std::size_t i = 0; i < tallies.size(); ++i) {
      const std::optional<LineDetection>& detection = tallies[i].detection;
      if (detection && detection->Recognised()) continue;
      Json detected = out_.Event("detected");
      DescribeDetection(detected, i, detection ? &*detection : nullptr);
      out_.Write(detected);
    }
  }

  int ExitStatus() const {
    const std::vector<TapTally>& tallies = core_.Taps();
    // Gone for good, or --reconnect and still away at the end.
    if (std::any_of(tallies.begin(), tallies.end(), [](const TapTally& t) { return t.lost; })) return kExitPortLost;
    if (!logError_.empty()) return kExitLogFailed;
    if (options_.detect) {
      const bool any = std::any_of(tallies.begin(), tallies.end(),
                                   [](const TapTally& t) { return t.detection && t.detection->Recognised(); });
      return any ? kExitOk : kExitNoFrame;
    }
    const bool heard = std::any_of(tallies.begin(), tallies.end(), [](const TapTally& t) { return t.frames > 0; });
    return heard ? kExitOk : kExitNoFrame;
  }

  void WriteEnd(int status) {
    Json end = out_.Event("end");
    Json taps = Json::array();
    const std::vector<TapTally>& tallies = core_.Taps();
    for (std::size_t i = 0; i < tallies.size(); ++i) {
      const TapTally& tally = tallies[i];
      Json tap;
      const bool recognised = tally.detection && tally.detection->Recognised();
      const LineDetection* detection = recognised ? &*tally.detection : nullptr;
      tap["tap"] = i + 1;
      tap["port"] = tally.port;
      tap["protocol"] = recognised ? Json(std::string(detection->heard.protocol->logName)) : Json(nullptr);
      tap["dir"] =
          recognised ? Json(detection->heard.direction == Direction::Request ? "request" : "response") : Json(nullptr);
      tap["baud"] = recognised ? Json(detection->rate) : Json(nullptr);
      tap["frames"] = tally.frames;
      tap["bad_checksums"] = tally.badChecksums;
      tap["noise_bytes"] = tally.noiseBytes;
      tap["timeouts"] = tally.timeouts;
      tap["frames_dropped"] = tally.framesDropped;
      taps.push_back(tap);
    }
    end["taps"] = taps;
    end["exit"] = status;
    if (reportsDropped_ > 0) end["frames_dropped"] = reportsDropped_;
    if (!logError_.empty()) end["log_error"] = logError_;
    out_.WriteLast(end);
  }

  const Options& options_;
  LogFile* logFile_;  // --log, or null (also once it failed)
  JsonLines out_;
  const std::int64_t wallStartMs_ =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  TapQueue queue_;  // before taps_: the taps' threads push into it until joined
  headless::detail::StopWake stopWake_{[this] { queue_.Wake(); }};  // after queue_, which it wakes
  std::vector<std::unique_ptr<Tap>> taps_;
  DozorCore core_;
  std::uint64_t reportsDropped_ = 0;  // as told so far
  std::string pending_;               // lines for standard output not yet handed over
  std::size_t pendingCount_ = 0;
  std::vector<std::uint64_t> pendingFrames_;  // frame lines in pending_, by tap
  std::string logPending_;  // the same lines for the --log file
  std::string logError_;
};

}  // namespace

int RunHeadless(int argc, char** argv) {
  std::string error;
  const std::optional<Options> options = ParseOptions(argc, argv, error);
  if (!options) {
    std::fprintf(stderr,
                 "dozor: %s\nUsage: dozor --headless --port PATH [--port PATH] [OPTION]... "
                 "(dozor --headless --help lists them)\n",
                 error.c_str());
    return kExitUsage;
  }
  if (options->help) {
    std::fputs(Usage().c_str(), stdout);
    return kExitOk;
  }
  if (options->version) {
    std::printf("%s\n", VersionLine("Dozor").c_str());
    return kExitOk;
  }
  std::unique_ptr<LogFile> logFile;
  if (options->logPath) {
    int logError = 0;
    logFile = LogFile::Create(PathFromUtf8(*options->logPath), false, logError);
    if (!logFile) {
      std::fprintf(stderr, "dozor: --log %s: %s\n", options->logPath->c_str(),
                   headless::detail::LogRefusal(*options->logPath, logError).c_str());
      return kExitUsage;
    }
  }
  StopSignals signals;
  Runner runner(*options, logFile.get());
  const int status = runner.Run();
  // A run refused before it began (a tap that cannot be opened) leaves no
  // empty log behind to refuse the next run of the same command.
  if (status == kExitNoPort && logFile) logFile->Discard();
  return status;
}

}  // namespace scooter::monitor
