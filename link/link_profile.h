// What the workers take from the protocol's description for the program
// they serve: the shape of the frames received, the length of those sent,
// every wait, notification interval and pause (the description's
// RoleTiming for the role) and the capture's file layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/frame.h"
#include "protocol/protocol_description.h"

namespace scooter {

// What the capture records; frameCount 0 means this protocol has no capture.
struct CaptureRow {
  std::size_t frameLength = 0;   // L (the received frame's length)
  std::size_t frameCount = 0;    // N
  const char* namePrefix = "";   // "bk" or "km"
  // Frames whose shape carries a mask (the display's Halten RS responses)
  // are followed by the list of their mask bytes, from the first frame whose
  // counter is 0x00 on.
  bool maskList = false;
  std::size_t counterByte = 0;  // with maskList
  std::size_t maskByte = 0;     // with maskList
  // The received frames' shape. Where their length travels in them, each
  // frame is as long as it tells and frameLength is the shortest.
  FrameShape shape{};

  // How long the frame that begins `bytes` is: frameLength, or for a length
  // that travels in the frame what FrameLengthOf tells (0: its length byte
  // is not among `bytes`; kNoFrameLength: it tells no frame).
  std::size_t FrameLengthAt(std::span<const std::uint8_t> bytes) const {
    return shape.lengthByte ? FrameLengthOf(shape, bytes) : frameLength;
  }
};

struct LinkProfile : RoleTiming {
  FrameShape received;
  std::size_t sentLength = 0;  // bytes the sender writes per frame (0: it sends nothing)
  CaptureRow capture;
};

// The capture's layout for the frames `role` receives under `protocol`.
CaptureRow CaptureRowFor(const ProtocolDescription& protocol, LinkRole role);

// The profile of `role` under `protocol`; with no protocol (None, or a kind
// nothing describes) nothing is hunted, read or sent.
LinkProfile ProfileFor(LinkRole role, const ProtocolDescription& protocol);
LinkProfile ProfileFor(LinkRole role, ProtocolKind protocol);

}  // namespace scooter
