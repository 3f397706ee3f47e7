// Reading a file to play back (--replay, "Воспроизвести…"): a capture file
// of either program (link/capture_file.h) or a frame log, JSON Lines as
// --log, "Записать в файл…" and Dozor's --log write them. The frames of the
// direction the program sends are kept (a controller sends responses, a
// display requests), or all of them; a frame log's frames keep their times
// ("t"), a capture file's go at the sender's period (link/replay.h).
//
// The file is read once, from one open, to its end (link/replay_source.h:
// a regular file or a pipe, within bounds); a UTF-8 byte-order mark before
// it is passed over. What a capture file holds, and so which direction its
// frames are, is told by its content, never by its name.
//
// A frame log's "dir" is "request" or "response" in Dozor's lines; the
// programs' own lines say "rx" or "tx" from the side of the program that
// recorded them, so there the frame's own shape (its length and start bytes
// under its protocol) tells which it is. Lines of other events (connect,
// rx, end ...) are passed over; a frame line that cannot be sent is a
// skipped line with its reason, and so is a frame of another protocol than
// the first frame kept.
//
// Times: each frame goes its "t" less the one before it after that one. A
// "t" that goes back makes its frame go right after the one before it (the
// frames after keep their spacing); a "t" that is no number of seconds, or
// below 0, is a skipped line. A file with a gap longer than kMaxReplayGap
// between two frames kept is refused: that is a clock that jumped, not a
// pause to wait out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/replay.h"
#include "link/replay_source.h"

namespace scooter {

// Skipped lines told one by one; past these they are only counted.
inline constexpr std::size_t kMaxSkippedTold = 100;
// The most frames a replay takes from one file (a day of QS-S4 responses at
// 100 ms); the file is read up to the frame after them.
inline constexpr std::size_t kMaxReplayFrames = std::size_t{1} << 20;
// The longest a frame log's replay waits between two frames.
inline constexpr std::chrono::seconds kMaxReplayGap{600};

struct ReplaySkip {
  std::size_t line = 0;  // 1-based
  std::string reason;
};

struct ReplayFile {
  // Set when there is something to play; otherwise `refusal` says why not.
  std::optional<ReplayPlan> plan;
  std::string refusal;    // for standard error
  std::string refusalRu;  // the same for the window
  // The bounds ended the reading before the file's end (no plan then).
  bool stopped = false;
  bool frameLog = false;           // a frame log (else a capture file)
  std::vector<ReplaySkip> skipped;  // the first kMaxSkippedTold lines passed over, in file
                                    // order; the reasons are short Russian texts, as a
                                    // capture file's errors
  std::size_t skippedLines = 0;    // all the lines passed over
  // Why the plan holds only the file's first frames (Russian); "" when it
  // holds all of them.
  std::string cut;
};

// How far the reading has come, for a window to show; the counts are
// written by the reading thread, which also calls `tell` (when set) every
// `tellEvery` while bytes come.
struct ReplayProgress {
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> size{0};  // a regular file's size; 0 for a pipe
  std::function<void()> tell;
  std::chrono::milliseconds tellEvery{250};
};

// Reads the file at `path` for a program of `role` within `bounds`; `all`
// keeps the frames of both directions. The plan's `loop` is left false.
ReplayFile ReadReplayFile(const std::filesystem::path& path, LinkRole role, bool all,
                          const ReplayBounds& bounds = {}, ReplayProgress* progress = nullptr);

}  // namespace scooter
