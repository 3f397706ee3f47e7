// Finding out, from the bytes alone, what a line carries: which protocol,
// which direction (a tap on the display's TX wire hears requests, one on the
// controller's TX wire hears responses) and at which rate.
//
// Recognise is pure and safe from any thread. DetectLine and ListenAtCurrentRate
// block the calling thread, which must own the device (they apply rates and
// purge it, see SerialDevice's thread contract); another thread ends them
// early by setting the stop event. Every wait is bounded by the window and
// the deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/protocol_description.h"

namespace scooter {

class SerialDevice;
class StopEvent;

// What one scan of the bytes found, for the best candidate (a protocol with
// start bytes and a checksum, in one direction). The best is the candidate
// with most good frames, then most bytes covered by them, then registry
// order.
struct LineRecognition {
  // The best candidate; null only when no candidate saw one whole frame
  // with its start bytes. Whether it passed is `recognised`.
  const ProtocolDescription* protocol = nullptr;
  Direction direction = Direction::Request;
  std::size_t frames = 0;         // whole frames with the candidate's start bytes
  std::size_t goodChecksums = 0;  // of these, the ones whose checksum holds
  std::size_t badChecksums = 0;
  std::size_t bytes = 0;    // all bytes scanned
  std::size_t covered = 0;  // bytes inside good frames
  bool recognised = false;  // the best candidate passed kMinGoodFrames and kMinCoveredPercent
};

// A candidate is recognised with at least this many good frames, covering at
// least this share of the bytes. Noise never passes both: a random position
// passes a candidate with a probability of 2^-16 (the one start byte of a
// Halten RS response and the checksum) or 2^-24 (two start bytes), so in N
// random bytes chance frames cover some 15 N / 65536 bytes, a share near
// 0.02 %, never half. The minimum count keeps a short burst from passing on
// one or two chance frames. Even bytes drawn mostly from start bytes (a
// quarter 0x36) give chance Halten RS responses covering about 2 %. A real
// tap hears one direction and nothing between frames, so its good frames
// cover nearly all bytes; only a frame cut at either end of the window and a
// frame hit by line noise are outside them.
inline constexpr std::size_t kMinGoodFrames = 3;
inline constexpr std::size_t kMinCoveredPercent = 50;

// Scans `bytes` for every candidate: at each place where the candidate's
// start bytes begin a whole frame, the frame is good when its checksum holds
// (the scan then goes on after it) and bad otherwise (the scan moves one
// byte on, as it does where no frame starts). A Halten RS request (01 03)
// and a QS-S4 request (01 14) differ in their second start byte, so neither
// is ever counted as the other.
LineRecognition Recognise(std::span<const std::uint8_t> bytes);

// The rates to listen at, in order: the rates the candidate protocols open
// at, in registry order, then the rest of kBaudLadder in ladder order. The
// protocols' rates sit on the ladder's low rungs, so ladder order also tries
// the rungs next to them first. No rate appears twice.
std::vector<std::int32_t> RatesToTry();

struct DetectOptions {
  // How long to listen at each rate. Zero: DefaultWindow(rate). A window
  // ends early as soon as what it heard is recognised.
  std::chrono::milliseconds window{0};
  // The whole search, all rates together.
  std::chrono::milliseconds deadline{std::chrono::seconds(30)};
  // Empty: RatesToTry().
  std::vector<std::int32_t> rates{};
};

// Long enough to hear kMinGoodFrames frames and more: at least a second
// (Halten RS sends a frame about every 200 ms at 1200 baud), and at slow
// rates the time six of the longest frames take on the line (10 bits a
// byte).
std::chrono::milliseconds DefaultWindow(std::int32_t rate);

// What one rate gave.
struct RateTrial {
  std::int32_t rate = 0;
  bool applied = false;  // false: the driver refused the rate, nothing was heard
  LineRecognition heard{};
};

enum class DetectEnd {
  Recognised,         // `heard` is recognised at `rate`
  NothingRecognised,  // every rate (or the one window) heard, nothing recognised
  DeadlinePassed,     // nothing recognised before the deadline
  Stopped,            // the stop event was set
  Lost,               // the device went away
};

struct LineDetection {
  DetectEnd end = DetectEnd::NothingRecognised;
  // When recognised, the rate and what was heard there; otherwise rate 0 and
  // the best figures heard at any rate (for the report).
  std::int32_t rate = 0;
  LineRecognition heard{};
  std::vector<RateTrial> tried;  // in the order tried
  bool Recognised() const { return end == DetectEnd::Recognised; }
};

// For each rate in turn: apply it (8N1), purge, listen for a window and
// Recognise what came. A rate that recognises protocol P although P opens at
// another rate not yet tried leads to P's own rate next, and that rate is
// the answer when it recognises the same protocol and direction: on a real
// line a wrong rate garbles the bytes, but a pseudo-terminal or a converter
// that buffers hands clean bytes over at any rate, and P's own rate is then
// the right one. The device is left at the rate found, or at the last one
// tried.
LineDetection DetectLine(SerialDevice& device, const StopEvent& stop, const DetectOptions& options = {});

// Listens for one window at the rate in force, without applying a rate or
// purging: whether the line still carries what was detected on it. `rate`
// in the result is the device's rate (0 when unknown), recognised or not.
LineDetection ListenAtCurrentRate(SerialDevice& device, const StopEvent& stop, std::chrono::milliseconds window);

}  // namespace scooter
