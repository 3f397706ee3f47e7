// What differs between the two programs and the protocols, as data: one
// constexpr profile per (LinkRole, ProtocolKind). The workers take every
// start byte, length, wait, notification interval and pause from here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "protocol/frame.h"
#include "protocol/halten.h"
#include "protocol/qs_s4.h"

namespace scooter {

// How a received frame begins and how long it is.
struct FrameShape {
  std::uint8_t start[2];   // start bytes
  std::size_t startCount;  // 0, 1 or 2
  std::size_t length;      // whole frame
};

// A hunt for one frame: each start byte waits `first` / `second`, the rest
// of the frame `rest`.
struct HuntWaits {
  std::chrono::milliseconds first;
  std::chrono::milliseconds second;
  std::chrono::milliseconds rest;
};

// What the capture records; frameCount 0 means this protocol has no capture.
struct CaptureRow {
  std::size_t frameLength;  // L (the received frame's length)
  std::size_t frameCount;   // N
  const char* namePrefix;   // "bk" or "km"
  bool maskList;            // the display's Halten RS capture appends the masks
};

struct LinkProfile {
  FrameShape received;
  std::size_t sentLength;  // bytes the sender writes per frame (0: it sends nothing)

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
  // each checked (see AlignedFrameReader).
  HuntWaits captureHunt;
  std::chrono::milliseconds captureFrame;
  CaptureRow capture;
};

namespace link_profile_detail {

using std::chrono::milliseconds;

inline constexpr HuntWaits kFirstThenFrame{milliseconds{250}, milliseconds{200}, milliseconds{200}};
inline constexpr milliseconds kBackToBack{500};
inline constexpr CaptureRow kNoCapture{0, 0, "", false};

// No protocol selected: nothing is hunted, read or sent.
inline constexpr LinkProfile kNone{{{0x00, 0x00}, 0, 0},
                                   0,
                                   {milliseconds{250}, milliseconds{250}, milliseconds{200}},
                                   kFirstThenFrame,
                                   kBackToBack,
                                   1,
                                   10,
                                   milliseconds{100},
                                   kFirstThenFrame,
                                   kBackToBack,
                                   kNoCapture};

// In the test mode each program reads as much as the other end would send at
// most (the controller a QS-S4 request, the display a Halten RS response) and
// sends nothing; the sender and the continuous reader do not run.
inline constexpr LinkProfile kControllerTest{{{0x00, 0x00}, 0, kQsS4RequestLength},
                                             0,
                                             {milliseconds{250}, milliseconds{250}, milliseconds{350}},
                                             kFirstThenFrame,
                                             kBackToBack,
                                             1,
                                             10,
                                             milliseconds{100},
                                             kFirstThenFrame,
                                             kBackToBack,
                                             kNoCapture};

inline constexpr LinkProfile kControllerHalten{{{0x01, 0x03}, 2, kHaltenFrameLength},
                                               kHaltenFrameLength,
                                               {milliseconds{250}, milliseconds{250}, milliseconds{200}},
                                               kFirstThenFrame,
                                               kBackToBack,
                                               5,
                                               5,
                                               milliseconds{200},
                                               kFirstThenFrame,
                                               kBackToBack,
                                               {kHaltenFrameLength, 300, "bk", false}};

inline constexpr LinkProfile kControllerQsS4{{{0x01, 0x14}, 2, kQsS4RequestLength},
                                             kQsS4ResponseLength,
                                             {milliseconds{250}, milliseconds{250}, milliseconds{200}},
                                             kFirstThenFrame,
                                             kBackToBack,
                                             10,
                                             10,
                                             milliseconds{100},
                                             kFirstThenFrame,
                                             kBackToBack,
                                             {kQsS4RequestLength, 600, "bk", false}};

// The display keeps hunting through silence, so every stage waits alike.
inline constexpr HuntWaits kDisplayHunt{milliseconds{500}, milliseconds{500}, milliseconds{500}};

inline constexpr LinkProfile kDisplayTest{{{0x00, 0x00}, 0, kHaltenFrameLength},
                                          0,
                                          {milliseconds{250}, milliseconds{250}, milliseconds{350}},
                                          kDisplayHunt,
                                          kBackToBack,
                                          1,
                                          10,
                                          milliseconds{80},
                                          kFirstThenFrame,
                                          kBackToBack,
                                          kNoCapture};

// A Halten RS response is slow to come at 1200 baud after its start byte.
inline constexpr LinkProfile kDisplayHalten{{{0x36, 0x00}, 1, kHaltenFrameLength},
                                            kHaltenFrameLength,
                                            {milliseconds{250}, milliseconds{250}, milliseconds{500}},
                                            kDisplayHunt,
                                            kBackToBack,
                                            5,
                                            5,
                                            milliseconds{160},
                                            kFirstThenFrame,
                                            kBackToBack,
                                            {kHaltenFrameLength, 600, "km", true}};

// The display records QS-S4 responses too, in the same layout, without masks.
inline constexpr LinkProfile kDisplayQsS4{{{0x02, 0x0E}, 2, kQsS4ResponseLength},
                                          kQsS4RequestLength,
                                          {milliseconds{250}, milliseconds{250}, milliseconds{200}},
                                          kDisplayHunt,
                                          kBackToBack,
                                          10,
                                          10,
                                          milliseconds{80},
                                          kFirstThenFrame,
                                          kBackToBack,
                                          {kQsS4ResponseLength, 600, "km", false}};

}  // namespace link_profile_detail

constexpr const LinkProfile& ProfileFor(LinkRole role, ProtocolKind protocol) {
  namespace d = link_profile_detail;
  const bool controller = role == LinkRole::Controller;
  switch (protocol) {
    case ProtocolKind::Test: return controller ? d::kControllerTest : d::kDisplayTest;
    case ProtocolKind::Halten: return controller ? d::kControllerHalten : d::kDisplayHalten;
    case ProtocolKind::QsS4: return controller ? d::kControllerQsS4 : d::kDisplayQsS4;
    case ProtocolKind::None: break;
  }
  return d::kNone;
}

// The capture's file lines are the received frames.
static_assert(ProfileFor(LinkRole::Controller, ProtocolKind::Halten).capture.frameLength ==
              ProfileFor(LinkRole::Controller, ProtocolKind::Halten).received.length);
static_assert(ProfileFor(LinkRole::Controller, ProtocolKind::QsS4).capture.frameLength ==
              ProfileFor(LinkRole::Controller, ProtocolKind::QsS4).received.length);
static_assert(ProfileFor(LinkRole::Display, ProtocolKind::Halten).capture.frameLength ==
              ProfileFor(LinkRole::Display, ProtocolKind::Halten).received.length);
static_assert(ProfileFor(LinkRole::Display, ProtocolKind::QsS4).capture.frameLength ==
              ProfileFor(LinkRole::Display, ProtocolKind::QsS4).received.length);

}  // namespace scooter
