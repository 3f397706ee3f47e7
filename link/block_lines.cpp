#include "link/block_lines.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace scooter {

BlockLines::BlockLines(Source source, Bounds bounds) : source_(std::move(source)), bounds_(bounds), buffer_(kBlockSize) {}

BlockLines::BlockLines(std::FILE* file, Bounds bounds)
    : BlockLines(
          [file](char* buffer, std::size_t size) -> std::ptrdiff_t {
            const std::size_t got = std::fread(buffer, 1, size, file);
            if (got == 0 && std::ferror(file)) return -(errno != 0 ? errno : EIO);
            return static_cast<std::ptrdiff_t>(got);
          },
          bounds) {}

bool BlockLines::Refill() {
  at_ = size_ = 0;
  if (done_) return false;
  const std::ptrdiff_t got = source_(buffer_.data(), buffer_.size());
  if (got <= 0) {
    done_ = true;
    error_ = static_cast<int>(-got);
    return false;
  }
  size_ = static_cast<std::size_t>(got);
  return true;
}

bool BlockLines::SkipRest() {
  std::size_t skipped = 0;
  for (;;) {
    if (at_ == size_ && !Refill()) return false;
    const char* begin = buffer_.data() + at_;
    if (const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', size_ - at_))) {
      at_ += static_cast<std::size_t>(newline - begin) + 1;
      skipping_ = false;
      return true;
    }
    skipped += size_ - at_;
    at_ = size_;
    if (bounds_.mostSkipped != 0 && skipped >= bounds_.mostSkipped) {
      endless_ = true;
      return false;
    }
  }
}

bool BlockLines::Next(std::string_view& line, bool& tooLong) {
  tooLong = false;
  if (skipping_ && !SkipRest()) return false;
  carry_.clear();
  // One byte more than a line may have, for the CR of its line end.
  const std::size_t room = bounds_.most + (bounds_.stripCr ? 1 : 0);
  bool any = false;
  bool inBlock = false;
  for (;;) {
    if (at_ == size_ && !Refill()) {
      if (!any || (error_ != 0 && !bounds_.handCutLine)) return false;
      break;
    }
    any = true;
    const char* begin = buffer_.data() + at_;
    const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', size_ - at_));
    const std::size_t n = newline ? static_cast<std::size_t>(newline - begin) : size_ - at_;
    const std::size_t free = room - carry_.size();
    if (n > free) {
      carry_.append(begin, free);
      at_ += free;
      skipping_ = true;
      tooLong = true;
      break;
    }
    if (newline && carry_.empty()) {
      line = std::string_view(begin, n);
      at_ += n + 1;
      inBlock = true;
      break;
    }
    carry_.append(begin, n);
    at_ += n;
    if (newline) {
      ++at_;
      break;
    }
  }
  if (!inBlock) line = carry_;
  if (!tooLong && bounds_.stripCr && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() > bounds_.most) {
    line = line.substr(0, bounds_.most);
    tooLong = true;
  }
  return true;
}

}  // namespace scooter
