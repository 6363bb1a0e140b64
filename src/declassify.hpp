// Values computed from secrets that are public by nature: a verdict (valid
// or not), a public key made from its seed, a signature, a ciphertext. The
// constant-time check (make test-ct) builds the library with
// QUORVANE_CT_CHECK and runs it under valgrind's memcheck with the secrets
// marked undefined, so that every branch and every memory address that
// depends on them is reported; these calls tell memcheck where a value
// stops being secret. Other builds compile them to nothing.
#pragma once

#include <cstddef>

#if defined(QUORVANE_CT_CHECK)
#include <valgrind/memcheck.h>
#endif

namespace quorvane {

inline void declassify(const void* p, std::size_t n) noexcept {
#if defined(QUORVANE_CT_CHECK)
  (void)VALGRIND_MAKE_MEM_DEFINED(p, n);
#else
  (void)p;
  (void)n;
#endif
}

// v, declassified: branch on the answer, not on v.
template <class T>
T declassified(T v) noexcept {
  declassify(&v, sizeof v);
  return v;
}

}  // namespace quorvane
