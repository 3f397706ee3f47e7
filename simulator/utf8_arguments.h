// The command line in UTF-8 on every system. On Windows main's argv is in
// the ANSI code page: a letter outside it (any Cyrillic one under
// Windows-1252) arrives as '?', so "--log C:\журнал.jsonl" would name a file
// that cannot exist; and the console shows UTF-8 output as mojibake unless
// told otherwise. Made first thing in main, Utf8Arguments replaces argc and
// argv with UTF-8 made from the wide command line and switches the console
// to UTF-8 until it ends; elsewhere it changes nothing.
//
// The arguments live as long as the object: it must outlive anything that
// keeps argv (QApplication keeps argc and argv), so it belongs in main's own
// scope, before them.
#pragma once

#include <string>
#include <vector>

namespace scooter {

class Utf8Arguments {
 public:
  Utf8Arguments(int& argc, char**& argv);
  // Gives the console back the code pages it had.
  ~Utf8Arguments();
  Utf8Arguments(const Utf8Arguments&) = delete;
  Utf8Arguments& operator=(const Utf8Arguments&) = delete;

 private:
#ifdef _WIN32
  std::vector<std::string> arguments_;
  std::vector<char*> pointers_;  // into arguments_, ended by a null as argv is
  unsigned outputCodePage_ = 0;  // the console's before; 0 when not changed
  unsigned inputCodePage_ = 0;   // the same for its input
#endif
};

#ifdef _WIN32
// The arguments of a wide command line split as Windows splits it
// (CommandLineToArgvW), each in UTF-8; empty when it cannot be split.
std::vector<std::string> Utf8ArgumentsOf(const wchar_t* commandLine);
#endif

}  // namespace scooter
