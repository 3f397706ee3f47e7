#include "display_sim/display_logic.h"

#include <algorithm>
#include <cstdio>

#include "protocol/halten.h"
#include "protocol/hex_text.h"
#include "protocol/bytes.h"
#include "protocol/qs_s4.h"
#include "simulator/status_texts.h"

namespace scooter {
DisplayLogic::DisplayLogic() : SimulatorCore(LinkRole::Display) {}

// The link stops while this object is still whole, not later in the base.
DisplayLogic::~DisplayLogic() { Shutdown(); }

int DisplayLogic::GearIndex() const { return std::clamp(m_gear, 0, kGearMax); }

void DisplayLogic::ComposeRequestTemplate() {
  const std::uint8_t gear = GearCodes[static_cast<std::size_t>(GearIndex())];
  switch (SelectedProtocol()) {
    case ProtocolKind::Halten: {
      std::uint8_t mode = 0;
      if (m_zeroStart != 0) mode |= halten_mode::kZeroStart;
      if (m_cruise != 0) mode |= halten_mode::kCruise;
      if (m_softStart != 0) mode |= halten_mode::kSoftStart;
      m_templateText = ComposeHaltenRequestText(gear, mode, LowByte(m_maxSpeed), LowByte(m_ebs));
      break;
    }
    case ProtocolKind::QsS4:
      m_templateText = ComposeQsS4RequestText(gear, m_zeroStart != 0 ? qs_s4::kZeroStart : 0, LowByte(m_ebs),
                                              LowByte(m_softStart), LowByte(m_maxSpeed), LowByte(m_maxPower),
                                              static_cast<std::uint16_t>(m_throttle & 0xFFFF),
                                              m_cruise != 0 ? qs_s4::kCruiseBase | qs_s4::kCruise : qs_s4::kCruiseBase);
      break;
    default: break;
  }
}

void DisplayLogic::OnGearTrackbar() {
  const std::uint8_t code = GearCodes[static_cast<std::size_t>(GearIndex())];
  m_gearText = Printf("%X", code);
  // The gear is not written into TxFrame: FinalizeFrame puts GearCode into
  // every request, masked for Halten RS, so it follows the trackbar whatever
  // the template says.
  Link().WithTx([&] { Link().GearCode = code; });
}

void DisplayLogic::OnMaxPowerTrackbar() {
  m_maxPowerText = Printf("%i", m_maxPower);
  if (LinkProtocol() != ProtocolKind::QsS4) return;  // Halten RS has no power limit
  Link().WithTx([&] { Link().TxFrame[qs_s4_request::kPowerLimit] = LowByte(m_maxPower); });
}

void DisplayLogic::OnThrottleTrackbar() {
  m_throttleText = Printf("%i", m_throttle);
  if (LinkProtocol() != ProtocolKind::QsS4) return;  // Halten RS carries no throttle
  Link().WithTx([&] {
    Link().TxFrame[qs_s4_request::kThrottleHigh] = LowByte(m_throttle >> 8);
    Link().TxFrame[qs_s4_request::kThrottleLow] = LowByte(m_throttle);
  });
}

void DisplayLogic::OnMaxSpeedTrackbar() {
  m_maxSpeedText = Printf("%i", m_maxSpeed);
  const ProtocolKind protocol = LinkProtocol();
  if (protocol != ProtocolKind::Halten && protocol != ProtocolKind::QsS4) return;
  const std::size_t offset = protocol == ProtocolKind::QsS4 ? qs_s4_request::kSpeedLimit : halten_request::kLimitP8;
  Link().WithTx([&] { Link().TxFrame[offset] = LowByte(m_maxSpeed); });
}

void DisplayLogic::OnAllTrackbars() {
  OnGearTrackbar();
  OnMaxPowerTrackbar();
  OnThrottleTrackbar();
  OnMaxSpeedTrackbar();
}

void DisplayLogic::OnZeroStartClicked() {
  const ProtocolKind protocol = LinkProtocol();
  Link().WithTx([&] {
    Frame& tx = Link().TxFrame;
    if (protocol == ProtocolKind::Halten) {
      SetBit(tx[halten_request::kModeFlags], halten_mode::kZeroStart, m_zeroStart != 0);
    } else if (protocol == ProtocolKind::QsS4) {
      SetBit(tx[qs_s4_request::kStartFlags], qs_s4::kZeroStart, m_zeroStart != 0);
    }
  });
}

// The cruise box writes the layout of the frame being sent, like every other
// request control. Taking the layout from the combo box instead would, after
// the combo box is switched during a QS-S4 run, toggle bit 0x04 of the
// request's motor-pole count (byte 6) on the wire.
void DisplayLogic::OnCruiseClicked() {
  const ProtocolKind protocol = LinkProtocol();
  Link().WithTx([&] {
    Frame& tx = Link().TxFrame;
    if (protocol == ProtocolKind::Halten) {
      SetBit(tx[halten_request::kModeFlags], halten_mode::kCruise, m_cruise != 0);
    } else if (protocol == ProtocolKind::QsS4) {
      SetBit(tx[qs_s4_request::kCruiseFlags], qs_s4::kCruise, m_cruise != 0);
    }
  });
}

void DisplayLogic::OnSoftStartClicked() {
  const ProtocolKind protocol = LinkProtocol();
  Link().WithTx([&] {
    Frame& tx = Link().TxFrame;
    if (protocol == ProtocolKind::QsS4) {
      tx[qs_s4_request::kSoftStart] = m_softStart != 0 ? 1 : 0;
    } else {
      SetBit(tx[halten_request::kModeFlags], halten_mode::kSoftStart, m_softStart != 0);
    }
  });
}

void DisplayLogic::EbsSpin(int delta) {
  if (delta > 0 && m_ebs > 0)
    --m_ebs;
  else if (delta < 0 && m_ebs < kEbsMax)
    ++m_ebs;
  OnEbsLevel();
}

void DisplayLogic::OnEbsLevel() {
  const std::size_t offset =
      LinkProtocol() == ProtocolKind::QsS4 ? qs_s4_request::kEbsLevel : halten_request::kEbsLevel;
  Link().WithTx([&] { Link().TxFrame[offset] = LowByte(m_ebs); });
}

void DisplayLogic::OnSimulateClicked() {
  if (m_simulate != 0) return;  // sending starts with the next read command
  Link().StopWorkers({Worker::Sender});
  m_throttle = 0;
  OnThrottleTrackbar();
}

void DisplayLogic::StatusCheck() {
  const std::int32_t status = Link().LinkStatus.load();
  m_statusText = Printf("%i ", status);
  if (status == kLinkStatusNoFirstFrame) m_statusText += kTimeOutHint;
}

void DisplayLogic::OnReaderTimedOut(const LinkEvent& /*event*/) { m_statusText = kTimeOutText; }

// The frames are shown by the protocol they were sent and read with, not by
// the combo box: a frame read as Halten RS and decoded as QS-S4 (or the other
// way round) after the combo box was switched would show values that no
// device sent.
void DisplayLogic::OnShowTx(const LinkEvent& event) {
  m_txText.clear();
  switch (LinkProtocol()) {
    case ProtocolKind::Halten: m_txText = FormatHex(event.tx, kHaltenFrameLength); break;
    case ProtocolKind::QsS4: m_txText = FormatHex(event.tx, kQsS4RequestLength); break;
    default: break;
  }
}

void DisplayLogic::OnShowRx(const LinkEvent& event) {
  switch (LinkProtocol()) {
    case ProtocolKind::Test:
      m_decodedText.clear();
      m_rawText = FormatHex(event.rx, kHaltenFrameLength);  // the test read takes 15 bytes
      break;
    case ProtocolKind::Halten: {
      // The raw line as received (with its checksum), "Расшифровка" unmasked
      // without it.
      m_rawText = FormatHex(event.rxRaw, kHaltenFrameLength);
      m_decodedText = FormatHex(event.rx, kHaltenFrameLength - 1);
      const HaltenResponseFields fields = DecodeHaltenResponse(event.rx);
      m_speedTime = fields.speedTime;
      m_power = fields.power;
      break;
    }
    case ProtocolKind::QsS4: {
      // Nothing is masked, so "Расшифровка" keeps the response before.
      m_decodedText = m_rawText;
      m_rawText = FormatHex(event.rx, kQsS4ResponseLength);
      const QsS4ResponseFields fields = DecodeQsS4Response(event.rx);
      m_speedTime = fields.speedPeriod;
      m_power = fields.power;
      break;
    }
    default: break;
  }
  m_statusText = LinkStatusText(event.linkStatus);
  if (event.linkStatus == kLinkStatusNoFirstFrame || event.linkStatus == kLinkStatusCaptureWritten)
    m_captureButtonEnabled = Port().PortConnected();
}

std::string DisplayLogic::LinkStatusText(std::int32_t linkStatus) const {
  switch (linkStatus) {
    case kLinkStatusNone: return {};
    case kLinkStatusNoFirstFrame: return kTimeOutText;
    case kLinkStatusCaptureWritten: return kCaptureDoneText;
    default: return Printf("%i", linkStatus);
  }
}

}  // namespace scooter
