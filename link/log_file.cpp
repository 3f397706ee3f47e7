#include "link/log_file.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>

namespace scooter {
namespace {

#ifdef _WIN32
// _O_EXCL refuses any name already there, a link included.
int OpenNew(const std::filesystem::path& path) {
  return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
int Unlink(const std::filesystem::path& path) { return ::_wunlink(path.c_str()); }
long WriteSome(int fd, std::string_view bytes) {
  return ::_write(fd, bytes.data(), static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1u << 30)));
}
int CloseFd(int fd) { return ::_close(fd); }
#else
int OpenNew(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}
int Unlink(const std::filesystem::path& path) { return ::unlink(path.c_str()); }
long WriteSome(int fd, std::string_view bytes) { return ::write(fd, bytes.data(), bytes.size()); }
int CloseFd(int fd) { return ::close(fd); }
#endif

}  // namespace

std::unique_ptr<LogFile> LogFile::Create(const std::filesystem::path& path, bool replace, int& error) {
  if (replace && Unlink(path) != 0 && errno != ENOENT) {
    error = errno;
    return nullptr;
  }
  const int fd = OpenNew(path);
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
    const long w = WriteSome(fd_, bytes);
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
  if (CloseFd(fd_) != 0 && errno != EINTR && error_ == 0) error_ = errno;
  fd_ = -1;
  return error_ == 0;
}

}  // namespace scooter
