// Process-wide protections for a program that holds secrets.
#pragma once

#include "quorvane/result.hpp"

namespace quorvane::sys {

// Turns core dumps off for the rest of the process's life: the core size
// limit drops to zero (soft and hard, so no child of ours raises it) and the
// process is marked not dumpable, which also keeps other unprivileged
// processes of the same user from attaching to it or reading its memory.
// Fails with the system call's error, e.g. "prctl: Invalid argument".
Status disableCoreDumps();

// Opens the null device on each of standard input, output and error that
// was closed when the program started, as the first thing it does: a file
// the program opens later would otherwise take that place and get its
// output, or be read for its passwords. Fails with the open's error, e.g.
// "open /dev/null: No such file or directory".
Status openClosedStandardStreams();

// While one lives, the signals by which a process is ended from outside (an
// interrupt, a hang-up, a termination, a quit, an alarm, a user's signal, a
// file size limit) wait, and take effect once the last one ends: for the few
// system calls during which a secret stands under a temporary name, which is
// renamed or removed first. SIGKILL cannot wait. Other threads of the
// program take no signals. Nothing on Windows.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() noexcept;
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  alignas(8) unsigned char previous_[128] = {};  // the signal mask to restore
  bool restore_ = false;
};

// How many processors this process may run on (its affinity mask, not the
// machine's count); at least 1.
unsigned availableProcessors() noexcept;

// Ends the process with status at once: no destructor, no exit handler, and
// no wait for other threads, whatever system call they are blocked in.
[[noreturn]] void endProcessNow(int status);

}  // namespace quorvane::sys
