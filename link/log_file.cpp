#include "link/log_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "link/new_file.h"

namespace scooter {

std::unique_ptr<LogFile> LogFile::Create(const std::filesystem::path& path, bool replace, int& error) {
  if (replace && RemoveFile(path) != 0 && errno != ENOENT) {
    error = errno;
    return nullptr;
  }
  const int fd = OpenNewFile(path, 0644);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  return std::unique_ptr<LogFile>(new LogFile(fd, path));
}

LogFile::~LogFile() { Close(); }

bool LogFile::Append(std::string_view bytes) {
  if (fd_ < 0 || error_ != 0) {
    if (error_ == 0) error_ = EBADF;
    return false;
  }
  std::size_t written = 0;
  if (const std::optional<int> failure = WriteAll(fd_, bytes, &written)) {
    error_ = *failure;
    // Keep the whole lines that went in and not the piece of the next one;
    // shrinking a file is allowed on a full disk and under a size limit.
    const std::size_t whole = bytes.substr(0, written).rfind('\n');
    if (whole != std::string_view::npos) size_ += whole + 1;
    TruncateFile(fd_, size_);
    return false;
  }
  size_ += bytes.size();
  return true;
}

bool LogFile::Close() {
  if (fd_ < 0) return error_ == 0;
  // A close that fails may have lost what an earlier write accepted (NFS);
  // EINTR is not retried, since the descriptor is gone either way on Linux.
  if (CloseFile(fd_) != 0 && errno != EINTR && error_ == 0) error_ = errno;
  fd_ = -1;
  return error_ == 0;
}

bool LogFile::Discard() {
  if (fd_ < 0 || size_ != 0 || error_ != 0) return false;
#ifndef _WIN32
  // Only the file this object created: not one put in its place since.
  struct stat ours {}, named {};
  const bool same = ::fstat(fd_, &ours) == 0 && ::lstat(path_.c_str(), &named) == 0 && ours.st_dev == named.st_dev &&
                    ours.st_ino == named.st_ino;
  Close();
  return same && RemoveFile(path_) == 0;
#else
  // Windows removes no open file, and no other file can take the name of
  // one held open without sharing: closed first, then removed.
  Close();
  return RemoveFile(path_) == 0;
#endif
}

}  // namespace scooter
