#include "link/whole_file.h"

#include "link/new_file.h"
#include "link/utf8_path.h"

#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <functional>
#include <random>
#include <system_error>

namespace scooter {
namespace {

#ifdef _WIN32
// _commit is fsync, and the rename is MoveFileEx, since rename() refuses to
// replace an existing file there.
int SyncFile(int fd) { return ::_commit(fd); }
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_WRITE_PROTECT: return EROFS;
    default: return EIO;
  }
}
int ReplaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  errno = ErrnoOf(::GetLastError());
  return -1;
}
// The rename was written through: there is no directory to sync.
void SyncDirectory(const std::filesystem::path&) {}
#else
int SyncFile(int fd) { return ::fsync(fd); }
int ReplaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str());
}
// The new name itself survives a power cut only once the directory is on
// the disk too; the file is whole either way, so a failure here is not one.
void SyncDirectory(const std::filesystem::path& dir) {
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}
#endif

// Writes all of `bytes` to `fd`, then fsyncs it; the errno of a failure.
std::optional<int> WriteAllAndSync(int fd, std::string_view bytes) {
  if (std::optional<int> failure = WriteAll(fd, bytes)) return failure;
  // A full disk or a lost device may show up only here.
  if (SyncFile(fd) != 0) return errno;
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
int CreateNew(const std::filesystem::path& dir, const std::function<std::string(const std::string&)>& nameFor, int mode,
              std::filesystem::path& created, int& error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    created = dir / PathFromUtf8(nameFor(RandomTag()));
    const int fd = OpenNewFile(created, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  error = errno;
  return -1;
}

// Writes and closes a file just created; on failure removes it.
std::optional<int> FillNew(int fd, const std::filesystem::path& created, std::string_view bytes) {
  std::optional<int> failure = WriteAllAndSync(fd, bytes);
  if (CloseFile(fd) != 0 && !failure && errno != EINTR) failure = errno;
  if (failure) RemoveFile(created);
  return failure;
}

}  // namespace

std::optional<int> WriteWholeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  const std::string name = Utf8Of(path.filename());
  std::filesystem::path temporary;
  int error = 0;
  const int fd = CreateNew(
      dir, [&](const std::string& tag) { return "." + name + "." + tag; }, 0644, temporary, error);
  if (fd < 0) return error;
  if (const std::optional<int> failure = FillNew(fd, temporary, bytes)) return failure;
  if (ReplaceFile(temporary, path) != 0) {
    error = errno;
    RemoveFile(temporary);
    return error;
  }
  SyncDirectory(dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> WriteUniqueFile(const std::filesystem::path& dir, std::string_view prefix,
                                                     std::string_view suffix, std::string_view bytes, int& error) {
  std::filesystem::path created;
  const int fd = CreateNew(
      dir, [&](const std::string& tag) { return std::string(prefix) + tag + std::string(suffix); }, 0600, created,
      error);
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
#ifdef EDQUOT
    case EDQUOT: reason = "исчерпана дисковая квота"; break;
#endif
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

void IgnoreFileSizeSignal() {
#ifdef SIGXFSZ
  ::signal(SIGXFSZ, SIG_IGN);
#endif
}

}  // namespace scooter
