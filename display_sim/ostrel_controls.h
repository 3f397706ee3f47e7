// Ostrel's controls by the numbers of its dialog template: the dialog and
// the tests name them here.
#pragma once

#include "widgets/control_id.h"

namespace scooter {

enum class OstrelControl : int {
  Quit = ControlNumber(SharedControl::Quit),
  PortNumber = 1000,
  PortSpin = 1001,
  RawResponse = 1002,      // the response as received
  DecodedResponse = 1003,  // "Расшифровка"
  Connect = ControlNumber(SharedControl::Connect),
  Disconnect = ControlNumber(SharedControl::Disconnect),
  SingleRead = ControlNumber(SharedControl::SingleRead),
  ContinuousRead = ControlNumber(SharedControl::ContinuousRead),
  Protocol = ControlNumber(SharedControl::Protocol),
  PortStatus = 1009,
  Template = 1010,
  Request = 1011,  // the request being sent
  Simulate = 1012,
  SpeedTime = 1013,  // V/T
  Power = 1014,      // P
  ReadStatus = 1015,
  StatusButton = 1016,  // hidden
  GearTrackbar = 1017,
  GearCode = 1018,
  MaxPowerTrackbar = 1019,
  ZeroStart = 1020,
  MaxPower = 1021,
  Cruise = 1022,
  SoftStart = 1023,
  Ebs = 1024,
  EbsSpin = 1025,
  ThrottleTrackbar = 1026,
  Throttle = 1027,
  MaxSpeedTrackbar = 1028,
  MaxSpeed = 1029,
  Capture = 1030,
};

}  // namespace scooter
