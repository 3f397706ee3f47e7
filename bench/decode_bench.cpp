// `dozor --decode` of a frame log against a Python loop that does the same
// checks line for line (bench/decode_loop.py: json.loads per line, the same
// key rules, hex, direction, checksum, unmasking, fields and output). Writes
// a frame log of LINES lines (1,000,000 by default): Halten RS and QS-S4,
// requests and responses, half of them as Dozor writes them (index, tap,
// reply_to, gap_ms), half as the programs do (rx/tx), a bad checksum among
// every hundred. Then runs both on it in interleaved rounds, each one's
// output into a file, and compares the two outputs byte for byte. Printed:
// each round's wall and CPU seconds, then the medians, spreads and the ratio.
//
//   build/bench/decode_bench [rounds [lines]]   (5 rounds by default)
// DOZOR=PATH runs another build of dozor; PYTHON=PATH another Python;
// KEEP=1 leaves the files (the frame log, the tables, both outputs) in the
// directory it names.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/frame_log.h"
#include "protocol/frames.h"
#include "protocol/hex_text.h"
#include "protocol/protocol_description.h"
#include "simulator/frame_events.h"

namespace fs = std::filesystem;
using namespace scooter;

namespace {

struct Wire {
  const ProtocolDescription* protocol;
  Direction direction;
  Frame tx{};
};

// The four wires, from each protocol's default frame text.
std::vector<Wire> Wires() {
  std::vector<Wire> wires;
  for (const char* name : {"halten", "qs-s4"}) {
    const ProtocolDescription* d = FindProtocol(name);
    if (d == nullptr) std::abort();
    Wire request{d, Direction::Request};
    ParseTemplate(ComposeRequestText(*d, RequestControls{}).value_or(""), kMaxFrameLength, request.tx);
    Wire response{d, Direction::Response};
    ParseTemplate(ComposeResponseText(*d, ResponseControls{}).value_or(""), kMaxFrameLength, response.tx);
    wires.push_back(request);
    wires.push_back(response);
  }
  return wires;
}

// The first field of the wire's direction carries the line's number.
void Number(Wire& wire, std::uint64_t n) {
  for (const FieldRow& row : wire.protocol->fields) {
    if (row.direction == wire.direction && row.counterMask == nullptr) {
      const int most = row.width == 2 ? 0xFFFF : (row.bits >> std::countr_zero(unsigned(row.bits)));
      SetField(wire.tx, *wire.protocol, wire.direction, row.field, static_cast<int>(n % (most + 1)));
      return;
    }
  }
}

void WriteFrameLog(const fs::path& path, std::uint64_t lines) {
  std::vector<Wire> wires = Wires();
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) std::abort();
  constexpr std::int64_t kStartMs = 1'781'571'000'000;  // a December afternoon
  std::string text;
  for (std::uint64_t i = 0; i < lines; ++i) {
    Wire& wire = wires[i % wires.size()];
    const bool request = wire.direction == Direction::Request;
    Number(wire, i);
    Frame bytes{};
    const std::size_t length = PrepareNextFrame(request ? LinkRole::Display : LinkRole::Controller,
                                                wire.protocol->kind, wire.tx, bytes, 0x05);
    if (i % 100 == 99) bytes[length - 1] ^= 0x5A;
    const bool heard = (i / wires.size()) % 2 == 0;
    // Heard by a tap: the receiver's role makes the direction. The
    // programs' lines: Zentor2's and Ostrel's, received and sent in turn.
    LinkRole role = request ? LinkRole::Controller : LinkRole::Display;
    FrameDirection direction = FrameDirection::Rx;
    if (!heard && (i / 8) % 2 == 1) {
      role = request ? LinkRole::Display : LinkRole::Controller;
      direction = FrameDirection::Tx;
    }
    FrameLogEntry entry = MakeFrameLogEntry(kStartMs + static_cast<std::int64_t>(i) * 7, direction, role,
                                            wire.protocol->kind, bytes.data(), length);
    if (heard) {
      entry.index = i;
      entry.tap = request ? 1 : 2;
      entry.replyTo = i % 50 == 1 ? -1 : static_cast<std::int64_t>(i - 1);
      entry.gapMs = 21;
    }
    text.clear();
    AppendFrameLine(text, entry, FrameLinePlace::AsCame(kStartMs, heard));
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) std::abort();
  }
  if (std::fclose(out) != 0) std::abort();
}

// What the Python loop needs of the protocols: the registry's own tables.
void WriteProtocols(const fs::path& path) {
  nlohmann::ordered_json protocols = nlohmann::ordered_json::array();
  for (const ProtocolDescription* d : Protocols()) {
    nlohmann::ordered_json p;
    p["name"] = d->commandLineName;
    p["log_name"] = d->logName;
    for (const Direction direction : {Direction::Request, Direction::Response}) {
      const FrameShape& shape = d->Shape(direction);
      nlohmann::ordered_json s;
      s["start"] = std::vector<int>(shape.start.begin(), shape.start.begin() + shape.startCount);
      s["length"] = shape.length;
      s["xor"] = shape.checksum == Checksum::Xor;
      s["counter"] = shape.counter ? nlohmann::ordered_json(*shape.counter) : nlohmann::ordered_json(nullptr);
      // The unmasking as data: the bytes it takes the mask byte's value off,
      // found by unmasking a frame whose mask byte is 1.
      if (shape.maskByte) {
        Frame probe{};
        probe[*shape.maskByte] = 1;
        UnmaskFrame(shape, probe);
        std::vector<std::size_t> masked;
        for (std::size_t i = 0; i < probe.size(); ++i) {
          if (probe[i] == 0xFF) masked.push_back(i);
        }
        s["unmask"] = {{"mask_byte", *shape.maskByte}, {"bytes", masked}};
      }
      nlohmann::ordered_json fields = nlohmann::ordered_json::array();
      for (const FieldRow& row : d->fields) {
        if (row.direction != direction) continue;
        nlohmann::ordered_json f;
        f["name"] = FieldName(row.field);
        f["byte"] = row.byte;
        f["width"] = row.width;
        f["bits"] = row.bits;
        f["signed"] = row.sign == Sign::Signed;
        f["scale"] = row.scale;
        if (row.counterMask != nullptr) f["counter_mask"] = *row.counterMask;
        fields.push_back(f);
      }
      s["fields"] = fields;
      p[direction == Direction::Request ? "request" : "response"] = s;
    }
    protocols.push_back(p);
  }
  std::ofstream(path) << protocols.dump(1) << "\n";
}

struct Run {
  double wall = 0;
  double cpu = 0;
  int status = -1;
};

Run Time(const std::vector<std::string>& argv, const fs::path& output) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(127);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) std::abort();
  Run run;
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first line where the two differ, or 0.
std::size_t FirstDifference(const std::string& a, const std::string& b) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    if (i >= a.size() || i >= b.size() || a[i] != b[i]) return line;
    line += a[i] == '\n';
  }
  return 0;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void Summary(const char* name, const std::vector<Run>& runs, double& wall) {
  std::vector<double> walls, cpus;
  for (const Run& r : runs) {
    walls.push_back(r.wall);
    cpus.push_back(r.cpu);
  }
  wall = Median(walls);
  std::printf("%-8s wall median %.3f s (%.3f..%.3f), CPU median %.3f s\n", name, wall,
              *std::min_element(walls.begin(), walls.end()), *std::max_element(walls.begin(), walls.end()),
              Median(cpus));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::uint64_t lines = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1'000'000;
  const char* dozorEnv = std::getenv("DOZOR");
  const char* pythonEnv = std::getenv("PYTHON");
  const std::string dozor = dozorEnv != nullptr ? dozorEnv : DOZOR_EXE;
  const std::string python = pythonEnv != nullptr ? pythonEnv : "python3";
  const fs::path script = fs::path(argv[0]).parent_path() / "decode_loop.py";

  std::string dirName = (fs::temp_directory_path() / "decode-bench-XXXXXX").string();
  if (mkdtemp(dirName.data()) == nullptr) return 1;
  const fs::path dir = dirName;
  const fs::path log = dir / "frames.jsonl", protocols = dir / "protocols.json";
  WriteFrameLog(log, lines);
  WriteProtocols(protocols);
  std::printf("%llu frame lines, %.1f MB; %d rounds\n", static_cast<unsigned long long>(lines),
              static_cast<double>(fs::file_size(log)) / 1e6, rounds);

  std::vector<Run> ours, loop;
  int failed = 0;
  for (int round = 0; round < rounds; ++round) {
    // Interleaved, and which goes first alternates.
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == (round % 2 == 0)) {
        ours.push_back(Time({dozor, "--decode", log.string()}, dir / "dozor.out"));
      } else {
        loop.push_back(Time({python, script.string(), protocols.string(), log.string()}, dir / "python.out"));
      }
    }
    std::printf("round %d: dozor %.3f s (CPU %.3f), python %.3f s (CPU %.3f)\n", round + 1, ours.back().wall,
                ours.back().cpu, loop.back().wall, loop.back().cpu);
    const std::string a = Contents(dir / "dozor.out"), b = Contents(dir / "python.out");
    if (const std::size_t line = FirstDifference(a, b); line != 0 || ours.back().status != loop.back().status) {
      std::printf("  outputs differ (line %zu; exit %d and %d)\n", line, ours.back().status, loop.back().status);
      ++failed;
    } else if (round == 0) {
      std::printf("  outputs equal: %zu bytes, exit %d\n", a.size(), ours.back().status);
    }
  }
  double oursWall = 0, loopWall = 0;
  Summary("dozor", ours, oursWall);
  Summary("python", loop, loopWall);
  std::printf("dozor --decode is %.2f x the Python loop (wall medians)\n", loopWall / oursWall);
  if (std::getenv("KEEP") != nullptr) {
    std::printf("files kept in %s\n", dir.c_str());
  } else {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  return failed == 0 ? 0 : 1;
}
