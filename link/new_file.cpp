/*
 * Gives both platforms one set of descriptor calls, so that the write loop at the end is the same
 * code for each. A single write may take fewer bytes than offered; the loop offers the rest until
 * all are in or an error ends it.
 */
#include "link/new_file.h"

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

#ifdef _WIN32
int OpenNewFile(const std::filesystem::path& path, int) {
  return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
namespace {
long WriteSome(int fd, std::string_view bytes) {
  // _write counts in unsigned and answers in int, so one call is held to 1 GiB (1u << 30).
  // WriteAll's loop sends the rest: 2.5 GiB needs at least three calls.
  return ::_write(fd, bytes.data(), static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1u << 30)));
}
}  // namespace
int CloseFile(int fd) { return ::_close(fd); }
int RemoveFile(const std::filesystem::path& path) { return ::_wunlink(path.c_str()); }
int TruncateFile(int fd, std::uint64_t size) {
  const errno_t error = ::_chsize_s(fd, static_cast<__int64>(size));
  // _chsize_s returns the error code itself, not -1; it is turned into the form ftruncate has.
  if (error == 0) return 0;
  errno = error;
  return -1;
}
#else
int OpenNewFile(const std::filesystem::path& path, int mode) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
}
namespace {
long WriteSome(int fd, std::string_view bytes) { return ::write(fd, bytes.data(), bytes.size()); }
}  // namespace
int CloseFile(int fd) { return ::close(fd); }
int RemoveFile(const std::filesystem::path& path) { return ::unlink(path.c_str()); }
int TruncateFile(int fd, std::uint64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)); }
#endif

std::optional<int> WriteAll(int fd, std::string_view bytes, std::size_t* written) {
  std::size_t done = 0;
  if (written != nullptr) *written = 0;
  while (done < bytes.size()) {
    const long w = WriteSome(fd, bytes.substr(done));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    // Nothing taken and no error would repeat this loop forever.
    if (w == 0) return EIO;
    done += static_cast<std::size_t>(w);
    if (written != nullptr) *written = done;
  }
  return std::nullopt;
}

}  // namespace scooter
