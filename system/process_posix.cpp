#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "sys/process.hpp"

namespace quorvane::sys {
namespace {

Error systemError(const char* operation) {
  return Error(std::string(operation) + ": " + std::strerror(errno));
}

}  // namespace

Status disableCoreDumps() {
  // The limit alone is not enough: the kernel does not enforce it when the
  // core pattern pipes to a helper. The dumpable flag stops that as well.
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) return systemError("setrlimit");
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return systemError("prctl");
  return {};
}

Status openClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one, since those below it are open by now.
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) return systemError("open /dev/null");
    if (null != fd) {
      const int moved = ::dup2(null, fd);
      ::close(null);
      if (moved < 0) return systemError("dup2");
    }
  }
  return {};
}

unsigned availableProcessors() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  // More processors than the set holds: the machine's count will do.
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

void endProcessNow(int status) { ::_exit(status); }

static_assert(sizeof(sigset_t) <= 128, "EndingSignalsHeld keeps the old mask in 128 bytes");

EndingSignalsHeld::EndingSignalsHeld() noexcept {
  sigset_t ending;
  sigemptyset(&ending);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU,
                  SIGXFSZ, SIGVTALRM, SIGPROF}) {
    sigaddset(&ending, sig);
  }
  auto* previous = reinterpret_cast<sigset_t*>(previous_);
  restore_ = ::pthread_sigmask(SIG_BLOCK, &ending, previous) == 0;
}

EndingSignalsHeld::~EndingSignalsHeld() {
  // A signal that came meanwhile is delivered here.
  if (restore_) ::pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(previous_), nullptr);
}

}  // namespace quorvane::sys
