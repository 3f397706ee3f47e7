// Dozor's headless mode: open the taps, find out what each hears, and write
// what happens as JSON Lines on standard output, one object per event:
//
//   detected  tap, port, protocol, dir, baud, frames, good_checksums, bad_checksums
//   frame     time, t, index, tap, dir, protocol, hex, checksum_ok, fields
//             [, unmasked] [, reply_to, gap_ms]
//   noise     tap, bytes, bad_checksums
//   timeout   tap, ms
//   frames_dropped count
//   error     tap, port, status, reason
//   device_lost tap, port, status, reason, waiting_for     (--reconnect)
//   reconnected tap, port, device, gap_ms, status          (--reconnect)
//   log_error file, reason
//   end       taps: [{tap, port, protocol, dir, baud, frames, bad_checksums,
//             noise_bytes, timeouts}], exit [, frames_dropped] [, log_error]
//             [, dropped]
//
// "tap" is the tap's number, 1 for the first --port. A detected line says
// what a tap's detection found: the protocol's log name, "request" or
// "response", the rate and how sure it is (whole frames with the start
// bytes, and how many of them passed their checksum); with --detect a tap
// that recognised nothing within --seconds gets one too, with protocol, dir
// and baud null and the best figures heard; search_ms and rates_tried say
// how long the search took and where it listened. While listening, a tap
// that loses its line (see kRedetectAfterFrames) detects it again and says
// so in a new detected line if the protocol, direction or rate changed.
//
// A frame line's "index" numbers the frame lines of the run from 0; a
// response's "reply_to" is the index of the last request heard on another
// tap within kReplyWindow (monitor/dozor_core.h, which numbers and pairs
// them) before it (null when there is none) and "gap_ms" the milliseconds
// between the two; requests carry neither. "time" is the wall clock when
// the read that completed the frame returned, "t" the same in seconds since
// the start. Only frames whose start bytes and checksum
// hold are frame lines, so "checksum_ok" is true; a candidate that failed
// its checksum, the bytes between frames and the part of a frame where
// reading began or a silence cut in are counted in a noise line, written
// before the frame or timeout line that follows them on that tap. The bytes
// a detection listened to are not frame lines.
//
// With --reconnect a tap whose port goes away says so in a device_lost line
// (see TapGapLine), waits for the port under the name it comes back under
// and, once it is back, says reconnected and listens on at the rate it had;
// the other tap listens on meanwhile.
//
// The --log file holds the frame, noise, device_lost and reconnected lines,
// byte for byte as on standard output.
//
// Exit status: 0 after a normal end, 1 when standard output cannot be
// written, 2 for bad arguments (a message on standard error, nothing on
// standard output), 3 when a port cannot be opened, 4 when a port went away
// (the run then ends; with --reconnect: it was still away at the end), 6 when no frame was received (--detect: no tap
// recognised its line), 7 when the --log file failed. Where several apply,
// 1 comes first, then 4, then 7, then 6.
#pragma once

#include <chrono>

namespace scooter::monitor {

inline constexpr int kExitOk = 0;
inline constexpr int kExitOutputLost = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoPort = 3;
inline constexpr int kExitPortLost = 4;
inline constexpr int kExitNoFrame = 6;
inline constexpr int kExitLogFailed = 7;

// How long --detect listens without --seconds.
inline constexpr std::chrono::seconds kDefaultDetectSeconds{30};

// The whole mode; returns the exit status.
int RunHeadless(int argc, char** argv);

}  // namespace scooter::monitor
