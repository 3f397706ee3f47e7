#include "link/whole_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <random>
#include <system_error>

namespace scooter {
namespace {

// Writes all of `bytes` to `fd`, then fsyncs it; the errno of a failure.
std::optional<int> WriteAllAndSync(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    if (w == 0) return EIO;
    done += static_cast<std::size_t>(w);
  }
  // A full disk or a lost device may show up only here.
  if (::fsync(fd) != 0) return errno;
  return std::nullopt;
}

std::string RandomTag() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
  std::string tag(6, ' ');
  for (char& c : tag) c = kChars[pick(engine)];
  return tag;
}

// Creates a new file named by `nameFor(tag)` in `dir`, never opening an
// existing name or a link; a name already taken is tried again with
// another tag.
int CreateNew(const std::filesystem::path& dir, const std::function<std::string(const std::string&)>& nameFor,
              mode_t mode, std::filesystem::path& created, int& error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    created = dir / nameFor(RandomTag());
    const int fd = ::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  error = errno;
  return -1;
}

// Writes and closes a file just created; on failure removes it.
std::optional<int> FillNew(int fd, const std::filesystem::path& created, std::string_view bytes) {
  std::optional<int> failure = WriteAllAndSync(fd, bytes);
  if (::close(fd) != 0 && !failure && errno != EINTR) failure = errno;
  if (failure) ::unlink(created.c_str());
  return failure;
}

}  // namespace

std::optional<int> WriteWholeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  const std::string name = path.filename().string();
  std::filesystem::path temporary;
  int error = 0;
  const int fd = CreateNew(dir, [&](const std::string& tag) { return "." + name + "." + tag; }, 0644, temporary, error);
  if (fd < 0) return error;
  if (const std::optional<int> failure = FillNew(fd, temporary, bytes)) return failure;
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    error = errno;
    ::unlink(temporary.c_str());
    return error;
  }
  // The new name itself survives a power cut only once the directory is on
  // the disk too; the file is whole either way, so a failure here is not one.
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> WriteUniqueFile(const std::filesystem::path& dir,
                                                     std::string_view prefix,
                                                     std::string_view suffix,
                                                     std::string_view bytes, int& error) {
  std::filesystem::path created;
  const int fd = CreateNew(
      dir, [&](const std::string& tag) { return std::string(prefix) + tag + std::string(suffix); },
      0600, created, error);
  if (fd < 0) return std::nullopt;
  if (const std::optional<int> failure = FillNew(fd, created, bytes)) {
    error = *failure;
    return std::nullopt;
  }
  return created;
}

std::string FileErrorText(int error) {
  const char* reason = "ошибка записи";
  switch (error) {
    case ENOSPC: reason = "нет места на диске"; break;
    case EDQUOT: reason = "исчерпана дисковая квота"; break;
    case EFBIG: reason = "превышен допустимый размер файла"; break;
    case EACCES:
    case EPERM: reason = "нет прав на запись"; break;
    case EROFS: reason = "диск только для чтения"; break;
    case ENOENT:
    case ENOTDIR: reason = "папка не найдена"; break;
    case EISDIR: reason = "на месте файла папка"; break;
    case EIO: reason = "ошибка ввода-вывода"; break;
    default: break;
  }
  return std::string(reason) + " (" + std::generic_category().message(error) + ")";
}

void IgnoreFileSizeSignal() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace scooter
