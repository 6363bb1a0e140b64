// The AVX-512 ROMix kernel, kept beside the benchmarks that compare it with
// the library's own kernels.
#pragma once

#include "scrypt.hpp"

namespace quorvane::bench {

// The kernel, or null where the processor lacks AVX-512F and AVX-512VL.
const RomixKernel* avx512RomixKernel();

}  // namespace quorvane::bench
