// The lines of a file read a block at a time, the one line reader of the
// files the programs read back (capture files, frame logs, replay files):
// each line handed over as a view into the block when it lies within one,
// copied only when it runs across two, and never kept beyond a bound.
//
// A line longer than its bound is handed over as soon as it passes it, its
// start kept and `tooLong` set; the next call passes over the rest of it,
// however long or up to a bound of its own, counted in what the blocks read
// without a line end held (then Endless(): no text of lines at all, say
// /dev/zero).
//
// Threads: one BlockLines is used by one thread.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace scooter {

class BlockLines {
 public:
  // What is read at a time.
  static constexpr std::size_t kBlockSize = 64 * 1024;

  // Up to `size` bytes into `buffer`: how many came, 0 at the end of the
  // file, minus the errno when it could not be read on.
  using Source = std::function<std::ptrdiff_t(char* buffer, std::size_t size)>;

  struct Bounds {
    std::size_t most = 0;  // the bytes a line may have
    // A CR before the line's end is no part of the line (so a line of `most`
    // bytes may still end in CR LF); otherwise it is kept and counted.
    bool stripCr = true;
    // What is passed over of a longer line looking for its end (0: all).
    std::size_t mostSkipped = 0;
    // A last line cut short by a read that failed is handed over, or not.
    bool handCutLine = true;
  };

  BlockLines(Source source, Bounds bounds);
  // Lines of an open stream, read with fread.
  BlockLines(std::FILE* file, Bounds bounds);

  // The next line without its LF; `line` stays valid until the next call.
  // False at the end of the file, when it could not be read on, or when a
  // line went on past what is passed over (Endless()).
  bool Next(std::string_view& line, bool& tooLong);
  // Another bound for the lines from the next one on.
  void SetMost(std::size_t most) { bounds_.most = most; }

  // The errno of the read that failed; 0 when none did.
  int Error() const { return error_; }
  bool Endless() const { return endless_; }

 private:
  bool Refill();
  bool SkipRest();

  Source source_;
  Bounds bounds_;
  std::vector<char> buffer_;
  std::string carry_;  // a line that runs across blocks
  std::size_t at_ = 0;
  std::size_t size_ = 0;
  bool done_ = false;      // the source gave its last bytes
  int error_ = 0;          // ... because a read failed with this
  bool skipping_ = false;  // the last line handed over was too long and goes on
  bool endless_ = false;   // it went on past Bounds::mostSkipped
};

}  // namespace scooter
