// The one writer of whole files: the file is there complete or not at all,
// an earlier file of the name survives every failure, and no link is ever
// written through. The growing log beside it: a write that a full disk or a
// size limit cuts short leaves whole lines.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "link/log_file.h"
#include "link/whole_file.h"
#include "util/scratch_dir.h"

namespace scooter::testing {
namespace {

namespace fs = std::filesystem;

// Checks the file writers against real files, links, permissions, size limits and small file
// systems. Each whole-file test plants old content, writes new content over it, then compares the
// returned errno, the bytes on disk and the directory's names, so a leftover temporary file shows
// up as well as a damaged original. Unique files are checked for name, mode and cleanup. The
// growing log is filled in batches until a write fails, then read back line by line. Tests that
// lower the process's file-size limit must restore it before they check anything.
const std::string kOld = "an earlier capture\r\n";
// Longer than the 4096-byte limit used below, so a write of it under that limit has to stop part
// of the way.
const std::string kNew(10000, 'n');

TEST(WholeFile, ReplacesAnEarlierFileAndLeavesNothingElse) {
  ScratchDir dir;
  std::ofstream(dir.Path() / "bk01010101.txt") << kOld;
  // The mode expected below depends on the umask: 0666 without the bits of 022 is 0644. Fixing it
  // here keeps the result independent of the caller's environment.
  const mode_t old = ::umask(022);
  EXPECT_EQ(WriteWholeFile(dir.Path() / "bk01010101.txt", kNew), std::nullopt);
  ::umask(old);
  EXPECT_EQ(ReadWholeFile(dir.Path() / "bk01010101.txt"), kNew);
  // Comparing the whole set of names also catches a temporary file left beside the target.
  EXPECT_EQ(dir.Names(), std::set<std::string>{"bk01010101.txt"});
  struct stat st {};
  ASSERT_EQ(::stat((dir.Path() / "bk01010101.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(WholeFile, ALinkAtTheNameIsReplacedNotWrittenThrough) {
  ScratchDir dir, elsewhere;
  const fs::path target = elsewhere.Path() / "precious";
  std::ofstream(target) << kOld;
  fs::create_symlink(target, dir.Path() / "b5hex-5.txt");
  // A dangling link must not create its target either.
  fs::create_symlink(elsewhere.Path() / "created", dir.Path() / "bk01010101.txt");

  EXPECT_EQ(WriteWholeFile(dir.Path() / "b5hex-5.txt", kNew), std::nullopt);
  EXPECT_EQ(WriteWholeFile(dir.Path() / "bk01010101.txt", kNew), std::nullopt);

  // Opening the link for writing would have put kNew here, so the target's unchanged bytes show
  // that the link itself was replaced.
  EXPECT_EQ(ReadWholeFile(target), kOld);
  EXPECT_FALSE(fs::exists(elsewhere.Path() / "created"));
  EXPECT_FALSE(fs::is_symlink(dir.Path() / "b5hex-5.txt"));
  EXPECT_EQ(ReadWholeFile(dir.Path() / "b5hex-5.txt"), kNew);
}

// One way for a whole-file write to fail, with the errno WriteWholeFile must return for it.
struct FailureCase {
  const char* name;
  // Prepares the scratch directory; returns the file to write, or an empty
  // path when this machine cannot show the failure.
  std::function<fs::path(const fs::path& dir)> prepare;
  int expected;
};

class WholeFileFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(WholeFileFailure, KeepsTheEarlierFileAndLeavesNoStray) {
  ScratchDir dir;
  std::ofstream(dir.Path() / "keep.txt") << kOld;
  const fs::path file = GetParam().prepare(dir.Path());
  if (file.empty()) GTEST_SKIP() << "running as root: permission bits do not stop the superuser";
  // Taken after prepare, so the directories a case creates count as already there and only what
  // the write adds or removes makes a difference.
  const std::set<std::string> before = dir.Names();

  EXPECT_EQ(WriteWholeFile(file, kNew), GetParam().expected);
  EXPECT_EQ(dir.Names(), before);
  EXPECT_EQ(ReadWholeFile(dir.Path() / "keep.txt"), kOld);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WholeFileFailure,
    ::testing::Values(
        FailureCase{"missing_directory", [](const fs::path& d) { return d / "missing" / "f.txt"; }, ENOENT},
        FailureCase{"directory_is_a_file", [](const fs::path& d) { return d / "keep.txt" / "f.txt"; }, ENOTDIR},
        FailureCase{"name_taken_by_a_directory",
                    [](const fs::path& d) {
                      // A directory cannot be replaced by a regular file, so the write must fail
                      // and leave the directory in place.
                      fs::create_directory(d / "b5hex-5.txt");
                      return d / "b5hex-5.txt";
                    },
                    EISDIR},
        FailureCase{"read_only_directory",
                    [](const fs::path& d) {
                      if (::geteuid() == 0) return fs::path();
                      fs::create_directory(d / "ro");
                      // Read and execute allow listing and entering the directory, but without
                      // write permission no entry can be created in it.
                      fs::permissions(d / "ro", fs::perms::owner_read | fs::perms::owner_exec);
                      return d / "ro" / "f.txt";
                    },
                    EACCES}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(WholeFile, AFullFileSystemKeepsTheEarlierFile) {
  SmallTmpfs disk(16);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  std::ofstream(disk.Path() / "bk01010101.txt") << kOld;
  // Four times the 16 KiB file system, so the space runs out during the write, whatever the old
  // file takes up.
  const std::string big(64 * 1024, 'x');
  EXPECT_EQ(WriteWholeFile(disk.Path() / "bk01010101.txt", big), ENOSPC);
  EXPECT_EQ(ReadWholeFile(disk.Path() / "bk01010101.txt"), kOld);
  EXPECT_EQ(disk.Names(), std::set<std::string>{"bk01010101.txt"});
}

TEST(WholeFile, AFileSizeLimitIsAnErrorNotTheEndOfTheProcess) {
  ScratchDir dir;
  std::ofstream(dir.Path() / "bk01010101.txt") << kOld;
  // Exceeding the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write fails with EFBIG instead.
  IgnoreFileSizeSignal();
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays as it was, so an unprivileged process may
  // raise the soft one again.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Kept in a variable so the limit, which covers the whole process, is lifted before any check
  // runs or prints.
  const std::optional<int> error = WriteWholeFile(dir.Path() / "bk01010101.txt", kNew);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(ReadWholeFile(dir.Path() / "bk01010101.txt"), kOld);
  EXPECT_EQ(dir.Names(), std::set<std::string>{"bk01010101.txt"});
}

TEST(UniqueFile, TakesAFreshPrivateNameWithItsPrefixAndSuffix) {
  ScratchDir dir;
  int error = 0;
  const auto first = WriteUniqueFile(dir.Path(), "bk03070905-", ".txt", kNew, error);
  // The same prefix and suffix again: the second call must pick another name, not overwrite the
  // first file.
  const auto second = WriteUniqueFile(dir.Path(), "bk03070905-", ".txt", kOld, error);
  ASSERT_TRUE(first && second) << error;
  EXPECT_NE(*first, *second);
  const std::string name = first->filename().string();
  EXPECT_EQ(name.rfind("bk03070905-", 0), 0u);
  // Six characters are filled in between prefix and suffix.
  EXPECT_EQ(name.size(), std::string("bk03070905-XXXXXX.txt").size());
  EXPECT_EQ(ReadWholeFile(*first), kNew);
  EXPECT_EQ(ReadWholeFile(*second), kOld);
  struct stat st {};
  ASSERT_EQ(::stat(first->c_str(), &st), 0);
  // Readable by the owner alone, unlike the 0644 that WriteWholeFile gives under umask 022.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(UniqueFile, AFullFileSystemLeavesNothing) {
  SmallTmpfs disk(16);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  int error = 0;
  EXPECT_EQ(WriteUniqueFile(disk.Path(), "km", ".txt", std::string(64 * 1024, 'x'), error), std::nullopt);
  EXPECT_EQ(error, ENOSPC);
  // There is no earlier file to keep here, so the partly written one must be removed too.
  EXPECT_TRUE(disk.Names().empty());
}

struct CutShortCase {
  const char* name;
  bool sizeLimit;  // a 4 KiB file-size limit; else a full 16 KiB file system
  int expected;
};

class LogFileCutShort : public ::testing::TestWithParam<CutShortCase> {};

// Batches of seven 100-byte JSON lines until the file takes no more: the
// failing batch goes in part of the way, and the file is cut back to the
// end of its last whole line. Every line that stays is whole JSON, the
// whole lines of the failing batch among them, and nothing more goes in.
TEST_P(LogFileCutShort, TheFileEndsAtItsLastWholeLine) {
  const CutShortCase& c = GetParam();
  // Mounted only for the full-disk case, so the size-limit case also runs where mounting is not
  // possible.
  std::optional<SmallTmpfs> disk;
  ScratchDir dir;
  fs::path where = dir.Path();
  if (!c.sizeLimit) {
    disk.emplace(16);
    if (!disk->Mounted()) GTEST_SKIP() << disk->Why();
    where = disk->Path();
  }
  const fs::path path = where / "frames.jsonl";
  int error = 0;
  std::unique_ptr<LogFile> log = LogFile::Create(path, false, error);
  ASSERT_NE(log, nullptr) << error;

  IgnoreFileSizeSignal();
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  if (c.sizeLimit) {
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  }
  std::string taken;  // the batches Append took whole
  bool ok = true;
  // The inner loop advances n. The bound of 7000 lines, about 700 KB, is far past both limits and
  // only stops the loop if no Append ever fails.
  for (int n = 0; ok && n < 7000;) {
    std::string batch;
    for (int i = 0; i < 7; ++i, ++n) {
      std::string line = "{\"n\":" + std::to_string(n) + ",\"pad\":\"";
      // The 3 is the closing quote, brace and newline. For n = 0 the start takes 14 characters, so
      // 83 of padding make 100.
      line += std::string(100 - line.size() - 3, 'x') + "\"}\n";
      batch += line;
    }
    // Under the 4096-byte limit five batches make 3500 bytes and the sixth would reach 4200. Five
    // of its lines still fit, so the file should end at 4000 bytes.
    ok = log->Append(batch);
    if (ok) taken += batch;
  }
  // Three bytes would fit again after the cut back to 4000, so a refusal here shows that the log
  // stays closed to writes after its first failure.
  const bool afterwards = log->Append("{}\n");
  if (c.sizeLimit) ::setrlimit(RLIMIT_FSIZE, &saved);
  ASSERT_FALSE(ok) << "the file never filled up";
  EXPECT_EQ(log->Error(), c.expected);
  EXPECT_FALSE(afterwards);
  log.reset();

  const std::string file = ReadWholeFile(path);
  EXPECT_EQ(file.compare(0, taken.size(), taken), 0);
  // The cut must go to the last whole line, not back to the start of the failing batch.
  EXPECT_GT(file.size(), taken.size()) << "the failing batch's whole lines are gone";
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file.back(), '\n');
  std::size_t lines = 0;
  for (std::size_t at = 0, end; (end = file.find('\n', at)) != std::string::npos; at = end + 1, ++lines) {
    // With exceptions turned off, parse returns a discarded value for a broken line, so the loop
    // can report it and go on.
    EXPECT_FALSE(nlohmann::json::parse(file.substr(at, end - at), nullptr, false).is_discarded())
        << "line " << lines + 1 << ": " << file.substr(at, end - at);
  }
  // Every line is 100 bytes, so this fails if a stray tail or a shortened line is left.
  EXPECT_EQ(lines * 100, file.size());
}

INSTANTIATE_TEST_SUITE_P(Limits, LogFileCutShort,
                         ::testing::Values(CutShortCase{"FileSizeLimit", true, EFBIG},
                                           CutShortCase{"FullDisk", false, ENOSPC}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(FileErrorText, IsRussianWithTheSystemsMessage) {
  EXPECT_EQ(FileErrorText(ENOSPC), "нет места на диске (No space left on device)");
  EXPECT_EQ(FileErrorText(EFBIG), "превышен допустимый размер файла (File too large)");
  // Only the start is compared: this error gets the general wording, followed by the system's
  // message.
  EXPECT_EQ(FileErrorText(EXDEV).rfind("ошибка записи (", 0), 0u);
}

}  // namespace
}  // namespace scooter::testing
