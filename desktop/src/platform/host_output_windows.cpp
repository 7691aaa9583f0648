/*
 * Copies a whole buffer to the process's standard output handle with WriteFile, looping over
 * partial writes. It fails when there is no usable handle or a write makes no progress.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>

#include "platform/host_output.h"

namespace vesket::desktop::host {

bool write_output(const char* data, std::size_t size) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  while (size > 0) {
    // Each call writes at most 1 GiB, so the count always fits a DWORD.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    // A write of zero bytes counts as failure, which keeps the loop from spinning.
    if (!WriteFile(out, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

}  // namespace vesket::desktop::host
