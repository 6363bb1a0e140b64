#include <windows.h>

#include <bit>
#include <cerrno>

#include "sys/memory.hpp"

namespace quorvane::sys {

std::size_t pageSize() noexcept {
  static const std::size_t size = [] {
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwPageSize > 0 ? static_cast<std::size_t>(info.dwPageSize) : std::size_t{4096};
  }();
  return size;
}

// VirtualLock keeps pages in RAM while the process runs; it fails beyond the
// process's small minimum working set, which leaves the pages usable.
void lockPages(const void* page, std::size_t n) noexcept {
  (void)::VirtualLock(const_cast<void*>(page), n);
}

void unlockPages(const void* page, std::size_t n) noexcept {
  (void)::VirtualUnlock(const_cast<void*>(page), n);
}

// Fresh pages from VirtualAlloc read as zeros and are faulted in on first
// use. Large pages would need a privilege that ordinary users lack, so
// small pages serve. Windows has no per-range exclusion from crash dumps;
// the program turns off the system's error reporting for itself instead.
WorkArea::WorkArea(std::size_t size) noexcept {
  const std::size_t page = pageSize();
  if (size > SIZE_MAX - 2 * page) {
    error_ = ENOMEM;
    return;
  }
  // One page more, closed to all access, makes a pass that runs past the end
  // crash rather than write over whatever lies next.
  const std::size_t used = (size + page - 1) / page * page;
  length_ = used + page;
  void* p = ::VirtualAlloc(nullptr, length_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (p == nullptr) {
    error_ = ENOMEM;
    return;
  }
  base_ = static_cast<std::uint8_t*>(p);
  data_ = base_;
  // Should the system refuse, the area works unguarded.
  DWORD previous = 0;
  (void)::VirtualProtect(base_ + used, page, PAGE_NOACCESS, &previous);
}

WorkArea::~WorkArea() {
  if (base_ != nullptr) (void)::VirtualFree(base_, 0, MEM_RELEASE);
}

// Locking a range brings all its pages in with one call, and unlocking it
// straight away leaves them in place. Where the locked-page limit of the
// working set refuses the range, the caller touches the pages one by one.
bool populate(void* p, std::size_t n) noexcept {
  if (!::VirtualLock(p, n)) return false;
  (void)::VirtualUnlock(p, n);
  return true;
}

// Windows delivers no signals to threads.
SignalsBlocked::SignalsBlocked() noexcept {}
SignalsBlocked::~SignalsBlocked() = default;

}  // namespace quorvane::sys
