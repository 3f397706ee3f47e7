// Reading a file to play back (--replay, "Воспроизвести…"): a capture file
// of either program (link/capture_file.h) or a frame log, JSON Lines as
// --log, "Записать в файл…" and Dozor's --log write them. The frames of the
// direction the program sends are kept (a controller sends responses, a
// display requests), or all of them; a frame log's frames keep their times
// ("t", relative to the first frame kept), a capture file's go at the
// sender's period (link/replay.h).
//
// A frame log's "dir" is "request" or "response" in Dozor's lines; the
// programs' own lines say "rx" or "tx" from the side of the program that
// recorded them, so there the frame's own shape (its length and start bytes
// under its protocol) tells which it is. Lines of other events (connect,
// rx, end ...) are passed over; a frame line that cannot be sent is a
// skipped line with its reason, and so is a frame of another protocol than
// the first frame kept.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "link/replay.h"

namespace scooter {

struct ReplaySkip {
  std::size_t line = 0;  // 1-based
  std::string reason;
};

struct ReplayFile {
  // Set when there is something to play; otherwise `refusal` says why not.
  std::optional<ReplayPlan> plan;
  std::string refusal;    // for standard error
  std::string refusalRu;  // the same for the window
  bool frameLog = false;           // a frame log (else a capture file)
  std::vector<ReplaySkip> skipped;  // lines passed over, in file order; the reasons
                                    // are short Russian texts, as a capture file's errors
};

// Reads the file at `path` for a program of `role`; `all` keeps the frames
// of both directions. The plan's `loop` is left false.
ReplayFile ReadReplayFile(const std::filesystem::path& path, LinkRole role, bool all);

}  // namespace scooter
