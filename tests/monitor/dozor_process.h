// Dozor run as a process, for the tests: the frames the programs' own
// sender step puts on each wire, each carrying a number the test reads back,
// and one run of dozor with the test playing the wires meanwhile.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/frame.h"
#include "wire_frames.h"

namespace scooter::testing {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
// The number a frame line carries (see Wire::Next); -1 for none.
long IdOf(const Json& frame);

// WireBytes straight from the engine (its sequence is fixed by the standard).
WireBytes Noise(std::uint32_t seed, std::size_t n);

struct Outcome {
  std::vector<Json> events;
  std::string out;                 // standard output as written
  std::vector<std::string> lines;  // its JSON lines
  std::string err;
  int exitStatus = -1;  // -1: killed or hung
  Clock::duration took{};
};

// What the test does while dozor runs: every tick (some 20 ms), and on
// every line it writes (with the child's pid, to signal it); `watch` is
// called every tick too, with the child's pid, to look at it or signal it.
struct Play {
  std::function<void()> tick;
  std::function<void(const Json& event, pid_t child)> onLine;
  std::function<void(pid_t child)> watch = {};
};

// Runs dozor with `args` until it ends; after `limit` it is killed as hung
// (a failure). With a `wrapper` ("/usr/bin/prlimit", "--fsize=4096", "--"),
// the wrapper runs dozor.
Outcome RunDozor(const std::vector<std::string>& args, Play play = {}, Clock::duration limit = std::chrono::seconds(30),
                 const std::vector<std::string>& wrapper = {});

std::vector<Json> EventsNamed(const Outcome& o, const std::string& name);

// The line's settings as the master side reads them equal `before` (what
// PtyPair::MarkSettings returned): dozor wrote back what it found.
void ExpectPortRestored(int masterFd, const termios& before);

}  // namespace scooter::testing
