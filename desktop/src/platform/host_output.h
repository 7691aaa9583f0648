#pragma once
// vesket-core-host's standard output, written straight to the handle, past the C library's buffer and
// its text mode: ::write on POSIX systems, WriteFile on Windows (so a line ends in "\n" there too).

#include <cstddef>

namespace vesket::desktop::host {

// Writes all `size` bytes at `data`, retrying after interruptions and partial writes. False when the
// output is closed or fails: nothing more can reach the reader.
bool write_output(const char* data, std::size_t size);

}  // namespace vesket::desktop::host
