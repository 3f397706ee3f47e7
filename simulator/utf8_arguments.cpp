#include "simulator/utf8_arguments.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#endif

#include <cstdio>

namespace scooter {

#ifdef _WIN32
namespace {

std::string Utf8OfWide(const wchar_t* wide) {
  const int length = static_cast<int>(std::wcslen(wide));
  if (length == 0) return {};
  const int count = ::WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(count), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, length, text.data(), count, nullptr, nullptr);
  return text;
}

}  // namespace

std::vector<std::string> Utf8ArgumentsOf(const wchar_t* commandLine) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(commandLine, &count);
  if (wide == nullptr) return {};
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) arguments.push_back(Utf8OfWide(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

Utf8Arguments::Utf8Arguments(int& argc, char**& argv) {
  arguments_ = Utf8ArgumentsOf(::GetCommandLineW());
  if (!arguments_.empty()) {
    for (std::string& argument : arguments_) pointers_.push_back(argument.data());
    pointers_.push_back(nullptr);
    argc = static_cast<int>(arguments_.size());
    argv = pointers_.data();
  }
  // Without a console (output to a pipe or a file) both calls fail and
  // nothing is to be given back.
  const UINT output = ::GetConsoleOutputCP();
  if (output != 0 && output != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) outputCodePage_ = output;
  const UINT input = ::GetConsoleCP();
  if (input != 0 && input != CP_UTF8 && ::SetConsoleCP(CP_UTF8)) inputCodePage_ = input;
}

Utf8Arguments::~Utf8Arguments() {
  // What is still buffered was written for UTF-8: out it goes before the
  // console changes back.
  std::fflush(stdout);
  std::fflush(stderr);
  if (outputCodePage_ != 0) ::SetConsoleOutputCP(outputCodePage_);
  if (inputCodePage_ != 0) ::SetConsoleCP(inputCodePage_);
}
#else
// Linux hands main the bytes as they were given: UTF-8 in any usual locale,
// and a file name that is no UTF-8 must reach the file unchanged.
Utf8Arguments::Utf8Arguments(int&, char**&) {}

Utf8Arguments::~Utf8Arguments() = default;
#endif

}  // namespace scooter
