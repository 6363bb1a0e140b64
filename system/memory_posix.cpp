#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "sys/memory.hpp"

namespace quorvane::sys {

static_assert(sizeof(sigset_t) <= 128, "SignalsBlocked keeps a sigset_t");

std::size_t pageSize() noexcept {
  static const std::size_t size = [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : std::size_t{4096};
  }();
  return size;
}

void lockPages(const void* page, std::size_t n) noexcept { (void)::mlock(page, n); }

void unlockPages(const void* page, std::size_t n) noexcept { (void)::munlock(page, n); }

WorkArea::WorkArea(std::size_t size) noexcept {
  const std::size_t page = pageSize();
  if (size > SIZE_MAX - 2 * kHugePage - page) {
    error_ = ENOMEM;
    return;
  }
  const bool huge = size >= kHugePage;
  const std::size_t used = (size + page - 1) / page * page;
  // One huge page more than needed leaves room to align the start. One page
  // more, closed to all access, makes a pass that runs past the end crash
  // rather than write over whatever the system mapped next.
  length_ = (huge ? (size + 2 * kHugePage - 1) / kHugePage * kHugePage : used) + page;
  // cppcheck-suppress invalidFunctionArg ; an anonymous mapping takes -1 as its descriptor
  void* p = ::mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    error_ = errno;
    return;
  }
  base_ = static_cast<std::uint8_t*>(p);
  data_ = base_;
#if defined(MADV_DONTDUMP)
  // Everything in here is derived from the password: keep it out of core
  // dumps.
  (void)::madvise(base_, length_, MADV_DONTDUMP);
#endif
  if (huge) {
    auto addr = reinterpret_cast<std::uintptr_t>(base_);
    data_ = base_ + ((kHugePage - addr % kHugePage) % kHugePage);
#if defined(MADV_HUGEPAGE)
    // Refused where the kernel has no transparent huge pages; small pages
    // then serve, only slower.
    (void)::madvise(data_, size / kHugePage * kHugePage, MADV_HUGEPAGE);
#endif
  }
  // Inside the mapping, since aligning moves the data by less than the huge
  // page added for it. Should the system refuse, the area works unguarded.
  (void)::mprotect(data_ + used, page, PROT_NONE);
}

WorkArea::~WorkArea() {
  if (base_ != nullptr) ::munmap(base_, length_);
}

bool populate(void* p, std::size_t n) noexcept {
#if defined(MADV_POPULATE_WRITE)
  // From the start of the page p lies in.
  auto* start = static_cast<std::uint8_t*>(p);
  std::uint8_t* const first = start - reinterpret_cast<std::uintptr_t>(start) % pageSize();
  return ::madvise(first, static_cast<std::size_t>(start + n - first), MADV_POPULATE_WRITE) == 0;
#else
  (void)p;
  (void)n;
  return false;
#endif
}

SignalsBlocked::SignalsBlocked() noexcept {
  sigset_t all;
  sigfillset(&all);
  sigset_t previous;
  restore_ = ::pthread_sigmask(SIG_SETMASK, &all, &previous) == 0;
  std::memcpy(previous_, &previous, sizeof previous);
}

SignalsBlocked::~SignalsBlocked() {
  if (!restore_) return;
  sigset_t previous;
  std::memcpy(&previous, previous_, sizeof previous);
  (void)::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace quorvane::sys
