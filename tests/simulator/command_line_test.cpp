// What the programs do with their command line before any mode runs: the
// arguments and the paths made from them in UTF-8 (on Windows, where
// neither main's argv nor a narrow path is), and the answers of a build
// without a window. Runs on Linux and, through scripts/test-windows, under
// Wine.
#ifdef _WIN32
#include <windows.h>
#include <process.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "link/capture.h"
#include "link/capture_file.h"
#include "link/link_profile.h"
#include "link/utf8_path.h"
#include "link/whole_file.h"
#include "simulator/no_window.h"
#include "simulator/utf8_arguments.h"
#include "version.h"
#include "util/capture_time.h"

namespace scooter {
namespace {

namespace fs = std::filesystem;

// A Halten RS request as the controller reads it.
const std::vector<std::uint8_t> kHaltenRequest = {0x01, 0x03, 0x01, 0x00, 0x00, 0x05, 0x08, 0x5A,
                                                  0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0xD5};

#ifdef _WIN32
int ProcessId() { return _getpid(); }
#else
int ProcessId() { return static_cast<int>(::getpid()); }
#endif

// A fresh directory of the test's own under the temporary one, gone with it.
class TempDir {
 public:
  TempDir() : path_(fs::temp_directory_path() / ("command-line-test-" + std::to_string(ProcessId()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// The file's bytes, read without the helpers under test: by its wide name
// on Windows, by its bytes elsewhere.
#ifdef _WIN32
std::optional<std::string> ReadNamed(const std::wstring& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes(4096, '\0');
  DWORD got = 0;
  const BOOL read = ::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  ::CloseHandle(file);
  if (!read) return std::nullopt;
  bytes.resize(got);
  return bytes;
}
#else
std::optional<std::string> ReadNamed(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes(4096, '\0');
  const ssize_t got = ::read(fd, bytes.data(), bytes.size());
  ::close(fd);
  if (got < 0) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(got));
  return bytes;
}
#endif

// ---- Paths from UTF-8 text -----------------------------------------------------

struct NameCase {
  const char* name;
  std::string utf8;
#ifdef _WIN32
  std::wstring wide;  // what Windows must be handed
#endif
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

// The sources are UTF-8 and so are narrow literals (g++'s execution
// character set).
#ifdef _WIN32
#define BENCH_NAME(text) text, L##text
#else
#define BENCH_NAME(text) text
#endif

// The text as it was written, from the path made of it; on Windows the path
// holds the very letters (the ANSI code page would have made "?" of them).
const NameCase kNames[] = {
    {"Ascii", BENCH_NAME("frames.jsonl")},
    {"Cyrillic", BENCH_NAME("журнал обмена.jsonl")},
    {"CaptureWithCyrillic", BENCH_NAME("bk12152207 захват.txt")},
    {"BeyondTheBasicPlane", BENCH_NAME("лог \U0001F6F4.jsonl")},
};

class Utf8PathRoundTrip : public ::testing::TestWithParam<NameCase> {};

TEST_P(Utf8PathRoundTrip, TextToPathAndBack) {
  const NameCase& c = GetParam();
#ifdef _WIN32
  EXPECT_EQ(PathFromUtf8(c.utf8).native(), c.wide);
#endif
  EXPECT_EQ(Utf8Of(PathFromUtf8(c.utf8)), c.utf8);
}

// A capture file written under the name (through a temporary name beside
// it) is found under that name by the system's own call, and reads back,
// frame for frame, from the path.
TEST_P(Utf8PathRoundTrip, FileWrittenAndReadUnderTheName) {
  const NameCase& c = GetParam();
  const CaptureRow& row = ProfileFor(LinkRole::Controller, kHaltenRsKind).capture;
  ASSERT_EQ(row.frameLength, kHaltenRequest.size());
  std::vector<std::uint8_t> frames = kHaltenRequest;
  frames.insert(frames.end(), kHaltenRequest.begin(), kHaltenRequest.end());
  const std::tm when = testing::CaptureTime();
  const std::string text = FormatCaptureFile(row, frames, when);

  TempDir dir;
  const fs::path path = PathFromUtf8(Utf8Of(dir.Path()) + "/" + c.utf8);
  ASSERT_EQ(WriteWholeFile(path, text), std::nullopt);
#ifdef _WIN32
  EXPECT_EQ(ReadNamed(dir.Path().native() + L"\\" + c.wide), text);
#else
  EXPECT_EQ(ReadNamed(dir.Path().string() + "/" + c.utf8), text);
#endif
  std::string errors;
  const CaptureFileTotals totals = ReadCaptureFile(path, [&](const CaptureFileItem& item) {
    if (const auto* e = std::get_if<CaptureFileError>(&item)) errors += e->reason + "\n";
    return true;
  });
  EXPECT_EQ(errors, "");
  EXPECT_EQ(totals.frames, 2u);
  EXPECT_EQ(totals.layout.role, LinkRole::Controller);
}

INSTANTIATE_TEST_SUITE_P(Names, Utf8PathRoundTrip, ::testing::ValuesIn(kNames),
                         [](const ::testing::TestParamInfo<NameCase>& param) { return std::string(param.param.name); });

#ifndef _WIN32
// A Linux name is bytes: one that is no UTF-8 reaches the file unchanged.
TEST(Utf8Path, LinuxNameThatIsNoUtf8PassesUnchanged) {
  const std::string name = "\xC6\xD3\xD0\xCD\xC0\xCB.jsonl";  // "ЖУРНАЛ" in Windows-1251
  EXPECT_EQ(PathFromUtf8(name).native(), name);
  EXPECT_EQ(Utf8Of(PathFromUtf8(name)), name);
}
#endif

// ---- Arguments -----------------------------------------------------------------

#ifdef _WIN32
// The wide command line split as Windows splits it, each argument in UTF-8.
TEST(Utf8Arguments, WideCommandLineSplitIntoUtf8) {
  struct Case {
    const char* name;
    const wchar_t* commandLine;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"cyrillic log path", L"zentor2.exe --log C:\\журнал.jsonl",
       {"zentor2.exe", "--log", "C:\\журнал.jsonl"}},
      {"quoted path with a space", L"\"C:\\Программы\\ostrel.exe\" --decode \"C:\\bk12152207 захват.txt\"",
       {"C:\\Программы\\ostrel.exe", "--decode", "C:\\bk12152207 захват.txt"}},
      {"inline value", L"dozor --log=\"D:\\логи\\линия.jsonl\" --port \\\\.\\COM10",
       {"dozor", "--log=D:\\логи\\линия.jsonl", "--port", "\\\\.\\COM10"}},
      {"escaped quote", L"x \"a \\\"b\\\" c\"", {"x", "a \"b\" c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ArgumentsOf(c.commandLine), c.arguments);
  }
}
#endif

// The program's own argv after Utf8Arguments: as many as given, ended by a
// null, the first the program; on Linux the very same argv.
TEST(Utf8Arguments, ArgvStaysWholeForMain) {
  char program[] = "command_line_tests";
  char* original[] = {program, nullptr};
  int argc = 1;
  char** argv = original;
  const Utf8Arguments utf8(argc, argv);
#ifdef _WIN32
  // gtest's own process: its real command line, however it was started.
  ASSERT_GE(argc, 1);
  EXPECT_EQ(argv[argc], nullptr);
  EXPECT_NE(std::string(argv[0]).find("command_line_tests"), std::string::npos) << argv[0];
#else
  EXPECT_EQ(argc, 1);
  EXPECT_EQ(argv, original);
#endif
}

// ---- A build without a window --------------------------------------------------

std::string ReadBack(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[1024];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
  return text;
}

// --help and --version answer and end with 0 whatever else is given; any
// other start is told there is no window and ends with 1, writing nothing
// on standard output.
TEST(NoWindow, HelpAndVersionAnswerTheRestHasNoWindow) {
  const NoWindowProgram program{"zentor2", "Zentor2", "Zentor2: controller simulator for a scooter display"};
  struct Case {
    std::vector<std::string> args;
    int exitStatus;
    std::string out;  // all of standard output
    std::string err;  // in standard error
  };
  const std::string help = NoWindowHelp(program);
  const std::string version = VersionLine("Zentor2") + "\n";
  std::vector<Case> cases = {
      {{"--help"}, 0, help, ""},
      {{"-h"}, 0, help, ""},
      {{"--version"}, 0, version, ""},
      {{"-v"}, 0, version, ""},
      {{"--version", "--help"}, 0, help, ""},
      {{"--port", "COM3", "-v"}, 0, version, ""},
      {{}, 1, "", "zentor2: this build has no window; use --headless, --decode or --list-ports\n"},
      {{"--port", "COM3"}, 1, "", "no window"},
      {{"--helpful"}, 1, "", "no window"},
  };
#ifdef _WIN32
  cases.push_back({{"-?"}, 0, help, ""});
#endif
  TempDir dir;
  for (const Case& c : cases) {
    std::string trace = "zentor2";
    for (const std::string& a : c.args) trace += " " + a;
    SCOPED_TRACE(trace);
    std::vector<std::string> storage = {"zentor2"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::FILE* out = std::fopen((dir.Path() / "out").string().c_str(), "w+b");
    std::FILE* err = std::fopen((dir.Path() / "err").string().c_str(), "w+b");
    ASSERT_TRUE(out && err);
    EXPECT_EQ(RunWithoutWindow(program, static_cast<int>(storage.size()), argv.data(), out, err), c.exitStatus);
    EXPECT_EQ(ReadBack(out), c.out);
    EXPECT_NE(ReadBack(err).find(c.err), std::string::npos);
    std::fclose(out);
    std::fclose(err);
  }
  // The help names what this build has instead of a window.
  for (const char* option : {"--headless", "--decode FILE", "--list-ports", "--version"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  EXPECT_NE(help.find("Zentor2: controller simulator for a scooter display"), std::string::npos);
}

}  // namespace
}  // namespace scooter
