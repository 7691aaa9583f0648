// Text between the shell (UTF-8) and Win32 (UTF-16), the system's error texts, and icons from pixels.
#include <cstdio>
#include <cstring>
#include <vector>

#include "win_backend.h"

namespace webshell::win {

std::optional<std::wstring> widen(std::string_view text) {
  // A NUL would silently cut the string in any Win32 call, so it is refused here rather than
  // passed on.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // An empty input is answered before conversion, because a zero result from MultiByteToWideChar
  // means failure.
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  // The first call only measures; MB_ERR_INVALID_CHARS makes malformed UTF-8 fail instead of being
  // replaced.
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, out.data(), length);
  return out;
}

std::wstring widen_lossy(std::string_view text) {
  // Only the text before the first NUL is kept: "ab\0cd" becomes L"ab". Malformed bytes are
  // replaced rather than refused, and a failed conversion yields an empty string.
  text = text.substr(0, text.find('\0'));
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), length);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // Same two-pass measure-then-write as widen; failure yields an empty string rather than an
  // error.
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), length, nullptr, nullptr);
  return out;
}

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer, which must be released with LocalFree; without
  // IGNORE_INSERTS, messages containing %1 placeholders could not be formatted.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length > 0 ? narrow(std::wstring_view(buffer, length)) : std::string();
  if (buffer) LocalFree(buffer);
  // Trailing line breaks, spaces and full stops are trimmed so the text can sit inside a longer
  // sentence.
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  char number[16];
  // The 16-byte buffer fits "0x" plus eight hex digits. Code 5 gives "<text> (0x00000005)", and an
  // unknown code gives "error 0x00000005".
  std::snprintf(number, sizeof number, "0x%08lx", static_cast<unsigned long>(code));
  return text.empty() ? std::string("error ") + number : text + " (" + number + ")";
}

std::expected<HICON, Error> icon_from_rgba(const Icon& icon) {
  // Each side must be from 1 to 256 pixels, and the buffer must be exactly width*height*4 bytes: a
  // 32×32 icon needs 4096.
  if (icon.width == 0 || icon.height == 0 || icon.width > 256 || icon.height > 256 ||
      icon.rgba.size() != std::size_t(icon.width) * icon.height * 4) {
    return std::unexpected(Error{"image", "the icon's size does not match its pixels"});
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(icon.width);
  header.bV5Height = -static_cast<LONG>(icon.height);  // rows from the top
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  // The masks place blue in the lowest byte and alpha in the highest, which matches the BGRA byte
  // order written below.
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color =
      CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!color || !bits) {
    if (color) DeleteObject(color);
    return std::unexpected(
        Error{"image", "the icon's bitmap cannot be made: " + system_message(GetLastError())});
  }
  // Icons take straight (not premultiplied) alpha, in blue-green-red-alpha order.
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    out[i] = icon.rgba[i + 2];
    out[i + 1] = icon.rgba[i + 1];
    out[i + 2] = icon.rgba[i];
    out[i + 3] = icon.rgba[i + 3];
  }
  // The mask is unused where the colour bitmap has alpha, but an icon needs one.
  std::vector<std::uint8_t> zeros(((icon.width + 15) / 16) * 2 * icon.height, 0);
  HBITMAP mask =
      CreateBitmap(static_cast<int>(icon.width), static_cast<int>(icon.height), 1, 1, zeros.data());
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  HICON handle = mask ? CreateIconIndirect(&info) : nullptr;
  // The error is read before DeleteObject can overwrite it. Both bitmaps are deleted either way,
  // since the icon holds its own copies.
  const DWORD failure = GetLastError();
  DeleteObject(color);
  if (mask) DeleteObject(mask);
  if (!handle) return std::unexpected(Error{"image", "the icon cannot be made: " + system_message(failure)});
  return handle;
}

}  // namespace webshell::win
