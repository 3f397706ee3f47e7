// Reading capture files back (the files link/capture.h writes, of either
// program): each frame line as the frame log entry it was when it came in,
// each line that is not what the layout makes as an error naming its line,
// and the mask list (the display's Halten RS captures have one) checked
// against the frames above it.
//
// The file is read a line at a time with bounded memory, whatever its size:
// a line longer than kMaxCaptureLineLength is an error, not a buffer. Input
// that is no capture file at all ends by itself too: reading stops after
// kMaxCaptureFileErrors errors, or at a line with no end in sight, and the
// totals say why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "link/frame_log.h"
#include "link/link_profile.h"

namespace scooter {

// Far above any line the programs write (a QS-S4 request line is 65 bytes).
inline constexpr std::size_t kMaxCaptureLineLength = 1024;
// Errors after which the rest of a file is not read.
inline constexpr std::size_t kMaxCaptureFileErrors = 100;

// Which program wrote the file and in which protocol: a "bk" file holds the
// requests the controller received, a "km" file the responses the display
// received. A file that cannot be opened has no protocol (None).
struct CaptureLayout {
  LinkRole role = LinkRole::Controller;
  ProtocolKind protocol = ProtocolKind::None;
  CaptureRow Row() const { return ProfileFor(role, protocol).capture; }
};

// The role a file's name gives: the name prefix of a capture some protocol
// describes for that role ("bk..." the controller's, "km..." the display's,
// either case); none for any other name.
std::optional<LinkRole> CaptureRoleFromName(std::string_view fileName);

// What the file's content shows of its layout: the first frame line's byte
// count and first byte, and whether a mask-list separator came before it.
struct CaptureFileTraits {
  std::size_t firstFrameLength = 0;  // 0: no frame line
  std::uint8_t firstByte = 0;
  bool separator = false;
  // The first frame line's bytes: a capture whose frames tell their length
  // in them has that frame's length when its length byte tells it.
  Frame firstFrame{};
};

// The layout, from the captures the protocols describe (the built-in ones
// first, in registry order). A separator before any frame, in a file whose
// name gives no role, means a capture with a mask list (the display's Halten
// RS responses). Otherwise the role comes from the name when it gives one,
// else from the first frame line: the first capture whose frames have its
// length and begin with its first byte, else the first with that length
// alone (so 20 bytes are a QS-S4 request, 14 a QS-S4 response, 15 beginning
// with 0x36 a Halten RS response, other 15 a Halten RS request), and the
// controller's when none has. The protocol is the one of that role's
// captures that the first frame picks the same way, or the role's first
// capture (Halten RS) when none does.
CaptureLayout CaptureLayoutFor(std::optional<LinkRole> nameRole, const CaptureFileTraits& traits);

// A frame line: its 1-based line number, its ";index" and the frame as the
// program's frame log had it (received, checksum verdict, unmasked copy).
struct CaptureFileFrame {
  std::size_t line = 0;
  long long index = 0;
  FrameLogEntry entry;
};

// A line that is not what the layout makes; line 0 stands for the file as a
// whole (it cannot be opened). The reason is a short Russian text.
struct CaptureFileError {
  std::size_t line = 0;
  std::string reason;
};

// The mask list after the separator on `line`: `count` values in it,
// `expected` values the frames give (each frame's mask byte, byte 13 of a
// Halten RS response, from the first frame whose counter is 0x00 on),
// `agreeing` values equal to theirs. The
// list's value k stands for the frame of index n + k (its ";n+k"), n the
// index of that first frame: a frame line that is bad or missing gives no
// value for its own place and leaves every other frame's place as it was.
struct CaptureFileMasks {
  std::size_t line = 0;
  std::size_t count = 0;
  std::size_t expected = 0;
  std::size_t agreeing = 0;
};

using CaptureFileItem = std::variant<CaptureFileFrame, CaptureFileError, CaptureFileMasks>;
// Takes each item in the file's order; returns false to stop reading.
using CaptureFileSink = std::function<bool(const CaptureFileItem&)>;

struct CaptureFileTotals {
  CaptureLayout layout;
  std::size_t frames = 0;  // frame lines decoded
  std::size_t errors = 0;  // error items
  bool stopped = false;    // the sink asked to stop
  std::string gaveUp;      // why reading stopped before the file's end (a short
                           // Russian text); "" when it did not
};

// The decoding of a capture file a line at a time, for a reader that takes
// the lines itself (the replay's, which waits for a pipe within bounds).
// `fileName` may give the role as a file's name does ("" leaves it to the
// content); reading stops after `maxErrors` errors (0: it never does).
class CaptureFileLines {
 public:
  CaptureFileLines(std::string_view fileName, const CaptureFileSink& sink,
                   std::size_t maxErrors = kMaxCaptureFileErrors);
  ~CaptureFileLines();
  CaptureFileLines(const CaptureFileLines&) = delete;
  CaptureFileLines& operator=(const CaptureFileLines&) = delete;

  // Line `number` (1-based, each in turn) without its line end; `tooLong`
  // when it went past kMaxCaptureLineLength (`text` then holds its start).
  // False once reading stops: the sink said so, or the errors reached the most.
  bool Line(std::size_t number, std::string_view text, bool tooLong);
  // The file ended after `lines` lines.
  CaptureFileTotals Finish(std::size_t lines);
  // Reading failed after `lines` lines, with `error` (errno).
  CaptureFileTotals ReadFailed(std::size_t lines, int error);
  // Reading stopped before the file's end, for `reason` (a short Russian text).
  CaptureFileTotals GiveUp(std::string reason);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Reads the file at `path` once (it may be a pipe) and hands every item to
// `sink`; one that cannot be opened or read is an error item.
CaptureFileTotals ReadCaptureFile(const std::filesystem::path& path, const CaptureFileSink& sink);
// The same over an open stream, read to its end; `fileName` may give the
// role as a file's name does.
CaptureFileTotals ReadCaptureFile(std::FILE* file, std::string_view fileName, const CaptureFileSink& sink);

}  // namespace scooter
