#include "link/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace scooter {

std::unique_ptr<LogFile> LogFile::Create(const std::filesystem::path& path, bool replace, int& error) {
  if (replace && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
    error = errno;
    return nullptr;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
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
  while (!bytes.empty()) {
    const ssize_t w = ::write(fd_, bytes.data(), bytes.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      error_ = w < 0 ? errno : EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}

bool LogFile::Close() {
  if (fd_ < 0) return error_ == 0;
  // A close that fails may have lost what an earlier write accepted (NFS);
  // EINTR is not retried, since the descriptor is gone either way on Linux.
  if (::close(fd_) != 0 && errno != EINTR && error_ == 0) error_ = errno;
  fd_ = -1;
  return error_ == 0;
}

}  // namespace scooter
