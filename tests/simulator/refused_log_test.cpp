// A run refused before it begins leaves no --log file behind, in all three
// programs: the same command run again is refused for its own reason, not
// for "the file exists". A run that began keeps its log, empty or not.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/pty_pair.h"
#include "util/scratch_dir.h"

extern char** environ;

namespace scooter::testing {
namespace {

namespace fs = std::filesystem;

// The exit status of `argv` run to its end, its output to /dev/null; -1
// when it did not exit.
int Status(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << args[0];
    return -1;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Program {
  const char* name;
  const char* exe;
  std::vector<std::string> run;  // after --headless --port PATH
};

const Program kPrograms[] = {
    {"zentor2", ZENTOR2_EXE, {"--read", "continuous", "--seconds", "0.3"}},
    {"ostrel", OSTREL_EXE, {"--read", "continuous", "--seconds", "0.3"}},
    {"dozor", DOZOR_EXE, {"--seconds", "0.3"}},
};

std::vector<std::string> Command(const Program& p, const std::string& port, const fs::path& log,
                                 const std::vector<std::string>& more = {}) {
  std::vector<std::string> args = {p.exe, "--headless", "--port", port};
  args.insert(args.end(), p.run.begin(), p.run.end());
  args.insert(args.end(), more.begin(), more.end());
  args.insert(args.end(), {"--log", log.string()});
  return args;
}

TEST(RefusedRunLog, APortThatCannotBeOpenedLeavesNoLog) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    ScratchDir dir;
    const fs::path log = dir.Path() / "line.jsonl";
    for (int run = 0; run < 2; ++run) {  // the second is refused for the port again
      EXPECT_EQ(Status(Command(p, (dir.Path() / "no-such-tty").string(), log)), 3);
      EXPECT_FALSE(fs::exists(log));
    }
  }
}

TEST(RefusedRunLog, AReplayRefusedLeavesNoLog) {
  for (const Program& p : kPrograms) {
    if (std::string(p.name) == "dozor") continue;  // it plays nothing
    SCOPED_TRACE(p.name);
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    ScratchDir dir;
    const fs::path log = dir.Path() / "line.jsonl";
    const fs::path replay = dir.Path() / "nothing.jsonl";
    std::ofstream(replay) << "{\"event\":\"end\"}\n";
    std::vector<std::string> args = {p.exe, "--headless", "--port", pty.SlavePath(), "--replay", replay.string(),
                                     "--log", log.string()};
    EXPECT_EQ(Status(args), 2);
    EXPECT_FALSE(fs::exists(log));
  }
}

// Under a limit of open files from very low up: wherever the run is refused
// (the log cannot be made, or the port cannot be opened: "too many open
// files") no log is left; wherever it began, its log is there. Some limit
// must refuse the port itself.
TEST(RefusedRunLog, TooManyOpenFilesLeavesNoLogWhereverItRefuses) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' runtime needs descriptors of its own (its check that
  // memory is readable writes it into a pipe), and without them it reports
  // faults that are not there: the limits say nothing of the program.
  GTEST_SKIP() << "a limit of open files starves the sanitizer's runtime, not only the program";
#endif
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    ScratchDir dir;
    const fs::path log = dir.Path() / "line.jsonl";
    bool portRefused = false, began = false;
    for (int limit = 4; limit <= 24 && !began; ++limit) {
      SCOPED_TRACE("open files at most " + std::to_string(limit));
      std::vector<std::string> args = {"/usr/bin/prlimit", "--nofile=" + std::to_string(limit), "--"};
      const std::vector<std::string> command = Command(p, pty.SlavePath(), log);
      args.insert(args.end(), command.begin(), command.end());
      const int status = Status(args);
      ASSERT_NE(status, -1);
      portRefused = portRefused || status == 3;
      began = status == 0 || status == 6;  // ended at --seconds, with or without frames
      EXPECT_EQ(fs::exists(log), began) << "exit status " << status;
      std::error_code ec;
      fs::remove(log, ec);
    }
    EXPECT_TRUE(portRefused);
    EXPECT_TRUE(began);
  }
}

}  // namespace
}  // namespace scooter::testing
