// The library's file access, the one place that knows how the system opens,
// reads and names files. files_posix.cpp and files_windows.cpp implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quorvane/result.hpp"
#include "sys/errors.hpp"

namespace quorvane::sys {

// An open file: a descriptor on POSIX systems, a HANDLE on Windows.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

// Opens path for reading, in binary. Paths are UTF-8. The error reads
// "open PATH: <the system's reason>".
Result<FileHandle> openRead(const std::string& path) noexcept;

// Reads up to buffer.size() bytes: the count, 0 only at the end of the file
// (or for an empty buffer). Interrupted reads are retried. The error reads
// "read NAME: <the system's reason>".
Result<std::size_t> readSome(FileHandle file, std::span<std::uint8_t> buffer,
                             std::string_view name) noexcept;

// Closes the file; a failure is ignored, as nothing was written.
void closeFile(FileHandle file) noexcept;

// The last element of path, the way users name the file: trailing
// separators dropped, "." for an empty path. On Windows both separators
// count, and a drive prefix ("C:file.txt" gives "file.txt").
std::string baseName(std::string_view path);

}  // namespace quorvane::sys
