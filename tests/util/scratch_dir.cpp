/*
 * Makes and removes the temporary places that tests write to, with helpers to read a file and swap
 * a link. A ScratchDir that could not be made keeps an empty path, which its destructor takes as
 * nothing to remove. SmallTmpfs mounts over a ScratchDir it owns and unmounts in its destructor
 * body, which runs before that member deletes the directory.
 */
#include "util/scratch_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#ifdef _WIN32
#include <process.h>
#endif
#ifndef _WIN32
#include <sys/mount.h>
#endif

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace scooter::testing {

ScratchDir::ScratchDir() {
#ifdef _WIN32
  // No mkdtemp there: a name of the process and a counter, made new.
  static int made = 0;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        base / ("bench-tools-" + std::to_string(::_getpid()) + "-" + std::to_string(++made));
    std::error_code ec;
    // False when the name already exists, so a directory left by an earlier process with the same
    // id is passed over and the next counter tried.
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  ADD_FAILURE() << "no scratch directory could be made under " << base;
#else
  std::string pattern = (std::filesystem::temp_directory_path() / "bench-tools-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so pattern must be a writable string.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return;
  }
  path_ = pattern;
#endif
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  // A test may have made the directory read-only, which would block the removal.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::set<std::string> ScratchDir::Names() const {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(path_, ec))
    names.insert(entry.path().filename().string());
  return names;
}

SmallTmpfs::SmallTmpfs([[maybe_unused]] unsigned kilobytes) {
#ifdef _WIN32
  why_ = "no tmpfs on Windows";
#else
  const std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0755";
  if (::mount("tmpfs", dir_.Path().c_str(), "tmpfs", 0, options.c_str()) != 0) {
    why_ = std::string("cannot mount a small tmpfs here: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
#endif
}

SmallTmpfs::~SmallTmpfs() {
#ifndef _WIN32
  // MNT_DETACH lets the unmount succeed while a file there is still open.
  if (mounted_) ::umount2(dir_.Path().c_str(), MNT_DETACH);
#endif
}

std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void PointLink(const std::filesystem::path& link, const std::string& target) {
  const std::filesystem::path staged = link.string() + ".new";
  // create_symlink fails on an existing name, so a leftover staged link goes first.
  std::filesystem::remove(staged);
  std::filesystem::create_symlink(target, staged);
  std::filesystem::rename(staged, link);
}

}  // namespace scooter::testing
