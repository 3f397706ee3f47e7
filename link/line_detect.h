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
// with the longest run of good frames, then most good frames, then most
// bytes covered by them, then registry order.
struct LineRecognition {
  // The best candidate; null only when no candidate saw one whole frame
  // with its start bytes. Whether it passed is `recognised`.
  const ProtocolDescription* protocol = nullptr;
  Direction direction = Direction::Request;
  std::size_t frames = 0;         // whole frames with the candidate's start bytes
  std::size_t goodChecksums = 0;  // of these, the ones whose checksum holds
  std::size_t badChecksums = 0;
  std::size_t run = 0;      // the longest run of good frames that follow one another (see Recognise)
  std::size_t bytes = 0;    // all bytes scanned
  std::size_t covered = 0;  // bytes inside good frames
  std::size_t longest = 0;  // the longest good frame
  // Places with the candidate's start bytes and a whole frame that were not
  // checked: the scan had spent what it may (see kScanCreditPerByte).
  std::size_t unchecked = 0;
  // The bytes checksums ran over: the scan's cost. Recognise gives the sum
  // over every candidate, not only the best one's.
  std::size_t work = 0;
  bool recognised = false;  // the best candidate's run reached RunNeeded
};

// A candidate is recognised on a run of good frames that follow one
// another: each begins within kMaxRunGapFrames times the length of the one
// before from its end, and where the shape has a counter, it stepped by one
// (or by two: one frame lost to line noise). Bytes before, between and after the
// run do not count against it: a real line has noise (a motor starting, a
// frame cut by a rate switch), and the run alone tells a protocol from it.
//
// Noise never makes such a run. A random position passes a candidate with a
// probability of 2^-16 (the one start byte of a Halten RS response and the
// checksum) or 2^-24 (two start bytes); a second chance frame then has to
// fall within a few frame lengths (some 2^-10 for the 2^-16 shapes) and,
// with a counter, step it (2^-7). Three in a run out of random bytes are
// some 2^-50 per position for Halten RS responses; even noise drawn mostly
// from start bytes (a quarter 0x36) stays near 2^-30. A shape with one start
// byte and no counter needs a frame more.
inline constexpr std::size_t kMinGoodFrames = 3;
inline constexpr std::size_t kMaxRunGapFrames = 4;
std::size_t RunNeeded(const FrameShape& shape);

// Scans `bytes` for every candidate: at each place where the candidate's
// start bytes begin a whole frame, the frame is good when its checksum holds
// (the scan then goes on after it) and bad otherwise (the scan moves one
// byte on, as it does where no frame starts). A Halten RS request (01 03)
// and a QS-S4 request (01 14) differ in their second start byte, so neither
// is ever counted as the other.
//
// A frame's length may travel in it: the frame at a place is as long as its
// length byte says (FrameLengthOf), and a place whose length byte is out of
// range, or claims more bytes than follow, holds no frame. Checking a frame
// costs its length, and a length byte can claim up to kMaxFrameLength bytes
// at every place of a window of noise; so each candidate's scan earns
// kScanCreditPerByte of credit for every byte it moves on, holds at most
// kMostScanCredit, and passes over a place whose frame costs more than it
// holds. A scan of n bytes so costs each candidate at most
// kMostScanCredit + kScanCreditPerByte * n. A run of frames never lacks
// credit (each frame earns many times its cost); a frame right after a long
// stretch of such noise may.
LineRecognition Recognise(std::span<const std::uint8_t> bytes);

// The credit a frame shape of up to kScanCreditPerByte bytes never runs out
// of, even in noise where every place begins a candidate: more than the
// longest built-in frame.
inline constexpr std::size_t kScanCreditPerByte = 32;
inline constexpr std::size_t kMostScanCredit = 4 * kMaxFrameLength;

// What a UART delivers at a wrong rate: a line byte read too fast is its
// long low start bit (00, 80, C0 ...), read too slow a fragment of idle
// line (FF, FE, F0 ...); as bytes, a run of ones from the top bit. None of
// the candidates' first start bytes counts, so a frame's opening is never
// taken for one.
bool IsFramingErrorByte(std::uint8_t byte);

// The rates to listen at, in order: the rates the candidate protocols open
// at, in registry order, then the rest of kBaudLadder in ladder order. The
// protocols' rates sit on the ladder's low rungs, so ladder order also tries
// the rungs next to them first. No rate appears twice.
std::vector<std::int32_t> RatesToTry();

struct DetectOptions {
  // How long to listen at a rate that has given no good frame (zero:
  // DefaultWindow(rate)). Each good frame gives the rate this long again
  // (up to kMaxWindowsAtRate windows in all), so a line with pauses keeps
  // its rate while it yields frames; a rate ends early once it recognises,
  // or once what it hears is framing-error bytes and nothing that could be
  // a frame.
  std::chrono::milliseconds window{0};
  // The whole search, all rates together.
  std::chrono::milliseconds deadline{std::chrono::seconds(30)};
  // Empty: RatesToTry().
  std::vector<std::int32_t> rates{};
  // Tried before the others (0: none): the rate a line had before it
  // changed, which it most likely has again.
  std::int32_t first = 0;
};

inline constexpr int kMaxWindowsAtRate = 4;

// Long enough for the slowest real display (a frame about every second) to
// send one whole frame: a second and two of the longest frames' time on
// the line (10 bits a byte). A listening tap calls a line silent after it
// too, so a frame that comes a second after the last is never cut short.
std::chrono::milliseconds DefaultWindow(std::int32_t rate);

// What one rate gave.
struct RateTrial {
  std::int32_t rate = 0;
  bool applied = false;  // false: the driver refused the rate, nothing was heard
  bool garbled = false;  // left early: framing-error bytes, nothing like a frame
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
  std::vector<RateTrial> tried;  // in the order tried; a rate may come twice
  std::chrono::milliseconds took{0};  // the search, from its start to its end
  bool Recognised() const { return end == DetectEnd::Recognised; }
};

// The rates of `tried` in order, each time it was tried.
std::vector<std::int32_t> RatesTried(const LineDetection& detection);

// One pass over the rates: for each in turn, apply it (8N1), purge and
// listen (see DetectOptions::window). A pass that recognised nothing comes
// back once to the rate that heard most good frames, if any did, before it
// ends: the next pass is the caller's. A rate that recognises protocol P
// although P opens at another rate not yet tried leads to P's own rate
// next, and that rate is the answer when it recognises the same protocol
// and direction: on a real line a wrong rate garbles the bytes, but a
// pseudo-terminal or a converter that buffers hands clean bytes over at any
// rate, and P's own rate is then the right one. The device is left at the
// rate found, or at the last one tried.
LineDetection DetectLine(SerialDevice& device, const StopEvent& stop, const DetectOptions& options = {});

// Listens for one window at the rate in force, without applying a rate or
// purging: whether the line still carries what was detected on it. `rate`
// in the result is the device's rate (0 when unknown), recognised or not.
LineDetection ListenAtCurrentRate(SerialDevice& device, const StopEvent& stop, std::chrono::milliseconds window);

}  // namespace scooter
