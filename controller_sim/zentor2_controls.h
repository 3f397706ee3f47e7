// Zentor2's controls by the numbers of its dialog template: the dialog, its
// logic's comments and the tests name them here.
#pragma once

#include "widgets/control_id.h"

namespace scooter {

enum class ZentorControl : int {
  Quit = ControlNumber(SharedControl::Quit),
  Request = 1000,          // the latest request
  PreviousRequest = 1001,  // the request before it
  PortNumber = 1002,
  PortSpin = 1003,
  Connect = ControlNumber(SharedControl::Connect),
  Disconnect = ControlNumber(SharedControl::Disconnect),
  SingleRead = ControlNumber(SharedControl::SingleRead),
  ContinuousRead = ControlNumber(SharedControl::ContinuousRead),
  Protocol = ControlNumber(SharedControl::Protocol),
  ZeroStart = 1009,
  Cruise = 1010,
  SoftStart = 1011,
  Ebs = 1012,
  PowerLimit = 1013,
  SpeedTimeTrackbar = 1014,
  PowerTrackbar = 1015,
  SpeedTime = 1016,  // the V/T value sent
  Power = 1017,      // the P value sent
  Simulate = 1018,
  PortStatus = 1019,
  Response = 1020,  // the response being sent
  Brake = 1021,
  Throttle = 1022,
  ErrE06 = 1023,
  ErrE07 = 1024,
  Template = 1025,
  ReadStatus = 1026,
  TestButton = 1027,  // hidden
  Spare = 1028,       // never written
  Capture = 1029,
  Gear = 1030,
  SpeedLimit = 1031,
  MotorPoles = 1032,
  ErrE08 = 1033,
  ErrE09 = 1034,
  CruiseConfirm = 1035,
  ErrE11 = 1036,
};

}  // namespace scooter
