// The file primitives both writers share (link/whole_file.h for whole files,
// link/log_file.h for growing logs): a file is only ever created new, never
// opened through a link, and written through the C runtime's descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace scooter {

// Creates `path` new for writing: O_CREAT | O_EXCL | O_NOFOLLOW (Windows
// follows no link on a create-new open, so O_EXCL alone does it there),
// `mode` under the umask (Windows: read-write). A descriptor, or -1 with
// errno set (EEXIST when the name is taken, by a link too).
int OpenNewFile(const std::filesystem::path& path, int mode);

// Writes all of `bytes`, retrying after EINTR; the errno of a failure (EIO
// when the file takes nothing). `written`, when given, is set to the bytes
// that went in, also when a failure cut the write short (a full disk or a
// size limit takes what fits before it refuses).
std::optional<int> WriteAll(int fd, std::string_view bytes, std::size_t* written = nullptr);

// Cuts the file back to `size` bytes: 0, or -1 with errno set.
int TruncateFile(int fd, std::uint64_t size);

// close(2) and unlink(2), or their C runtime twins: 0 or -1 with errno.
int CloseFile(int fd);
int RemoveFile(const std::filesystem::path& path);

}  // namespace scooter
