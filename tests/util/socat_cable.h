// A null-modem cable of two pseudo-terminals joined by socat, and the
// programs started on its ends as processes, for the tests that run two
// programs against each other.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace scooter {

using Clock = std::chrono::steady_clock;

inline int MsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// A null-modem cable: socat joins two pseudo-terminals, whose slave sides
// appear as the links A() and B().
class SocatCable {
 public:
  SocatCable() {
    char pattern[] = "/tmp/ostrel-cable-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      error_ = "mkdtemp failed";
      return;
    }
    dir_ = pattern;
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, dir_.c_str(), IN_CREATE) < 0) {
      error_ = "inotify failed";
      if (watch >= 0) ::close(watch);
      return;
    }
    const std::string a = "pty,raw,echo=0,link=" + A();
    const std::string b = "pty,raw,echo=0,link=" + B();
    char* argv[] = {const_cast<char*>("socat"), const_cast<char*>(a.c_str()), const_cast<char*>(b.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (::posix_spawnp(&pid_, "socat", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    if (pid_ < 0) {
      error_ = "socat cannot be started";
      ::close(watch);
      return;
    }
    // Both links exist once socat has made its two ptys.
    const auto deadline = Clock::now() + std::chrono::seconds{5};
    while (!(std::filesystem::exists(A()) && std::filesystem::exists(B())) && MsUntil(deadline) > 0) {
      pollfd pfd{watch, POLLIN, 0};
      if (::poll(&pfd, 1, MsUntil(deadline)) > 0) {
        char events[4096];
        while (::read(watch, events, sizeof events) > 0) {
        }
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        error_ = "socat ended early";
        break;
      }
    }
    ::close(watch);
    if (error_.empty() && !(std::filesystem::exists(A()) && std::filesystem::exists(B())))
      error_ = "socat made no ptys";
  }

  ~SocatCable() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      const auto deadline = Clock::now() + std::chrono::seconds{2};
      int status = 0;
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (MsUntil(deadline) == 0) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        ::poll(nullptr, 0, 10);
      }
    }
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  const std::string& Error() const { return error_; }
  std::string A() const { return (dir_ / "a").string(); }
  std::string B() const { return (dir_ / "b").string(); }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::string error_;
};

// Starts `exe` with `args`, its standard output into a pipe whose reading end
// goes to `output` (to /dev/null when `output` is null), and its standard
// error likewise into `errors` when that is given, in the working directory
// `cwd` (empty: this one); -1 when it cannot.
inline pid_t Spawn(const char* exe, const std::vector<std::string>& args, int* output, int* errors = nullptr,
                   const std::string& cwd = {}) {
  int pipeFds[2] = {-1, -1};
  int errorFds[2] = {-1, -1};
  if (output != nullptr && ::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  if (errors != nullptr && ::pipe2(errorFds, O_CLOEXEC) != 0) return -1;
  std::vector<char*> argv{const_cast<char*>(exe)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (output != nullptr)
    ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  else
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (errors != nullptr) ::posix_spawn_file_actions_adddup2(&actions, errorFds[1], STDERR_FILENO);
  if (!cwd.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  if (::posix_spawn(&pid, exe, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  ::posix_spawn_file_actions_destroy(&actions);
  if (output != nullptr) {
    ::close(pipeFds[1]);
    *output = pipeFds[0];
  }
  if (errors != nullptr) {
    ::close(errorFds[1]);
    *errors = errorFds[0];
  }
  return pid;
}

// Everything written into `fds` until each is closed or `deadline` passes;
// closes them.
inline std::vector<std::string> ReadUntilClosed(std::vector<int> fds, Clock::time_point deadline) {
  std::vector<std::string> out(fds.size());
  std::size_t open = fds.size();
  while (open > 0 && MsUntil(deadline) > 0) {
    std::vector<pollfd> polled;
    for (int fd : fds) polled.push_back({fd, POLLIN, 0});
    if (::poll(polled.data(), polled.size(), MsUntil(deadline)) <= 0) break;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i] < 0 || polled[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i], buffer, sizeof buffer);
      if (n > 0) {
        out[i].append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i]);
        fds[i] = -1;
        --open;
      }
    }
  }
  for (int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
  return out;
}

// Waits for `pid` until `deadline`, then kills it; its exit status, or -1.
inline int Reap(pid_t pid, Clock::time_point deadline) {
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (MsUntil(deadline) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    ::poll(nullptr, 0, 20);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace scooter
