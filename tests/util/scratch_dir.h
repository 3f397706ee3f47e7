// Scratch directories for tests that write files: a private directory
// removed afterwards, and a tiny tmpfs that fills up after a few kilobytes.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace scooter::testing {

class ScratchDir {
 public:
  ScratchDir();  // under the temporary directory; fails the test when it cannot
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // The names in the directory (no "." or "..").
  std::set<std::string> Names() const;

 private:
  std::filesystem::path path_;
};

// A tmpfs of `kilobytes` mounted on a scratch directory. Mounting needs the
// right to (root, or a user namespace); where it is missing, Mounted() is
// false and Why() says so, for GTEST_SKIP.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(unsigned kilobytes);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }
  const std::filesystem::path& Path() const { return dir_.Path(); }
  std::set<std::string> Names() const { return dir_.Names(); }

 private:
  ScratchDir dir_;
  bool mounted_ = false;
  std::string why_;
};

std::string ReadWholeFile(const std::filesystem::path& path);

// Points the symbolic link `link` at `target`, replacing what is there in
// one step, as a device's stable name moves to the device plugged in again.
void PointLink(const std::filesystem::path& link, const std::string& target);

}  // namespace scooter::testing
