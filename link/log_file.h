// A file that grows as frames come: the frame log's recording (--log, the
// log window's "Записать в файл…"). Unlike whole files it is written in
// place, so it is only ever created new: O_CREAT | O_EXCL | O_NOFOLLOW, never
// opened through a link and never appended to a file that was there.
//
// One thread owns a LogFile. Each Append goes to the kernel at once (one
// write(2) per batch of lines, no user-space buffer), so what the caller
// handed over is on its way even if the program dies; callers batch their
// lines at least once a second.
//
// A file that stops taking bytes (a full disk, a size limit) takes part of a
// batch first; the file is then cut back to the end of its last whole line,
// so a reader of JSON Lines never meets half a line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace scooter {

class LogFile {
 public:
  // Creates `path` new (0644 under the umask). With `replace`, an existing
  // entry of that name (a file or a link, never its target) is removed
  // first; the caller asked the user. Returns null with `error` set (EEXIST
  // when there is one and `replace` is false).
  static std::unique_ptr<LogFile> Create(const std::filesystem::path& path, bool replace, int& error);
  ~LogFile();  // closes
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Writes all of `bytes`, whole lines (each ending in '\n'); false with
  // Error() set when the file cannot take them (and every later Append fails
  // too). The lines of `bytes` that went in whole stay; the file ends with
  // the last of them.
  bool Append(std::string_view bytes);
  // Closes; false with Error() set when the close reported a lost write.
  bool Close();
  // Closes and removes the file when nothing was ever written to it and its
  // name still leads to it: a run refused before it began leaves no empty
  // file behind to refuse the next run of the same command. True when it
  // was removed.
  bool Discard();
  int Error() const { return error_; }
  const std::filesystem::path& Path() const { return path_; }

 private:
  LogFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  int error_ = 0;
  std::uint64_t size_ = 0;  // bytes in the file, ending at a line's end
  std::filesystem::path path_;
};

}  // namespace scooter
