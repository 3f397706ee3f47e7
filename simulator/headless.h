// The headless mode both programs share: the window's own logic run from the
// command line, without a window, as if a user had set the controls, pressed
// Connect and then one read command. What happens is written to standard
// output as JSON Lines, one object per event:
//
//   connect  port, device, status         the port is open (device: the
//                                         path given with links followed)
//   rx       status, link_status, ...     after each received-frame notification
//   tx       tx [, dropped]               after each sent-frame notification
//   timeout  link_status, status          each time a reader's wait runs out
//   error    status, reason               the port cannot be opened, or was lost
//   dropped  count                        lines standard output could not take
//   frame    time, dir, protocol, hex, ...  every frame read or written (--frames;
//                                         see simulator/frame_events.h)
//   noise    bytes, bad_checksums         received bytes that formed no frame,
//                                         where they stood among the frames
//                                         (--frames; also in the --log file)
//   log_error file, reason                 the --log file could not take a write; it
//                                         ends at its last whole line
//   frames_dropped count                   frames the log could not hold (they came
//                                         faster than they were written); also in
//                                         the --log file, where the gap is
//   device_lost port, status, reason, waiting_for
//                                         (--reconnect) the port went away; the
//                                         run waits for it under the name given
//   reconnected port, device, gap_ms, status
//                                         (--reconnect) it is open again and the
//                                         command runs on; both lines also go
//                                         into the --log file, where the gap is
//   replay   file, format, protocol, frames, loop, skipped [, cut]
//                                         (--replay) what is played, after connect;
//                                         skipped counts the lines not played, cut
//                                         says why only the first frames are
//   skipped  line, reason                 (--replay) a line of the file not played
//                                         (the first kMaxSkippedTold of them)
//   end      link_status, status [, file, reason, saved_as] [, dropped]
//            [, frames_dropped] [, log_error] [, replay, replay_cut]
//                                         the command is over (replay: "played"
//                                         or "stopped" before the last frame)
//
// Every object carries "event" and "t", seconds since the start on a
// monotonic clock (a frame's "t" is when it was read or written, so it may
// precede the line before it). The texts are exactly what the window would show.
//
// A single read ends after its frame or its time-out, a capture when it is
// over; a continuous read runs until --seconds, a stop signal (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT), or until nothing runs any more (its reader
// timed out and no sender runs). With --seconds the reader reads through
// silences (each one a timeout event) and hunts again, so the run lasts the
// time given. Every way out stops the workers and writes
// the port's saved settings back. Standard
// output is written by a thread of its own: a reader that falls behind costs
// dropped lines (counted), never memory without bound or a run that cannot
// be stopped.
//
// Exit status: 0 after a normal end, 1 when standard output cannot be
// written, 2 for bad arguments (a message on standard error, nothing on
// standard output), 3 when the port cannot be opened, 4 when the port went
// away during the run (with --reconnect: when the run ended while it was
// away), 5 when a capture ended without its file, 6 when a read
// ended without having received any frame, 7 when the --log file failed
// during the run (a full disk, a size limit: the file is cut back to its last
// whole line, and the end line's "log_error" says why), 8 when a replay did
// not play the whole file (stopped before its last frame without --loop,
// stopped while its file was read, or cut at kMaxReplayFrames: the end
// line's "replay_cut" says so). Where several apply, 1 comes first, then 4,
// then 7, then 8.
//
// Everything here runs on the calling thread, which plays the window's
// thread; the workers' notifications reach it through a LinkEventQueue.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "simulator/simulator_core.h"

namespace scooter::headless {

inline constexpr int kExitOk = 0;
inline constexpr int kExitOutputLost = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoPort = 3;
inline constexpr int kExitPortLost = 4;
inline constexpr int kExitNoFile = 5;
inline constexpr int kExitNoFrame = 6;
inline constexpr int kExitLogFailed = 7;
inline constexpr int kExitReplayUnfinished = 8;

// One of a program's own controls on the command line: a switch ("--brake")
// or a whole number within [min, max] ("--gear N"). `set` works the control
// on the program's logic as a user would: it sets the member and calls the
// control's handler.
struct ControlOption {
  std::string_view name;       // without the leading "--"
  std::string_view valueName;  // "N" for a number; empty for a switch
  std::string_view help;       // one line for the usage text
  int min = 0;
  int max = 0;
  void (*set)(SimulatorCore& logic, int value) = nullptr;  // a switch gets 1
};

// What one program adds to the common mode. The functions receive the
// program's own logic object (the one handed to Run).
struct Program {
  std::string_view name;  // for messages: "zentor2"
  LinkRole role;
  // In the order a user would set them.
  std::span<const ControlOption> controls;
  // The window's first drawing with the protocol chosen, before any control
  // is set.
  void (*firstShow)(SimulatorCore& logic) = nullptr;
  // The simulate box was ticked (m_simulate is already 1).
  void (*simulateClicked)(SimulatorCore& logic) = nullptr;
  // The program's part of an "rx" event, appended to its line as JSON keys
  // after "event" and "t", each with a comma before it: the window's texts
  // ("fields", the ShowRx record's, then "status" and "link_status" follow
  // from the runner). Written without the JSON library, as the frame lines
  // are (AppendJsonString): a stream shows every 5th or 10th frame so.
  void (*rxFields)(const SimulatorCore& logic, std::string& line) = nullptr;
  // The line that shows the frame being sent.
  const std::string& (*txText)(const SimulatorCore& logic) = nullptr;
  // The name its window shows, for --version: "Zentor2".
  std::string_view title;
};

enum class ReadCommand { Single, Continuous, Capture };

// The command line, checked.
struct Options {
  std::string port;
  int protocol = 1;  // the protocol combo's index (ComboProtocols): 0 test, 1 Halten RS, 2 QS-S4
  bool protocolGiven = false;  // --protocol was on the command line
  ReadCommand read = ReadCommand::Single;
  bool simulate = false;
  std::optional<std::string> templateText;
  std::optional<double> seconds;
  // The program's controls given, in the program's table order, with their values.
  std::vector<std::pair<const ControlOption*, int>> controls;
  // --set NAME=VALUE: fields of the frames sent, in the order given, set
  // after the controls (SimulatorCore::SetSentField).
  struct FieldSetting {
    Field field;
    double value;
  };
  std::vector<FieldSetting> fields;
  bool help = false;
  bool version = false;
  bool frames = false;                 // frame log: --frames
  std::optional<std::string> logPath;  // frame log: --log FILE
  bool reconnect = false;                 // --reconnect: wait for a lost port and reopen it
  std::optional<std::string> replayPath;  // --replay FILE: play it instead of a read command
  bool replayAll = false;                 // --replay-all: both directions' frames
  bool loop = false;                      // --loop: play the file again and again
};


// True when argv asks for the headless mode.
bool Requested(int argc, char** argv);

// Parses argv (argv[0] is the program) against the common options and the
// program's controls. On a bad argument returns nullopt with `error` set.
std::optional<Options> Parse(const Program& program, int argc, char** argv, std::string& error);

// The usage text for the program.
std::string Usage(const Program& program);

// The whole mode: parse, set the controls, Connect, run the command, shut
// down. Returns the exit status. `logic` must be idle (never connected).
int Run(const Program& program, SimulatorCore& logic, int argc, char** argv);

}  // namespace scooter::headless
