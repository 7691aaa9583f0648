#pragma once
// The Win32 backend: a message loop on the main thread, top-level windows by label with their
// placement, the task bar's overlay icon, the notification-area icon (tray.cpp), the single-instance
// claim (single_instance.cpp) and the Credential Manager store (credential_store_wincred.cpp).
//
// Files:
//   backend.cpp        the loop (tasks and timers through a message-only window), window life,
//                      placement, overlay and attention
//   tray.cpp           Shell_NotifyIcon (version 4) icons with their popup menus
//   single_instance.cpp  named mutex + WM_COPYDATA hand-over to the first process
//   credential_store_wincred.cpp  generic credentials of Credential Manager
//   app_data.cpp       the per-user data folder (Local AppData)
//   facilities.cpp     the notifier this build has (none) and the test seams (none)
//   text.cpp           UTF-8 ⇄ UTF-16 and the system's error texts
//
// No web view is hosted yet (see docs/windows.md): windows are empty frames, and events for the page
// are dropped.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "webshell/config.h"
#include "webshell/error.h"

namespace webshell::win {

// UTF-8 to UTF-16; std::nullopt for bytes that are not UTF-8 or that hold a NUL (a Win32 string
// cannot carry one).
[[nodiscard]] std::optional<std::wstring> widen(std::string_view text);
// UTF-8 to UTF-16 for text that is shown: bytes that are not UTF-8 become U+FFFD, a NUL ends it.
[[nodiscard]] std::wstring widen_lossy(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
[[nodiscard]] std::string narrow(std::wstring_view text);
// The system's text for an error number (GetLastError) or an HRESULT, without the final line break.
[[nodiscard]] std::string system_message(DWORD code);

// An icon (straight RGBA) as a 32-bit icon with its alpha channel, or the reason it cannot be made.
// The caller owns the icon (DestroyIcon).
[[nodiscard]] std::expected<HICON, Error> icon_from_rgba(const Icon& icon);

// The window's class name, shared by the backend and the tests that look for its windows.
inline constexpr const wchar_t* kWindowClass = L"webshell.window";

}  // namespace webshell::win
