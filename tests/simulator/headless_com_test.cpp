// The programs as Windows processes: both simulators' headless modes on a
// COM port whose far end the test plays, paths in Cyrillic letters on the
// command line (--log, --decode), and --help and --version.
// scripts/test-windows links BENCH_COM_PROGRAM (the program's port) and
// BENCH_COM_PEER (the test's) to the two ends of a null-modem pair of
// pseudo-terminals.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/capture.h"
#include "link/link_profile.h"
#include "serial/serial_device.h"
#include "version.h"
#include "util/capture_time.h"

namespace scooter {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using Json = nlohmann::json;

// A Halten RS request as the controller reads it, and a response as the
// display reads it.
const Bytes kHaltenRequest = {0x01, 0x03, 0x01, 0x00, 0x00, 0x05, 0x08, 0x5A, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0xD5};
const Bytes kHaltenResponse = {0x36, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x75, 0x31, 0x10, 0x63};

// Far above a run here: a child still going then has hung.
constexpr auto kRunLimit = 20s;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The build names its programs by Linux paths; Wine reaches them on Z:.
std::string WindowsPath(std::string path) {
  if (!path.empty() && path[0] == '/') {
    for (char& c : path)
      if (c == '/') c = '\\';
    path = "Z:" + path;
  }
  return path;
}

// UTF-8 and UTF-16 made by Win32 itself, apart from the programs' own
// conversions under test.
std::wstring Wide(const std::string& text) {
  std::wstring wide(text.size(), L'\0');
  const int count = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                          static_cast<int>(wide.size()));
  wide.resize(static_cast<std::size_t>(count));
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  std::string text(wide.size() * 4, '\0');
  const int count = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                                          static_cast<int>(text.size()), nullptr, nullptr);
  text.resize(static_cast<std::size_t>(count));
  return text;
}

struct Outcome {
  DWORD exitStatus = STILL_ACTIVE;
  std::string out;  // with the C runtime's CR LF line ends made LF
  std::string err;
};

// Collects what a child writes into a pipe, on a thread of its own, until
// the child's end closes.
class PipeText {
 public:
  PipeText() {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!::CreatePipe(&readEnd_, &writeEnd_, &inherit, 0)) {
      ADD_FAILURE() << "CreatePipe: " << ::GetLastError();
      return;
    }
    ::SetHandleInformation(readEnd_, HANDLE_FLAG_INHERIT, 0);
  }
  ~PipeText() {
    CloseWriteEnd();
    if (reader_.joinable()) reader_.join();
    if (readEnd_ != nullptr) ::CloseHandle(readEnd_);
  }
  HANDLE WriteEnd() const { return writeEnd_; }
  // Once the child has the write end: the test's copy closes, so the
  // reader sees the end when the child's does.
  void Start() {
    CloseWriteEnd();
    if (readEnd_ == nullptr) return;
    reader_ = std::thread([this] {
      char buffer[4096];
      DWORD got = 0;
      while (::ReadFile(readEnd_, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        std::lock_guard guard(mutex_);
        text_.append(buffer, got);
      }
    });
  }
  std::string Text() {
    std::lock_guard guard(mutex_);
    return text_;
  }
  std::string Finish() {
    if (reader_.joinable()) reader_.join();
    std::string text = Text();
    std::string lf;
    for (char c : text) {
      if (c != '\r') lf += c;
    }
    return lf;
  }

 private:
  void CloseWriteEnd() {
    if (writeEnd_ != nullptr) ::CloseHandle(writeEnd_);
    writeEnd_ = nullptr;
  }
  HANDLE readEnd_ = nullptr;
  HANDLE writeEnd_ = nullptr;
  std::mutex mutex_;  // guards text_
  std::string text_;
  std::thread reader_;
};

// Runs `exe` with `args` (UTF-8, handed over as the wide command line a
// user's shell makes), its standard output and error pipes the test reads.
// With a `peer`, the far port sends `frame` every 100 ms once the program
// said it is connected, until the program ends.
Outcome RunProgram(const std::string& exe, const std::string& args, SerialDevice* peer = nullptr,
                   const Bytes& frame = {}) {
  Outcome outcome;
  PipeText out, err;
  if (out.WriteEnd() == nullptr || err.WriteEnd() == nullptr) return outcome;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out.WriteEnd();
  startup.hStdError = err.WriteEnd();
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  const std::string command = "\"" + WindowsPath(exe) + "\" " + args;
  std::wstring wideCommand = Wide(command);
  PROCESS_INFORMATION process{};
  const BOOL started = ::CreateProcessW(nullptr, wideCommand.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &process);
  const DWORD startError = ::GetLastError();
  out.Start();
  err.Start();
  if (!started) {
    ADD_FAILURE() << "CreateProcess " << command << ": " << startError;
    return outcome;
  }

  const auto deadline = Clock::now() + kRunLimit;
  while (::WaitForSingleObject(process.hProcess, 100) == WAIT_TIMEOUT) {
    if (Clock::now() > deadline) {
      ADD_FAILURE() << "still running after " << kRunLimit.count() << " s";
      ::TerminateProcess(process.hProcess, 99);
      ::WaitForSingleObject(process.hProcess, 5000);
      break;
    }
    if (peer != nullptr && out.Text().find("\"connect\"") != std::string::npos) peer->Write(frame.data(), frame.size());
  }
  ::GetExitCodeProcess(process.hProcess, &outcome.exitStatus);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);

  outcome.out = out.Finish();  // once the child's end of the pipe closed with it
  outcome.err = err.Finish();
  return outcome;
}

// Standard output's lines, each a JSON object.
std::vector<Json> Events(const std::string& out) {
  std::vector<Json> events;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    Json event = Json::parse(line, nullptr, false);
    if (event.is_discarded()) {
      ADD_FAILURE() << "not JSON: " << line;
      continue;
    }
    events.push_back(std::move(event));
  }
  return events;
}

const Json* FirstEvent(const std::vector<Json>& events, const std::string& name) {
  for (const Json& e : events)
    if (e.value("event", "") == name) return &e;
  return nullptr;
}

struct ComCase {
  const char* name;
  const char* exe;
  const Bytes& frame;   // what the far device sends
  const char* field;    // the rx event's field with the frame read, in hex
  const char* rxStart;  // how it shows the frame
};

// The COM pair scripts/test-windows links: the program's port, and the
// peer's, on which the test plays the far device (Halten RS: 1200 8N1).
class ComPair : public ::testing::Test {
 protected:
  void SetUp() override {
    programPort = Env("BENCH_COM_PROGRAM");
    const std::string peerPort = Env("BENCH_COM_PEER");
    if (programPort.empty() || peerPort.empty()) GTEST_SKIP() << "no COM pair named: run through scripts/test-windows";
    std::string reason;
    peer = SerialDevice::Open(peerPort, reason);
    ASSERT_TRUE(peer) << peerPort << ": " << reason;
    std::string error;
    ASSERT_TRUE(peer->Apply(LineSettings{}, error)) << error;
  }

  std::string programPort;
  std::unique_ptr<SerialDevice> peer;
};

class HeadlessOnCom : public ComPair, public ::testing::WithParamInterface<ComCase> {};

TEST_P(HeadlessOnCom, SingleReadReportsTheFrame) {
  const ComCase& c = GetParam();
  const Outcome o =
      RunProgram(c.exe, "--headless --port " + programPort + " --protocol halten --read single", peer.get(), c.frame);
  EXPECT_EQ(o.exitStatus, 0u) << o.out << o.err;
  const std::vector<Json> events = Events(o.out);
  const Json* connect = FirstEvent(events, "connect");
  ASSERT_NE(connect, nullptr) << o.out;
  EXPECT_EQ((*connect)["port"], programPort);
  const Json* rx = FirstEvent(events, "rx");
  ASSERT_NE(rx, nullptr) << o.out;
  ASSERT_TRUE(rx->contains(c.field) && (*rx)[c.field].is_string()) << rx->dump();
  EXPECT_EQ((*rx)[c.field].get<std::string>().rfind(c.rxStart, 0), 0u) << rx->dump();
  EXPECT_NE(FirstEvent(events, "end"), nullptr) << o.out;
}

INSTANTIATE_TEST_SUITE_P(Programs, HeadlessOnCom,
                         ::testing::Values(ComCase{"Zentor2ReadsARequest", ZENTOR2_EXE, kHaltenRequest, "rx",
                                                   "01 03 01 00 00 05 08 5A 00 80 01 00 00 00 D5"},
                                           ComCase{"OstrelReadsAResponse", OSTREL_EXE, kHaltenResponse, "raw",
                                                   "36 01 00"}),
                         [](const ::testing::TestParamInfo<ComCase>& param) { return std::string(param.param.name); });

// ---- Paths in Cyrillic letters -------------------------------------------------
//
// A technician's files have Russian names. The programs must reach them
// whatever the ANSI code page (under Wine, as on most Windows outside
// Russia, Windows-1252, which has no Cyrillic letter at all).

// A directory of the test's own under the temporary one, its name in
// Cyrillic letters too; gone with it.
class CyrillicDir {
 public:
  CyrillicDir() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
    path_ = std::wstring(temp, length) + L"проверка-" + std::to_wstring(::GetCurrentProcessId());
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    std::filesystem::create_directories(path_);
  }
  ~CyrillicDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::wstring File(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};

// The file's bytes, by its wide name; none when it cannot be opened.
std::optional<std::string> ReadWide(const std::wstring& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  ::CloseHandle(file);
  return bytes;
}

bool WriteWide(const std::wstring& path, const std::string& bytes) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(file);
  return ok && written == bytes.size();
}

std::string Quote(const std::wstring& path) { return "\"" + Utf8(path) + "\""; }

// --log names a file in Cyrillic letters: the frame log is written into
// that very file, and its frame lines hold the request read.
TEST_F(ComPair, CyrillicLogWrittenUnderItsName) {
  CyrillicDir dir;
  const std::wstring log = dir.File(L"журнал обмена.jsonl");
  const Outcome o = RunProgram(
      ZENTOR2_EXE, "--headless --port " + programPort + " --protocol halten --read single --log " + Quote(log),
      peer.get(), kHaltenRequest);
  EXPECT_EQ(o.exitStatus, 0u) << o.err;
  const std::optional<std::string> text = ReadWide(log);
  ASSERT_TRUE(text) << "no file " << Utf8(log) << "\n" << o.err;
  const std::vector<Json> lines = Events(*text);
  const Json* frame = FirstEvent(lines, "frame");
  ASSERT_NE(frame, nullptr) << *text;
  EXPECT_EQ((*frame)["hex"], "01 03 01 00 00 05 08 5A 00 80 01 00 00 00 D5") << frame->dump();
}

// A --log file that is there already is refused by its own name, and the
// message names it in UTF-8 (no "?" for the letters the code page lacks).
TEST(CyrillicPaths, ExistingLogRefusedByItsName) {
  CyrillicDir dir;
  const std::wstring log = dir.File(L"линия.jsonl");
  ASSERT_TRUE(WriteWide(log, "{}\n"));
  struct Case {
    const char* exe;
    const char* program;
  };
  for (const Case& c : {Case{ZENTOR2_EXE, "zentor2"}, Case{OSTREL_EXE, "ostrel"}, Case{DOZOR_EXE, "dozor"}}) {
    SCOPED_TRACE(c.program);
    // The file is looked at before any port is opened: COM99 need not exist.
    const Outcome o = RunProgram(c.exe, "--headless --port COM99 --log " + Quote(log));
    EXPECT_EQ(o.exitStatus, 2u) << o.err;
    EXPECT_EQ(o.err, std::string(c.program) + ": --log " + Utf8(log) + ": the file exists; it is never replaced\n");
    EXPECT_EQ(ReadWide(log), "{}\n");
  }
}

// --decode reads a capture file whose name has Cyrillic letters and a space
// (a display's Halten RS capture, its mask list after the Windows-1251
// separator), frame for frame, in either program.
TEST(CyrillicPaths, DecodeReadsTheCaptureFileByItsName) {
  const CaptureRow& row = ProfileFor(LinkRole::Display, kHaltenRsKind).capture;
  ASSERT_EQ(row.frameLength, kHaltenResponse.size());
  constexpr std::size_t kFrames = 3;
  Bytes frames;
  for (std::size_t i = 0; i < kFrames; ++i) frames.insert(frames.end(), kHaltenResponse.begin(), kHaltenResponse.end());
  const std::tm when = testing::CaptureTime();
  const std::string bytes = FormatCaptureFile(row, frames, when);
  ASSERT_NE(bytes.find(kMaskListSeparator), std::string::npos);
  std::string name = CaptureFileName(row, when);
  name.insert(name.rfind('.'), " захват");
  CyrillicDir dir;
  const std::wstring file = dir.File(Wide(name));
  ASSERT_TRUE(WriteWide(file, bytes));

  for (const char* exe : {ZENTOR2_EXE, OSTREL_EXE}) {
    SCOPED_TRACE(exe);
    const Outcome o = RunProgram(exe, "--decode " + Quote(file));
    EXPECT_EQ(o.exitStatus, 0u) << o.out << o.err;
    const std::vector<Json> events = Events(o.out);
    std::size_t decoded = 0;
    for (const Json& e : events) {
      if (e.value("event", "") != "frame") continue;
      ++decoded;
      EXPECT_EQ(e["hex"], "36 01 00 00 00 00 00 00 00 00 00 75 31 10 63") << e.dump();
    }
    EXPECT_EQ(decoded, kFrames) << o.out;
    const Json* end = FirstEvent(events, "end");
    ASSERT_NE(end, nullptr) << o.out;
    EXPECT_EQ((*end)["errors"], 0) << o.out;
  }
}

// ---- --help and --version ------------------------------------------------------

// They answer and end with 0 in every program, with a window or without; the
// help speaks of COM ports and Ctrl+C, not of pseudo-terminals and signals.
// In a build without the window, a bare start says there is none.
struct AnswerCase {
  const char* name;
  const char* exe;
  const char* args;
  DWORD exitStatus;
  std::string out;  // in standard output
  std::string err;  // in standard error
};

class Answers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, AnswerAndExitStatus) {
  const AnswerCase& c = GetParam();
  const Outcome o = RunProgram(c.exe, c.args);
  EXPECT_EQ(o.exitStatus, c.exitStatus) << o.out << o.err;
  EXPECT_NE(o.out.find(c.out), std::string::npos) << o.out;
  EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
  for (const char* word : {"SIGINT", "SIGHUP", "SIGQUIT", "pseudo-terminal"}) {
    EXPECT_EQ(o.out.find(word), std::string::npos) << word << " in\n" << o.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Answers,
    ::testing::Values(
        AnswerCase{"Zentor2Help", ZENTOR2_EXE, "--help", 0, "--decode", ""},
        AnswerCase{"Zentor2ShortHelp", ZENTOR2_EXE, "-h", 0, "--list-ports", ""},
        AnswerCase{"Zentor2WindowsHelp", ZENTOR2_EXE, "-?", 0, "Zentor2: controller simulator", ""},
        AnswerCase{"Zentor2Version", ZENTOR2_EXE, "--version", 0, VersionLine("Zentor2") + "\n", ""},
        AnswerCase{"Zentor2ShortVersion", ZENTOR2_EXE, "-v", 0, VersionLine("Zentor2") + "\n", ""},
        AnswerCase{"Zentor2HeadlessHelp", ZENTOR2_EXE, "--headless --help", 0, "Ctrl+C", ""},
        AnswerCase{"Zentor2HeadlessHelpNamesComPorts", ZENTOR2_EXE, "--headless -h", 0, "COM3", ""},
#ifndef BENCH_TOOLS_PROGRAMS_HAVE_WINDOWS
        AnswerCase{"Zentor2WithoutWindow", ZENTOR2_EXE, "", 1, "", "no window"},
        AnswerCase{"OstrelWithoutWindow", OSTREL_EXE, "--port COM3", 1, "", "no window"},
#endif
        AnswerCase{"OstrelHelp", OSTREL_EXE, "--help", 0, "Ostrel: display simulator", ""},
        AnswerCase{"OstrelVersion", OSTREL_EXE, "-v", 0, VersionLine("Ostrel") + "\n", ""},
        AnswerCase{"OstrelHeadlessHelp", OSTREL_EXE, "--headless --help", 0, "Ctrl+C", ""},
        AnswerCase{"DozorHelp", DOZOR_EXE, "--help", 0, "Dozor: listens to the line", ""},
        AnswerCase{"DozorHeadlessHelp", DOZOR_EXE, "--headless --help", 0, "Ctrl+C", ""},
        AnswerCase{"DozorHelpNamesComPorts", DOZOR_EXE, "--headless --help", 0, "COM3", ""},
        AnswerCase{"DozorVersion", DOZOR_EXE, "--version", 0, VersionLine("Dozor") + "\n", ""}),
    [](const ::testing::TestParamInfo<AnswerCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace scooter
