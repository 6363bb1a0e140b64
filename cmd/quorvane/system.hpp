// The system layer (system/) as the commands use it: its files, paths,
// reads, writes, locks and process protections, under the commands' own
// namespace, since every command leans on them.
#pragma once

#include "sys/file.hpp"
#include "sys/identity.hpp"
#include "sys/lock.hpp"
#include "sys/path.hpp"
#include "sys/process.hpp"
#include "sys/read.hpp"
#include "sys/temp.hpp"
#include "sys/write.hpp"

namespace quorvane::cmd {
using namespace quorvane::sys;  // NOLINT(google-build-using-namespace)
}  // namespace quorvane::cmd
