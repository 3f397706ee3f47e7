// Paths and the UTF-8 text they are made from and shown in. The programs'
// arguments, their JSON lines, their messages and Qt's strings are UTF-8;
// a std::filesystem::path made from a std::string, or turned back into one
// with string(), takes the ANSI code page on Windows instead, which turns
// "журнал" into "??????" (or throws). Every path made from text and every
// path shown as text goes through these two.
//
// On Linux a path is bytes and both are the plain conversions: a name that
// is no UTF-8 passes through unchanged.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace scooter {

// The path named by UTF-8 text (an argument, a QString's toStdString(), a
// name the program composed). Bytes that are no UTF-8 become U+FFFD on
// Windows.
std::filesystem::path PathFromUtf8(std::string_view text);

// The path as UTF-8 text, for messages and JSON.
std::string Utf8Of(const std::filesystem::path& path);

// A file opened for reading in binary, closed with its owner; null when it
// cannot be opened (errno says why). fopen takes the ANSI code page on
// Windows, which may lack the name's letters; the wide call takes any.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using ReadFile = std::unique_ptr<std::FILE, FileCloser>;
ReadFile OpenForReading(const std::filesystem::path& path);

}  // namespace scooter
