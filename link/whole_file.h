// The one writer of whole files (capture files, the mask dump): a file is
// either there complete, with every byte on the disk, or not at all, and any
// earlier file of the same name stays as it was until the new one replaces
// it in one step.
//
// Nothing is ever written through a link: the bytes go into a new temporary
// file beside the target, created with O_CREAT | O_EXCL | O_NOFOLLOW, which
// is fsynced and then renamed over the final name. A symlink planted at the
// final name is replaced by the rename, its target never touched.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace scooter {

// Writes `bytes` as the file `path` (0644 under the umask). On failure
// returns the errno of the step that failed and leaves no temporary file.
std::optional<int> WriteWholeFile(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` into a new private file (0600) of a name nobody can foresee
// in `dir`: prefix, six random characters, suffix ("bk03070905-Xa93kQ.txt"),
// as a shared directory such as /tmp needs. Returns
// the path written, or nullopt with `error` set and nothing left behind.
std::optional<std::filesystem::path> WriteUniqueFile(const std::filesystem::path& dir, std::string_view prefix,
                                                     std::string_view suffix, std::string_view bytes, int& error);

// A short Russian reason for a failed file write, with the system's own
// message in parentheses: "нет места на диске (No space left on device)".
std::string FileErrorText(int error);

// A size limit (ulimit -f) must be a write error (EFBIG), not the end of the
// process with the port left raw and a file cut short: SIGXFSZ is ignored.
void IgnoreFileSizeSignal();

}  // namespace scooter
