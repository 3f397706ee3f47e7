// Dozor under a flood it cannot show in full: a reader of its standard
// output that stops reading while both taps pour frames in. Whatever is
// lost is told, tap by tap: every frame a tap heard is a frame line on
// standard output or counted in that tap's frames_dropped, and the --log
// file, which never stalled, holds every frame not dropped before it.
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dozor_process.h"
#include "util/pty_pair.h"
#include "util/scratch_dir.h"

namespace scooter::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Halten RS frames carry a byte: the flood cycles through 0..249.
constexpr unsigned kPriming = 250;  // until both taps detected their line
constexpr unsigned kMarker = 251;   // after the flood, until the --log file shows it
constexpr unsigned kFloodIds = 250;
// Far more frame lines than standard output's pipe and queue hold.
constexpr std::array<unsigned, 2> kFlood = {6000, 4000};

// The --log file read as it grows: the frame lines of each tap by the
// number they carry, and the frames_dropped lines' counts.
struct LogReader {
  explicit LogReader(fs::path p) : path(std::move(p)) {}
  fs::path path;
  std::streamoff at = 0;
  std::array<std::map<long, std::uint64_t>, 2> frames;
  std::uint64_t dropped = 0;

  void Read() {
    std::ifstream in(path, std::ios::binary);
    in.seekg(at);
    for (std::string line; std::getline(in, line);) {
      if (in.eof()) break;  // a line not yet whole: read again later
      at = in.tellg();
      const Json event = Json::parse(line, nullptr, false);
      if (event.is_discarded()) continue;
      const std::string name = event.value("event", "");
      if (name == "frame") ++frames[event.at("tap").get<std::size_t>() - 1][IdOf(event)];
      if (name == "frames_dropped") dropped += event.at("count").get<std::uint64_t>();
    }
  }
};

TEST(DozorFlood, FramesTheOutputCouldNotTakeAreToldPerTap) {
  std::array<PtyPair, 2> ptys;
  ASSERT_TRUE(ptys[0].Ok() && ptys[1].Ok());
  std::array<Wire, 2> wires = {Wire(Kind::HaltenRequest), Wire(Kind::HaltenResponse)};
  ScratchDir dir;
  LogReader log(dir.Path() / "flood.jsonl");
  int detected = 0;
  bool flooded = false, interrupted = false;
  std::array<std::uint64_t, 2> markers{};  // sent after the flood, by tap

  Play play;
  play.tick = [&] {
    if (detected < 2) {
      for (std::size_t k = 0; k < 2; ++k) ptys[k].Send(wires[k].Next(kPriming));
    }
  };
  play.onLine = [&](const Json& event, pid_t child) {
    if (event.value("event", "") == "detected") ++detected;
    if (detected < 2 || flooded) return;
    flooded = true;
    // Standard output is not read while this runs: the flood goes in
    // whole (Send waits for room in the pty), far faster than its lines
    // could go out.
    for (unsigned n = 0; n < std::max(kFlood[0], kFlood[1]); ++n) {
      for (std::size_t k = 0; k < 2; ++k) {
        if (n < kFlood[k]) ptys[k].Send(wires[k].Next(n % kFloodIds));
      }
    }
    // A marker in the file says the tap's frames before it were all taken.
    const auto limit = Clock::now() + 20s;
    for (std::size_t k = 0; k < 2; ++k) {
      while (log.frames[k][kMarker] == 0 && Clock::now() < limit) {
        ptys[k].Send(wires[k].Next(kMarker));
        ++markers[k];
        for (const auto until = Clock::now() + 200ms; log.frames[k][kMarker] == 0 && Clock::now() < until;) {
          log.Read();
          ::poll(nullptr, 0, 10);
        }
      }
    }
    ::kill(child, SIGINT);
    interrupted = true;
  };
  const Outcome o = RunDozor({"--headless", "--port", ptys[0].SlavePath(), "--port", ptys[1].SlavePath(), "--log",
                              log.path.string()},
                             play, 60s);
  ASSERT_TRUE(interrupted) << "the taps never both detected their line\n" << o.err;
  ASSERT_EQ(o.exitStatus, 0) << o.err;
  ASSERT_TRUE(log.frames[0][kMarker] > 0 && log.frames[1][kMarker] > 0) << "a marker never reached the file";
  log.Read();

  const std::vector<Json> ends = EventsNamed(o, "end");
  ASSERT_EQ(ends.size(), 1u);
  const Json& taps = ends[0].at("taps");
  ASSERT_EQ(taps.size(), 2u);
  std::array<std::uint64_t, 2> shown{};
  for (const Json& frame : EventsNamed(o, "frame")) {
    if (IdOf(frame) != kPriming) ++shown[frame.at("tap").get<std::size_t>() - 1];
  }
  std::uint64_t sent = 0, logged = 0;
  for (std::size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE("tap " + std::to_string(k + 1));
    const std::uint64_t dropped = taps[k].at("frames_dropped").get<std::uint64_t>();
    EXPECT_GT(dropped, 0u) << "the stalled output dropped nothing: the test shows nothing";
    EXPECT_EQ(shown[k] + dropped, kFlood[k] + markers[k]);
    sent += kFlood[k] + markers[k];
    for (const auto& [id, count] : log.frames[k]) {
      if (id != kPriming) logged += count;
    }
  }
  // The file lacks only what was dropped before any line was made.
  EXPECT_EQ(logged + log.dropped, sent);
  // The lines standard output dropped are told as they always were.
  EXPECT_FALSE(EventsNamed(o, "dropped").empty() && !ends[0].contains("dropped"));
}

}  // namespace
}  // namespace scooter::testing
