#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/helper.hpp"

extern char**
    environ;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): the C library's

namespace quorvane::cmd {
namespace {

Error systemError(std::string_view operation, int err) {
  return Error(std::string(operation) + ": " + std::strerror(err), err);
}

bool isExecutable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

HelperProcess& HelperProcess::operator=(HelperProcess&& other) noexcept {
  if (this != &other) {
    finish();
    channel_ = other.channel_;
    pid_ = other.pid_;
    other.channel_ = -1;
    other.pid_ = -1;
  }
  return *this;
}

Result<HelperProcess> HelperProcess::start(const std::string& path) {
  int fds[2];
  // A socket, not a pipe: a send to a helper that has gone can refuse the
  // signal that would end us without a word.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return systemError("socketpair", errno);
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, fds[1], kHelperChannel);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The helper starts with every signal at its default and none blocked,
  // whatever the terminal handling here has set.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // In a process group of its own: a terminal's Ctrl-C or hang-up goes to
  // the program, and the helper ends with its input once the program has
  // gone, after dropping a key pair it made that was never kept.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  // posix_spawn's argument list is non-const by its old signature only.
  std::string arg0 = path;
  char* argv[] = {arg0.data(), nullptr};
  const int err = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (err != 0) {
    ::close(fds[0]);
    return systemError("start " + path, err);
  }
  HelperProcess h;
  h.channel_ = fds[0];
  h.pid_ = pid;
  return h;
}

Status HelperProcess::send(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(static_cast<int>(channel_), data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return systemError("write to helper", n < 0 ? errno : EPIPE);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status HelperProcess::receive(std::span<std::uint8_t> buffer) {
  while (!buffer.empty()) {
    const ssize_t n = ::recv(static_cast<int>(channel_), buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemError("read from helper", errno);
    if (n == 0) return Error("the helper ended");
    buffer = buffer.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

void HelperProcess::finish() noexcept {
  if (channel_ >= 0) ::close(static_cast<int>(channel_));
  channel_ = -1;
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(static_cast<pid_t>(pid_), &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

Result<std::string> helperPath(std::string_view name) {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return systemError("readlink /proc/self/exe", errno);
  std::string dir(self, static_cast<std::size_t>(n));
  dir.erase(dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
  const std::string beside = dir + "/" + std::string(name);
  const std::string libexec = dir + "/../libexec/quorvane/" + std::string(name);
  for (const std::string& p : {beside, libexec}) {
    if (isExecutable(p)) return p;
  }
  return Error(std::string(name) + " is not installed: looked for " + beside + " and " + libexec);
}

}  // namespace quorvane::cmd
