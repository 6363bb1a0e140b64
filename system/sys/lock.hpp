// One change of a file at a time, between processes.
#pragma once

#include <string>

#include "quorvane/result.hpp"
#include "sys/file.hpp"

namespace quorvane::sys {

// Opens the regular file at path and locks it for a change: one change of a
// secret key at a time. Fails at once with "SHOWN is being changed by another
// quorvane process" while another holds the lock, and checks that path
// still names the file it locked. The lock lasts until the file is closed.
// A file system that takes no locks fails the change ("lock PATH: ...")
// rather than let it go unguarded.
Result<File> lockForChange(const std::string& path, const std::string& shown);

}  // namespace quorvane::sys
