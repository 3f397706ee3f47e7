// How each program hunts, reads, announces, paces and captures one
// protocol's frames: the rows a ProtocolDescription carries per role
// (controller and display). Pure data.
#pragma once

#include <chrono>
#include <cstddef>

namespace scooter {

// A hunt for one frame: each start byte waits `first` / `second`, the rest
// of the frame `rest`.
struct HuntWaits {
  std::chrono::milliseconds first;
  std::chrono::milliseconds second;
  std::chrono::milliseconds rest;
};

// What the capture records: `frameCount` received frames (0: this program
// has no capture under the protocol) into a file named from `namePrefix`
// ("bk" the controller's, "km" the display's).
struct CaptureRule {
  std::size_t frameCount = 0;
  const char* namePrefix = "";
};

struct RoleTiming {
  HuntWaits singleRead;
  // The continuous reader: the controller hunts its first frame with these
  // and then reads whole frames back to back, each checked and each waiting
  // `continuousFrame`; the display hunts every frame with them.
  HuntWaits continuousHunt;
  std::chrono::milliseconds continuousFrame;
  std::size_t rxNotifyEvery;  // the continuous reader tells the window every n-th frame

  std::size_t txNotifyEvery;  // the sender tells the window every n-th frame
  std::chrono::milliseconds txPause;

  // The capture hunts its first frame, then reads the rest back to back,
  // each checked.
  HuntWaits captureHunt;
  std::chrono::milliseconds captureFrame;
  CaptureRule capture;

  // The most bytes the program's frame text (its template) stores into the
  // frame it sends; 0: the sent frame's length. The built-in protocols keep
  // the programs' own counts, which are not their frames' lengths.
  std::size_t templateBytes = 0;
};

// Rows the built-in protocols share.
namespace role_timing {

using Ms = std::chrono::milliseconds;

inline constexpr HuntWaits kFirstThenFrame{Ms{250}, Ms{200}, Ms{200}};
inline constexpr Ms kBackToBack{500};
// The display keeps hunting through silence, so every stage waits alike.
inline constexpr HuntWaits kDisplayHunt{Ms{500}, Ms{500}, Ms{500}};

}  // namespace role_timing

}  // namespace scooter
