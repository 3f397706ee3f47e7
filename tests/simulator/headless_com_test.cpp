// Both programs' headless modes, as Windows processes, on a COM port whose
// far end the test plays. scripts/test-windows links BENCH_COM_PROGRAM (the
// program's port) and BENCH_COM_PEER (the test's) to the two ends of a
// null-modem pair of pseudo-terminals.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "serial/serial_device.h"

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

struct Outcome {
  DWORD exitStatus = STILL_ACTIVE;
  std::vector<Json> events;
  std::string out;
};

// Runs `exe` with `args`, its standard output a pipe the test reads line by
// line; the far port sends `frame` every 100 ms once the program said it is
// connected, until the program ends.
Outcome RunOnCom(const std::string& exe, const std::string& args, SerialDevice& peer, const Bytes& frame) {
  Outcome outcome;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    ADD_FAILURE() << "CreatePipe: " << ::GetLastError();
    return outcome;
  }
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  std::string command = "\"" + WindowsPath(exe) + "\" " + args;
  PROCESS_INFORMATION process{};
  const BOOL started =
      ::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  ::CloseHandle(writeEnd);
  if (!started) {
    ADD_FAILURE() << "CreateProcess " << command << ": " << ::GetLastError();
    ::CloseHandle(readEnd);
    return outcome;
  }

  std::mutex mutex;  // guards text
  std::string text;
  std::atomic<bool> connected{false};
  std::thread reader([&] {
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      std::lock_guard guard(mutex);
      text.append(buffer, got);
      if (text.find("\"connect\"") != std::string::npos) connected.store(true);
    }
  });

  const auto deadline = Clock::now() + kRunLimit;
  while (::WaitForSingleObject(process.hProcess, 100) == WAIT_TIMEOUT) {
    if (Clock::now() > deadline) {
      ADD_FAILURE() << "still running after " << kRunLimit.count() << " s";
      ::TerminateProcess(process.hProcess, 99);
      ::WaitForSingleObject(process.hProcess, 5000);
      break;
    }
    if (connected.load()) peer.Write(frame.data(), frame.size());
  }
  ::GetExitCodeProcess(process.hProcess, &outcome.exitStatus);
  reader.join();  // ends once the child's end of the pipe closed with it
  ::CloseHandle(readEnd);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);

  outcome.out = text;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    Json event = Json::parse(line, nullptr, false);
    if (event.is_discarded()) {
      ADD_FAILURE() << "not JSON: " << line;
      continue;
    }
    outcome.events.push_back(std::move(event));
  }
  return outcome;
}

const Json* FirstEvent(const Outcome& o, const std::string& name) {
  for (const Json& e : o.events)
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

class HeadlessOnCom : public ::testing::TestWithParam<ComCase> {};

TEST_P(HeadlessOnCom, SingleReadReportsTheFrame) {
  const ComCase& c = GetParam();
  const std::string programPort = Env("BENCH_COM_PROGRAM");
  const std::string peerPort = Env("BENCH_COM_PEER");
  if (programPort.empty() || peerPort.empty()) GTEST_SKIP() << "no COM pair named: run through scripts/test-windows";
  std::string reason;
  auto peer = SerialDevice::Open(peerPort, reason);
  ASSERT_TRUE(peer) << peerPort << ": " << reason;
  std::string error;
  ASSERT_TRUE(peer->Apply(LineSettings{}, error)) << error;  // Halten RS: 1200 8N1

  const Outcome o =
      RunOnCom(c.exe, "--headless --port " + programPort + " --protocol halten --read single", *peer, c.frame);
  EXPECT_EQ(o.exitStatus, 0u) << o.out;
  const Json* connect = FirstEvent(o, "connect");
  ASSERT_NE(connect, nullptr) << o.out;
  EXPECT_EQ((*connect)["port"], programPort);
  const Json* rx = FirstEvent(o, "rx");
  ASSERT_NE(rx, nullptr) << o.out;
  ASSERT_TRUE(rx->contains(c.field) && (*rx)[c.field].is_string()) << rx->dump();
  EXPECT_EQ((*rx)[c.field].get<std::string>().rfind(c.rxStart, 0), 0u) << rx->dump();
  EXPECT_NE(FirstEvent(o, "end"), nullptr) << o.out;
}

INSTANTIATE_TEST_SUITE_P(Programs, HeadlessOnCom,
                         ::testing::Values(ComCase{"Zentor2ReadsARequest", ZENTOR2_EXE, kHaltenRequest, "rx",
                                                   "01 03 01 00 00 05 08 5A 00 80 01 00 00 00 D5"},
                                           ComCase{"OstrelReadsAResponse", OSTREL_EXE, kHaltenResponse, "raw",
                                                   "36 01 00"}),
                         [](const ::testing::TestParamInfo<ComCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace scooter
