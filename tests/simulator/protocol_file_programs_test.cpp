// Protocols from files, through the programs themselves: --check-protocol
// on good and broken files, a folder given by --protocols whose bad files
// are skipped with their reasons, and a made-up protocol, described only in
// a file, spoken by Zentor2 and Ostrel headless over a virtual cable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/pty_pair.h"
#include "util/scratch_dir.h"
#include "util/socat_cable.h"
#include "util/wide_protocol.h"

namespace scooter {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScratchDir;

constexpr const char* kPrograms[] = {ZENTOR2_EXE, OSTREL_EXE, DOZOR_EXE};

struct Outcome {
  int status = -1;
  std::string out, err;
};

Outcome RunProgram(const char* exe, const std::vector<std::string>& args) {
  int out = -1, err = -1;
  const pid_t pid = Spawn(exe, args, &out, &err);
  if (pid < 0) return {};
  const auto deadline = Clock::now() + 20s;
  std::vector<std::string> texts = ReadUntilClosed({out, err}, deadline);
  return {Reap(pid, deadline), texts[0], texts[1]};
}

void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A made-up bench line at 9600 baud. The request (Ostrel's): two start
// bytes, a little-endian throttle, the cruise bit at 0x80 and a signed tilt
// in half degrees, closed by CRC-16/MODBUS. The response (Zentor2's): one
// start byte, a length byte counting the bytes after it but before the
// checksum (the frame is 4 bytes longer than it tells), the power, a 12-bit
// temperature offset by -40 and the brake bit, closed by a big-endian 16-bit
// sum of every byte after the start.
constexpr const char* kBenchProtocol = R"(id = "bench-9600"
title = "Bench 9600"
baud = 9600

[request]
start = "A5 5A"
length = 9
checksum = "crc16-modbus"
period_ms = 50

[[request.field]]
name = "throttle"
byte = 2
width = 2
order = "le"

[[request.field]]
name = "cruise"
byte = 4
bits = 0x80

[[request.field]]
name = "tilt"
title = "Наклон"
byte = 5
width = 2
signed = true
scale = 0.5
unit = "°"
default = -3

[response]
start = "C3"
length = { byte = 1, add = 4 }
checksum = { kind = "sum16be", from = 1 }
period_ms = 50

[[response.field]]
name = "power"
byte = 2

[[response.field]]
name = "temperature"
byte = 3
width = 2
bits = 0x0FFF
offset = -40
unit = "°C"
default = 25

[[response.field]]
name = "brake"
byte = 5
bits = 0x01
)";

TEST(CheckProtocol, AGoodFileIsDescribedWithExit0) {
  ScratchDir dir;
  const fs::path file = dir.Path() / "bench.toml";
  Write(file, kBenchProtocol);
  for (const char* exe : kPrograms) {
    SCOPED_TRACE(exe);
    const Outcome r = RunProgram(exe, {"--check-protocol", file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("id: bench-9600\ntitle: Bench 9600\nbaud: 9600\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("request: start A5 5A length 9, checksum crc16-modbus\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  tilt: byte 5 width 2 be signed scale 0.5 unit °\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("response: start C3 length byte 1 + 4, checksum sum16be from byte 1\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  temperature: byte 3 width 2 be bits 0xFFF offset -40 unit °C\n"), std::string::npos)
        << r.out;
  }
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  return at == std::string::npos ? "(no " + from + ")" : text.replace(at, from.size(), to);
}

struct Broken {
  const char* name;
  std::string text;
  const char* where;  // what the first reason begins with, after the file's path
};

std::vector<Broken> BrokenFiles() {
  const std::string good = kBenchProtocol;
  return {
      {"field_past_the_frame", Replaced(good, "byte = 5\n", "byte = 9\n"),
       ":25: request.field[2].byte: past the frame"},
      {"field_over_the_checksum", Replaced(good, "byte = 5\n", "byte = 6\n"),
       ":25: request.field[2].byte: over the checksum"},
      {"unknown_checksum", Replaced(good, "\"crc16-modbus\"", "\"crc32\""),
       ":8: request.checksum: unknown checksum \"crc32\""},
      {"bad_hex_start", Replaced(good, "\"A5 5A\"", "\"A5 X5\""), ":6: request.start: \"X5\" is not a byte in hex"},
      {"length_byte_past_the_frame", Replaced(good, "byte = 1, add = 4", "byte = 40, add = -220"),
       ":34: response.length.byte: byte 40 is past the frame"},
      {"bad_id", Replaced(good, "\"bench-9600\"", "\"Bench_9600\""), ":1: id: \"Bench_9600\" is not an id"},
      {"built_in_id", Replaced(good, "\"bench-9600\"", "\"halten\""), ":1: id: \"halten\" is a built-in protocol's"},
      {"oversized", good + "#" + std::string(65 * 1024, 'x') + "\n", ": larger than 64 KiB"},
  };
}

TEST(CheckProtocol, EachMistakeNamesFileLineAndKeyWithExit2) {
  ScratchDir dir;
  for (const Broken& b : BrokenFiles()) {
    const fs::path file = dir.Path() / (std::string(b.name) + ".toml");
    Write(file, b.text);
    for (const char* exe : kPrograms) {
      SCOPED_TRACE(std::string(b.name) + " " + exe);
      const Outcome r = RunProgram(exe, {"--check-protocol", file.string()});
      EXPECT_EQ(r.status, 2) << r.out << r.err;
      EXPECT_EQ(r.err.rfind(file.string() + b.where, 0), 0u) << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
  const Outcome missing = RunProgram(ZENTOR2_EXE, {"--check-protocol"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("--check-protocol needs a value (FILE)"), std::string::npos) << missing.err;
}

// A folder's bad files are skipped with their reasons, the good one loads,
// and the program goes on: its help lists the protocol it took.
TEST(ProtocolsFolder, BadFilesAreSkippedWithTheirReasons) {
  ScratchDir dir;
  Write(dir.Path() / "bench.toml", kBenchProtocol);
  Write(dir.Path() / "again.toml", kBenchProtocol);  // after bench.toml: "again" < "bench"
  Write(dir.Path() / "halten.toml", Replaced(kBenchProtocol, "\"bench-9600\"", "\"halten\""));
  Write(dir.Path() / "notes.txt", "not a protocol file: only *.toml are read");
  const Outcome r = RunProgram(ZENTOR2_EXE, {"--headless", "--help", "--protocols", dir.Path().string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("bench-9600"), std::string::npos) << "the --protocol names list it: " << r.out;
  EXPECT_NE(r.err.find((dir.Path() / "bench.toml").string() + ":1: id: \"bench-9600\" is taken by " +
                       (dir.Path() / "again.toml").string()),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find((dir.Path() / "halten.toml").string() + ":1: id: \"halten\" is a built-in protocol's"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("notes.txt"), std::string::npos) << r.err;
}

// The user's folder is $XDG_DATA_HOME's; a copy of a built-in protocol's own
// file there (as the package installs them) is that protocol, passed over
// without a word.
TEST(ProtocolsFolder, TheUsersFolderIsReadAndBuiltInCopiesPassedOver) {
  ScratchDir home;
  const fs::path folder = home.Path() / "scooter-bench-tools" / "protocols";
  fs::create_directories(folder);
  Write(folder / "bench.toml", kBenchProtocol);
  std::ifstream halten(fs::path(BENCH_TOOLS_SOURCE_DIR) / "data" / "protocols" / "halten-rs.toml", std::ios::binary);
  std::stringstream haltenText;
  haltenText << halten.rdbuf();
  ASSERT_FALSE(haltenText.str().empty());
  Write(folder / "halten-rs.toml", haltenText.str());

  const char* before = std::getenv("XDG_DATA_HOME");
  const std::string saved = before != nullptr ? before : "";
  ::setenv("XDG_DATA_HOME", home.Path().c_str(), 1);
  const Outcome r = RunProgram(OSTREL_EXE, {"--headless", "--help"});
  if (before != nullptr) {
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("bench-9600"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "") << "the built-in file's copy is no mistake";
}

std::vector<nlohmann::json> Lines(const std::string& out) {
  std::vector<nlohmann::json> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(nlohmann::json::parse(out.substr(at, end - at)));
  return lines;
}

// Worked by hand. Request: A5 5A; throttle 291 = 0x0123, low byte first:
// 23 01; cruise: 80; tilt -3 in halves is -6 = FFFA: FF FA; CRC-16/MODBUS of
// those seven bytes is 0x90E6, low byte first: E6 90. Response, its
// shortest frame (8 bytes: the length byte tells 8 - 4 = 04): C3 04; power
// 37: 25; temperature 25 + 40 = 65 = 0x041: 00 41; brake: 01; the sum of
// 04 25 00 41 01 is 0x006B, high byte first: 00 6B. In Python:
//   crc = 0xFFFF
//   for b in bytes.fromhex("A55A230180FFFA"):
//       crc ^= b
//       for _ in range(8): crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
//   hex(crc)                                  # 0x90e6
//   hex(sum(bytes.fromhex("042500 4101")))    # 0x6b
constexpr const char* kRequestHex = "A5 5A 23 01 80 FF FA E6 90";
constexpr const char* kResponseHex = "C3 04 25 00 41 01 00 6B";

TEST(ProtocolFromAFile, ZentorAndOstrelSpeakItOverACable) {
  SocatCable cable;
  if (!cable.Error().empty()) GTEST_SKIP() << "no virtual cable: " << cable.Error();
  ScratchDir dir;
  Write(dir.Path() / "bench.toml", kBenchProtocol);
  const std::vector<std::string> common{"--protocols", dir.Path().string(), "--protocol", "bench-9600", "--simulate",
                                        "--read",      "continuous",        "--seconds",  "2",          "--frames"};
  std::vector<std::string> ostrel{"--headless", "--port", cable.A(), "--throttle", "291", "--cruise"};
  std::vector<std::string> zentor2{"--headless", "--port", cable.B(), "--p", "37", "--brake"};
  ostrel.insert(ostrel.end(), common.begin(), common.end());
  zentor2.insert(zentor2.end(), common.begin(), common.end());

  int outputs[2] = {-1, -1};
  const pid_t pids[2] = {Spawn(OSTREL_EXE, ostrel, &outputs[0]), Spawn(ZENTOR2_EXE, zentor2, &outputs[1])};
  const auto deadline = Clock::now() + 15s;
  const std::vector<std::string> out = ReadUntilClosed({outputs[0], outputs[1]}, deadline);
  ASSERT_GT(pids[0], 0);
  ASSERT_GT(pids[1], 0);
  EXPECT_EQ(Reap(pids[0], deadline), 0) << out[0].substr(0, 2000);
  EXPECT_EQ(Reap(pids[1], deadline), 0) << out[1].substr(0, 2000);

  const nlohmann::json requestFields = {{"throttle", 291}, {"cruise", 1}, {"tilt", -3}};
  const nlohmann::json responseFields = {{"power", 37}, {"temperature", 25}, {"brake", 1}};
  // Each program: what it sent is the frame worked by hand, and what it
  // received is the other's, decoded.
  const struct {
    const std::string& out;
    const char* sent;
    const nlohmann::json& sentFields;
    const char* received;
    const nlohmann::json& receivedFields;
  } sides[] = {{out[0], kRequestHex, requestFields, kResponseHex, responseFields},
               {out[1], kResponseHex, responseFields, kRequestHex, requestFields}};
  for (const auto& side : sides) {
    std::map<std::string, int> frames;
    for (const nlohmann::json& e : Lines(side.out)) {
      if (e["event"] != "frame") continue;
      const bool tx = e["dir"] == "tx";
      ++frames[e["dir"].get<std::string>()];
      EXPECT_EQ(e["protocol"], "bench-9600");
      EXPECT_EQ(e["hex"], tx ? side.sent : side.received) << e.dump();
      EXPECT_EQ(e["checksum_ok"], true) << e.dump();
      EXPECT_EQ(e["fields"], tx ? side.sentFields : side.receivedFields) << e.dump();
    }
    EXPECT_GT(frames["tx"], 0) << side.out.substr(0, 2000);
    EXPECT_GT(frames["rx"], 0) << side.out.substr(0, 2000);
  }
}

// --set writes any value of a field's range, as the nearest raw value.
// Worked by hand: A5; 4000000000 = 0xEE6B2800: EE 6B 28 00; 12.5 V in tenths
// is 125 = 0x007D, low byte first: 7D 00; byte 7: 00; the XOR of those eight
// bytes is 75.
TEST(ProtocolFromAFile, SetTakesFourByteAndFractionalValues) {
  testing::PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  ScratchDir dir;
  Write(dir.Path() / "wide.toml", testing::kWideProtocol);
  int output = -1;
  const pid_t pid = Spawn(OSTREL_EXE,
                          {"--headless", "--port", pty.SlavePath(), "--protocols", dir.Path().string(), "--protocol",
                           "wide-9600", "--simulate", "--read", "continuous", "--seconds", "1", "--frames", "--set",
                           "odometer=4000000000", "--set", "voltage=12.5"},
                          &output);
  ASSERT_GT(pid, 0);
  const std::vector<std::uint8_t> expected = {0xA5, 0xEE, 0x6B, 0x28, 0x00, 0x7D, 0x00, 0x00, 0x75};
  const std::vector<std::uint8_t> wire = pty.Receive(2 * expected.size(), 5s);
  const auto deadline = Clock::now() + 15s;
  const std::vector<std::string> out = ReadUntilClosed({output}, deadline);
  EXPECT_EQ(Reap(pid, deadline), 6) << "no controller answers: a read that received no frame";
  ASSERT_EQ(wire.size(), 2 * expected.size());
  EXPECT_EQ(std::vector<std::uint8_t>(wire.begin(), wire.begin() + 9), expected);
  EXPECT_EQ(std::vector<std::uint8_t>(wire.begin() + 9, wire.end()), expected) << "every frame carries them";
  int frames = 0;
  for (const nlohmann::json& e : Lines(out[0])) {
    if (e["event"] != "frame" || e["dir"] != "tx") continue;
    ++frames;
    EXPECT_EQ(e["fields"], nlohmann::json({{"odometer", 4000000000u}, {"voltage", 12.5}})) << e.dump();
  }
  EXPECT_GT(frames, 0) << out[0].substr(0, 2000);
}

// --set refuses a value off the field's range or its steps, naming both.
TEST(ProtocolFromAFile, SetRefusesValuesOffTheRangeOrItsSteps) {
  ScratchDir dir;
  Write(dir.Path() / "wide.toml", testing::kWideProtocol);
  const struct {
    const char* set;
    const char* reason;
  } cases[] = {
      {"odometer=4294967296", "--set odometer=4294967296: odometer is 0..4294967295"},
      {"odometer=-1", "odometer is 0..4294967295"},
      {"odometer=1.5", "'1.5' is not a whole number; odometer is 0..4294967295"},
      {"voltage=12.55", "--set voltage=12.55: voltage is 0..6553.5 in steps of 0.1"},
      {"voltage=6553.6", "voltage is 0..6553.5 in steps of 0.1"},
      {"voltage=12,5", "'12,5' is not a number; voltage is 0..6553.5 in steps of 0.1"},
      {"voltage=nan", "is not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    const Outcome r = RunProgram(OSTREL_EXE, {"--headless", "--port", "/dev/null/none", "--protocols",
                                              dir.Path().string(), "--protocol", "wide-9600", "--set", c.set});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
}

// Dozor, given the folder, recognises the protocol on a tap that hears
// Ostrel's requests, at its rate, and decodes them as Zentor2 does.
TEST(ProtocolFromAFile, DozorRecognisesItOnATap) {
  SocatCable cable;
  if (!cable.Error().empty()) GTEST_SKIP() << "no virtual cable: " << cable.Error();
  ScratchDir dir;
  Write(dir.Path() / "bench.toml", kBenchProtocol);
  const std::vector<std::string> ostrel{"--headless", "--port",     cable.A(),    "--protocols", dir.Path().string(),
                                        "--protocol", "bench-9600", "--simulate", "--read",      "continuous",
                                        "--seconds",  "4",          "--throttle", "291",         "--cruise"};
  const std::vector<std::string> dozor{"--headless",        "--port",    cable.B(), "--protocols",
                                       dir.Path().string(), "--seconds", "3"};
  int outputs[2] = {-1, -1};
  const pid_t pids[2] = {Spawn(OSTREL_EXE, ostrel, nullptr), Spawn(DOZOR_EXE, dozor, &outputs[1])};
  ASSERT_GT(pids[0], 0);
  ASSERT_GT(pids[1], 0);
  const auto deadline = Clock::now() + 15s;
  const std::vector<std::string> out = ReadUntilClosed({outputs[1]}, deadline);
  EXPECT_EQ(Reap(pids[1], deadline), 0) << out[0].substr(0, 2000);
  EXPECT_EQ(Reap(pids[0], deadline), 6) << "Ostrel hears no controller: a read that received no frame";

  bool detected = false;
  int frames = 0;
  for (const nlohmann::json& e : Lines(out[0])) {
    if (e["event"] == "detected") {
      detected = true;
      EXPECT_EQ(e["protocol"], "bench-9600") << e.dump();
      EXPECT_EQ(e["dir"], "request") << e.dump();
      EXPECT_EQ(e["baud"], 9600) << e.dump();
    } else if (e["event"] == "frame") {
      ++frames;
      EXPECT_EQ(e["hex"], kRequestHex) << e.dump();
      EXPECT_EQ(e["fields"], nlohmann::json({{"throttle", 291}, {"cruise", 1}, {"tilt", -3}})) << e.dump();
    }
  }
  EXPECT_TRUE(detected) << out[0].substr(0, 2000);
  EXPECT_GT(frames, 0) << out[0].substr(0, 2000);
}

// Dozor on both wires of the line: the requests on one tap, the responses
// that tell their length on the other, each wire recognised at the
// protocol's rate in its direction, and the responses paired with the
// requests they answer.
TEST(ProtocolFromAFile, DozorHearsBothWiresAndPairsTheFrames) {
  SocatCable requests, responses;
  if (!requests.Error().empty()) GTEST_SKIP() << "no virtual cable: " << requests.Error();
  if (!responses.Error().empty()) GTEST_SKIP() << "no virtual cable: " << responses.Error();
  ScratchDir dir;
  Write(dir.Path() / "bench.toml", kBenchProtocol);
  const std::vector<std::string> common{"--headless", "--protocols", dir.Path().string(), "--protocol", "bench-9600",
                                        "--simulate", "--read",      "continuous",        "--seconds",  "7"};
  std::vector<std::string> ostrel{"--port", requests.A(), "--throttle", "291", "--cruise"};
  std::vector<std::string> zentor2{"--port", responses.A(), "--p", "37", "--brake"};
  ostrel.insert(ostrel.begin(), common.begin(), common.end());
  zentor2.insert(zentor2.begin(), common.begin(), common.end());
  const std::vector<std::string> dozor{"--headless", "--port",    requests.B(), "--port", responses.B(),
                                       "--protocols", dir.Path().string(), "--seconds", "5"};
  int output = -1;
  const pid_t pids[3] = {Spawn(OSTREL_EXE, ostrel, nullptr), Spawn(ZENTOR2_EXE, zentor2, nullptr),
                         Spawn(DOZOR_EXE, dozor, &output)};
  for (const pid_t pid : pids) ASSERT_GT(pid, 0);
  const auto deadline = Clock::now() + 20s;
  const std::vector<std::string> out = ReadUntilClosed({output}, deadline);
  EXPECT_EQ(Reap(pids[2], deadline), 0) << out[0].substr(0, 2000);
  // Neither simulator hears the other here: each read ends with no frame.
  EXPECT_EQ(Reap(pids[0], deadline), 6);
  EXPECT_EQ(Reap(pids[1], deadline), 6);

  std::map<std::string, int> detected, frames;
  int paired = 0;
  for (const nlohmann::json& e : Lines(out[0])) {
    if (e["event"] == "detected") {
      EXPECT_EQ(e["protocol"], "bench-9600") << e.dump();
      EXPECT_EQ(e["baud"], 9600) << e.dump();
      ++detected[e["dir"].get<std::string>()];
    } else if (e["event"] == "frame") {
      const bool request = e["dir"] == "request";
      ++frames[e["dir"].get<std::string>()];
      EXPECT_EQ(e["hex"], request ? kRequestHex : kResponseHex) << e.dump();
      if (!request && !e["reply_to"].is_null()) ++paired;
    }
  }
  EXPECT_EQ(detected["request"], 1) << out[0].substr(0, 2000);
  EXPECT_EQ(detected["response"], 1) << out[0].substr(0, 2000);
  EXPECT_GT(frames["request"], 0);
  EXPECT_GT(frames["response"], 0);
  EXPECT_GT(paired, 0) << out[0].substr(0, 2000);
}

// Each program's capture of the protocol (four frames, as its file says)
// reads back with --decode, each frame decoded, given the same folder:
// Zentor2's of the fixed requests, Ostrel's of the responses, each as long
// as its length byte tells.
TEST(ProtocolFromAFile, ACaptureReadsBackWithDecode) {
  SocatCable cable;
  if (!cable.Error().empty()) GTEST_SKIP() << "no virtual cable: " << cable.Error();
  const struct {
    const char* capturer;
    const char* section;
    const char* peer;
    std::vector<std::string> peerControls;
    const char* hex;
    nlohmann::json fields;
  } captures[] = {
      {ZENTOR2_EXE, "controller", OSTREL_EXE, {"--throttle", "291", "--cruise"}, kRequestHex,
       {{"throttle", 291}, {"cruise", 1}, {"tilt", -3}}},
      {OSTREL_EXE, "display", ZENTOR2_EXE, {"--p", "37", "--brake"}, kResponseHex,
       {{"power", 37}, {"temperature", 25}, {"brake", 1}}},
  };
  for (const auto& c : captures) {
    SCOPED_TRACE(c.capturer);
    ScratchDir dir;
    const fs::path protocols = dir.Path() / "protocols";
    fs::create_directories(protocols);
    Write(protocols / "bench.toml",
          std::string(kBenchProtocol) + "\n[" + c.section + "]\ncapture_frames = 4\n");
    std::vector<std::string> peer{"--headless", "--port",     cable.A(),    "--protocols", protocols.string(),
                                  "--protocol", "bench-9600", "--simulate", "--read",      "continuous",
                                  "--seconds",  "5"};
    peer.insert(peer.end(), c.peerControls.begin(), c.peerControls.end());
    const std::vector<std::string> capturer{"--headless", "--port",     cable.B(), "--protocols", protocols.string(),
                                            "--protocol", "bench-9600", "--read",  "capture"};
    int output = -1;
    const pid_t peerPid = Spawn(c.peer, peer, nullptr);
    const pid_t capture = Spawn(c.capturer, capturer, &output, nullptr, dir.Path().string());
    ASSERT_GT(peerPid, 0);
    ASSERT_GT(capture, 0);
    const auto deadline = Clock::now() + 15s;
    const std::vector<std::string> out = ReadUntilClosed({output}, deadline);
    EXPECT_EQ(Reap(capture, deadline), 0) << out[0].substr(0, 2000);
    ::kill(peerPid, SIGTERM);
    Reap(peerPid, deadline);

    std::string file;
    for (const nlohmann::json& e : Lines(out[0])) {
      if (e["event"] == "end" && e["file"].is_string()) file = e["file"].get<std::string>();
    }
    ASSERT_FALSE(file.empty()) << out[0].substr(0, 2000);
    const Outcome decoded = RunProgram(c.capturer, {"--protocols", protocols.string(), "--decode",
                                                    (dir.Path() / fs::path(file).filename()).string()});
    EXPECT_EQ(decoded.status, 0) << decoded.out << decoded.err;
    int frames = 0;
    for (const nlohmann::json& e : Lines(decoded.out)) {
      if (e["event"] != "frame") continue;
      ++frames;
      EXPECT_EQ(e["protocol"], "bench-9600") << e.dump();
      EXPECT_EQ(e["hex"], c.hex) << e.dump();
      EXPECT_EQ(e["checksum_ok"], true) << e.dump();
      EXPECT_EQ(e["fields"], c.fields) << e.dump();
    }
    EXPECT_EQ(frames, 4) << decoded.out;
  }
}

}  // namespace
}  // namespace scooter
