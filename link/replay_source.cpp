#include "link/replay_source.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "serial/stop_event.h"

#ifdef _WIN32
#include "link/utf8_path.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace scooter {
namespace {

using Clock = std::chrono::steady_clock;

// The longest a wait for a pipe's data goes without a look at the stop
// flag, which a signal handler raises without waking anything.
constexpr std::chrono::milliseconds kFlagLatency{100};

std::string SystemText(int error) { return std::generic_category().message(error); }

void CannotOpen(int error, std::string& reason, std::string& reasonRu) {
  reason = SystemText(error);
  reasonRu = "файл не открыть (" + SystemText(error) + ")";
}

void NotAFile(std::string& reason, std::string& reasonRu) {
  reason = "it is a device, not a file or a pipe";
  reasonRu = "это устройство, а не файл";
}

}  // namespace

bool ReplaySource::Stopped() const {
  if (bounds_.stopFlag != nullptr && bounds_.stopFlag->load()) return true;
  if (bounds_.stop != nullptr && bounds_.stop->IsSet()) return true;
  return bounds_.deadline && Clock::now() >= *bounds_.deadline;
}

#ifdef _WIN32

// Windows: regular files only; a pipe has no name a user would give here.
std::unique_ptr<ReplaySource> ReplaySource::Open(const std::filesystem::path& path, const ReplayBounds& bounds,
                                                 std::string& reason, std::string& reasonRu) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (std::filesystem::is_directory(status)) {
    reason = "it is a directory";
    reasonRu = "это папка";
    return nullptr;
  }
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    NotAFile(reason, reasonRu);
    return nullptr;
  }
  ReadFile file = OpenForReading(path);
  if (!file) {
    CannotOpen(errno, reason, reasonRu);
    return nullptr;
  }
  std::unique_ptr<ReplaySource> source(new ReplaySource());
  source->bounds_ = bounds;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec) source->size_ = size;
  source->file_ = file.release();
  return source;
}

ReplaySource::~ReplaySource() {
  if (file_ != nullptr) std::fclose(file_);
}

ReplaySource::Status ReplaySource::Read(char* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  if (Stopped()) return Status::Stopped;
  got = std::fread(buffer, 1, size, file_);
  if (got > 0) {
    bytesRead_.fetch_add(got, std::memory_order_relaxed);
    return Status::Data;
  }
  if (std::ferror(file_)) {
    error_ = errno != 0 ? errno : EIO;
    return Status::Failed;
  }
  return Status::End;
}

#else

std::unique_ptr<ReplaySource> ReplaySource::Open(const std::filesystem::path& path, const ReplayBounds& bounds,
                                                 std::string& reason, std::string& reasonRu) {
  // Looked at before the open: opening a device may act on it.
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) {
    CannotOpen(errno, reason, reasonRu);
    return nullptr;
  }
  const auto refused = [&](const struct stat& st) {
    if (S_ISDIR(st.st_mode)) {
      reason = "it is a directory";
      reasonRu = "это папка";
      return true;
    }
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
      NotAFile(reason, reasonRu);
      return true;
    }
    return false;
  };
  if (refused(before)) return nullptr;
  // O_NONBLOCK: a FIFO opens at once, with or without a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    CannotOpen(errno, reason, reasonRu);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || refused(st)) {
    if (reason.empty()) CannotOpen(errno, reason, reasonRu);
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<ReplaySource> source(new ReplaySource());
  source->bounds_ = bounds;
  source->fd_ = fd;
  source->pipe_ = S_ISFIFO(st.st_mode);
  if (!source->pipe_) source->size_ = static_cast<std::uint64_t>(st.st_size);
  return source;
}

ReplaySource::~ReplaySource() {
  if (fd_ >= 0) ::close(fd_);
}

ReplaySource::Status ReplaySource::Read(char* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  for (;;) {
    if (Stopped()) return Status::Stopped;
    if (pipe_) {
      // A FIFO whose writer has not come yet reads as its end: only what
      // poll reports is read. Linux reports a hang-up only once a writer
      // has come and gone.
      std::chrono::milliseconds wait = kFlagLatency;
      if (bounds_.deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*bounds_.deadline - Clock::now());
        wait = std::max(std::min(wait, left), std::chrono::milliseconds{0});
      }
      pollfd fds[2] = {{fd_, POLLIN, 0}, {-1, POLLIN, 0}};
      if (bounds_.stop != nullptr) fds[1].fd = bounds_.stop->WaitHandle();
      const int ready = ::poll(fds, 2, static_cast<int>(wait.count()));
      if (ready < 0 && errno != EINTR) {
        error_ = errno;
        return Status::Failed;
      }
      if (ready <= 0 || fds[0].revents == 0) continue;
    }
    const ssize_t n = ::read(fd_, buffer, size);
    if (n > 0) {
      got = static_cast<std::size_t>(n);
      bytesRead_.fetch_add(got, std::memory_order_relaxed);
      return Status::Data;
    }
    if (n == 0) return Status::End;
    if (errno == EINTR || errno == EAGAIN) continue;
    error_ = errno;
    return Status::Failed;
  }
}

#endif

}  // namespace scooter
