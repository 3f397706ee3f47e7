/*
 * Converts between UTF-8 text and paths, and opens files by path; the Windows half goes through
 * UTF-16, the other copies bytes.
 */
#include "link/utf8_path.h"

#ifdef _WIN32
#include <windows.h>

#include <climits>
#endif

namespace scooter {

#ifdef _WIN32
// The conversions are Win32's own, not std::codecvt: they never throw, and a
// lone surrogate in a name (NTFS allows one) or a stray byte becomes U+FFFD.
std::filesystem::path PathFromUtf8(std::string_view text) {
  // Win32 takes the length as an int and refuses zero, so empty text and text over INT_MAX bytes
  // both give an empty path.
  if (text.empty() || text.size() > INT_MAX) return {};
  const int size = static_cast<int>(text.size());
  // With no buffer the call only measures, and the second one fills what was measured. The length
  // is passed, so no terminator is counted: "é", two bytes, measures 1.
  const int count = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(count), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), count);
  return std::filesystem::path(std::move(wide));
}

std::string Utf8Of(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty() || wide.size() > INT_MAX) return {};
  const int size = static_cast<int>(wide.size());
  // Measured, then filled, as above. CP_UTF8 requires the last two arguments to be null.
  const int count = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(count), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), count, nullptr, nullptr);
  return text;
}
#else
std::filesystem::path PathFromUtf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string Utf8Of(const std::filesystem::path& path) { return path.string(); }
#endif

ReadFile OpenForReading(const std::filesystem::path& path) {
#ifdef _WIN32
  return ReadFile(::_wfopen(path.c_str(), L"rb"));
#else
  return ReadFile(std::fopen(path.c_str(), "rb"));
#endif
}

}  // namespace scooter
