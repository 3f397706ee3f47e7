#include "controller_sim/controller_logic.h"

#include <algorithm>
#include <cstdio>

#include "protocol/halten.h"
#include "protocol/hex_text.h"
#include "protocol/qs_s4.h"
#include "link/whole_file.h"
#include "protocol/bytes.h"

namespace scooter {
namespace {

// Where each box's bit goes when it is toggled while frames are sent. Under
// Halten RS the cruise confirmation and E08 share bit 0x04 of byte 3.
struct BoxBit {
  std::size_t haltenByte;
  std::uint8_t haltenBit;
  std::size_t qsS4Byte;
  std::uint8_t qsS4Bit;
};
constexpr BoxBit BitOf(ResponseBox box) {
  using namespace halten_response;
  switch (box) {
    case ResponseBox::Brake: return {kBrakeFlags, halten_toggle::kBrake, qs_s4_response::kBrakeFlags, qs_s4::kBrake};
    case ResponseBox::CruiseConfirm:
      return {kErrorFlags, halten_toggle::kCruiseConfirm, qs_s4_response::kErrorFlags, qs_s4::kCruiseConfirm};
    case ResponseBox::ErrE06: return {kErrorFlags, halten_toggle::kErrE06, qs_s4_response::kErrorFlags, qs_s4::kErrE06};
    case ResponseBox::ErrE07: return {kErrorFlags, halten_toggle::kErrE07, qs_s4_response::kErrorFlags, qs_s4::kErrE07};
    case ResponseBox::ErrE08: return {kErrorFlags, halten_toggle::kErrE08, qs_s4_response::kErrorFlags, qs_s4::kErrE08};
    case ResponseBox::ErrE09: return {kErrorFlags, halten_toggle::kErrE09, qs_s4_response::kErrorFlags, qs_s4::kErrE09};
    case ResponseBox::ErrE11: return {kBrakeFlags, halten_toggle::kErrE11, qs_s4_response::kBrakeFlags, qs_s4::kErrE11};
  }
  return {};
}

std::string Bit(int set) { return set != 0 ? "1" : "0"; }

}  // namespace

std::string ReadStatusText(std::int32_t linkStatus) {
  switch (linkStatus) {
    case kLinkStatusNone: return {};
    case kLinkStatusNoFirstFrame: return kTimeOutText;
    case kLinkStatusFirstFrame: return kFirstFrameText;
    case 2: return kSecondFrameText;
    case kLinkStatusCaptureWritten: return kCaptureDoneText;
    // A negative value shows as the eight digits of its two's complement.
    default: return Printf("%.2X", static_cast<unsigned>(linkStatus));
  }
}

std::string TestStatusText(std::int32_t linkStatus) {
  std::string result = Printf("%i ", linkStatus);
  if (linkStatus == kLinkStatusNoFirstFrame || linkStatus == kLinkStatusSilentAfterFrames)
    result += kTimeOutHint;
  else if (linkStatus == kLinkStatusFirstFrame)
    result += "(1й пакет)";
  else if (linkStatus == 2)
    result += "(2й пакет)";
  return result;
}

ControllerLogic::ControllerLogic() : SimulatorCore(LinkRole::Controller) {}

// Workers must be gone before the members they might report into.
ControllerLogic::~ControllerLogic() { Shutdown(); }

void ControllerLogic::ComposeResponseTemplate() {
  const bool e06 = m_errE06 != 0, e07 = m_errE07 != 0, e08 = m_errE08 != 0;
  switch (SelectedProtocol()) {
    case ProtocolKind::Halten: {
      // The composed text uses other bit positions for E06..E08 than the
      // boxes do when toggled; the displays know both.
      std::uint8_t errors = 0;
      if (e06) errors |= halten_compose::kErrE06;
      if (e07) errors |= halten_compose::kErrE07;
      if (e08) errors |= halten_compose::kErrE08;
      const std::uint8_t brake = m_brake != 0 ? halten_compose::kBrake : 0;
      // The V/T value comes from the trackbar itself: edit 1016 may still
      // show a QS-S4 period when the combo box was switched a moment ago.
      const int speedTime = std::clamp(m_speedTimePos, 0, kSpeedTimeMax);
      m_templateText =
          ComposeHaltenResponseText(errors, brake, static_cast<std::uint16_t>(speedTime), LowByte(m_powerPos));
      break;
    }
    case ProtocolKind::QsS4: {
      m_cruiseConfirm = 0;
      std::uint8_t errors = 0;
      if (e06) errors |= qs_s4::kErrE06;
      if (e07) errors |= qs_s4::kErrE07;
      if (e08) errors |= qs_s4::kErrE08;
      if (m_errE09 != 0) errors |= qs_s4::kErrE09;
      std::uint8_t brake = 0;
      if (m_brake != 0) brake |= qs_s4::kBrake;
      if (m_errE11 != 0) brake |= qs_s4::kErrE11;
      m_templateText = ComposeQsS4ResponseText(errors, brake, LowByte(m_powerPos), QsS4SpeedPeriod(m_speedTimePos));
      break;
    }
    default: break;
  }
}

void ControllerLogic::OnSpeedTimeTrackbar() {
  m_speedTimePos = std::clamp(m_speedTimePos, 0, kSpeedTimeMax);
  const int position = m_speedTimePos;
  const int period = QsS4SpeedPeriod(position);
  const ProtocolKind sent = LinkProtocol();
  const bool stored = Link().WithTx([&] {
    Frame& tx = Link().TxFrame;
    if (sent == ProtocolKind::Halten) {
      tx[halten_response::kSpeedTimeHigh] = LowByte(position >> 8);
      tx[halten_response::kSpeedTimeLow] = LowByte(position);
    } else if (sent == ProtocolKind::QsS4) {
      tx[qs_s4_response::kSpeedPeriodHigh] = LowByte(period >> 8);
      tx[qs_s4_response::kSpeedPeriodLow] = LowByte(period);
    }
  });
  // A frame left unchanged keeps the value shown unchanged too.
  if (!stored) return;
  // Edit 1016 shows what the frame being sent carries, also after the combo
  // box was switched while frames go out. Before a read has started the link
  // under either protocol, no frame has a layout yet: it shows what the
  // first read will send, by the combo box.
  const bool framesSent = sent == ProtocolKind::Halten || sent == ProtocolKind::QsS4;
  const ProtocolKind shown = framesSent ? sent : SelectedProtocol();
  if (shown == ProtocolKind::Halten)
    m_speedTime = position;
  else if (shown == ProtocolKind::QsS4)
    m_speedTime = period;
}

void ControllerLogic::OnPowerTrackbar() {
  m_powerPos = std::clamp(m_powerPos, 0, kPowerMax);
  m_power = m_powerPos;
  const ProtocolKind sent = LinkProtocol();
  Link().WithTx([&] {
    Frame& tx = Link().TxFrame;
    if (sent == ProtocolKind::Halten)
      tx[halten_response::kPower] = LowByte(m_powerPos);
    else if (sent == ProtocolKind::QsS4)
      tx[qs_s4_response::kPower] = LowByte(m_powerPos);
  });
}

void ControllerLogic::OnAllTrackbars() {
  OnSpeedTimeTrackbar();
  OnPowerTrackbar();
}

int& ControllerLogic::BoxMember(ResponseBox box) {
  switch (box) {
    case ResponseBox::Brake: return m_brake;
    case ResponseBox::CruiseConfirm: return m_cruiseConfirm;
    case ResponseBox::ErrE06: return m_errE06;
    case ResponseBox::ErrE07: return m_errE07;
    case ResponseBox::ErrE08: return m_errE08;
    case ResponseBox::ErrE09: return m_errE09;
    case ResponseBox::ErrE11: return m_errE11;
  }
  return m_brake;
}

// The boxes write the layout of the frame being sent. Taking the layout from
// the combo box instead would, after the combo box is switched while frames
// are sent, put QS-S4 bits into a Halten RS response on the wire.
void ControllerLogic::OnResponseBoxClicked(ResponseBox box) {
  const BoxBit bit = BitOf(box);
  const bool on = BoxMember(box) != 0;
  const ProtocolKind sent = LinkProtocol();
  Link().WithTx([&] {
    Frame& tx = Link().TxFrame;
    if (sent == ProtocolKind::Halten)
      SetBit(tx[bit.haltenByte], bit.haltenBit, on);
    else if (sent == ProtocolKind::QsS4)
      SetBit(tx[bit.qsS4Byte], bit.qsS4Bit, on);
  });
}

void ControllerLogic::OnSimulateClicked() {
  if (m_simulate != 0) return;  // sending starts with the next read command
  Link().StopWorkers({Worker::Sender});
}

void ControllerLogic::OnTestButton(const std::filesystem::path& dir) {
  if (const std::optional<int> error = WriteWholeFile(dir / kMaskDumpFileName, MaskDumpText())) {
    m_dumpError = std::string("Файл ") + kMaskDumpFileName + " не записан: " + FileErrorText(*error);
  } else {
    m_dumpError.clear();
  }
  if (m_protocol == 0) {
    m_rxText = kRawRuler;
  } else {
    m_statusText = TestStatusText(Link().LinkStatus.load());
  }
}

void ControllerLogic::OnReaderTimedOut(const LinkEvent& event) {
  m_statusText = ReadStatusText(event.linkStatus);
  if (event.linkStatus == 0) m_captureButtonEnabled = Port().PortConnected();
}

// The frames are shown by the protocol they were sent and read with, not by
// the combo box: a Halten RS request decoded as QS-S4 after the combo box was
// switched would show five bytes of an older frame and settings that no
// display sent.
void ControllerLogic::OnShowTx(const LinkEvent& event) {
  m_txText.clear();
  switch (LinkProtocol()) {
    case ProtocolKind::Halten: m_txText = FormatHex(event.tx, kHaltenFrameLength); break;
    case ProtocolKind::QsS4: m_txText = FormatHex(event.tx, kQsS4ResponseLength); break;
    default: break;
  }
}

std::string ControllerLogic::LinkStatusText(std::int32_t linkStatus) const { return ReadStatusText(linkStatus); }

void ControllerLogic::OnShowRx(const LinkEvent& event) {
  m_rxPrevText = m_rxText;
  m_rxText.clear();
  m_statusText = ReadStatusText(event.linkStatus);
  if (event.linkStatus == 0 || event.linkStatus == 300) m_captureButtonEnabled = Port().PortConnected();
  const Frame& rx = event.rx;
  switch (LinkProtocol()) {
    case ProtocolKind::Test: m_rxText = FormatHex(rx, kMaxFrameLength); break;
    case ProtocolKind::Halten: {
      m_rxText = FormatHex(rx, kHaltenFrameLength);
      const HaltenRequestFields f = DecodeHaltenRequest(rx);
      m_zeroStartText = Bit(f.zeroStart);
      m_cruiseText = Bit(f.cruise);
      m_softStartText = Bit(f.softStart);
      m_ebsText = Printf("%u", static_cast<unsigned>(f.ebsLevel));
      m_powerLimitText = Printf("%u", static_cast<unsigned>(f.limitP8));
      m_motorPolesText.clear();
      // The gear is byte 5 less its mask as plain integers: a byte smaller
      // than its mask shows as eight hex digits.
      m_gearText = Printf("%.2X", static_cast<unsigned>(f.gearCode));
      m_throttleText.clear();
      m_speedLimitText.clear();
      break;
    }
    case ProtocolKind::QsS4: {
      m_rxText = FormatHex(rx, kQsS4RequestLength);
      const QsS4RequestFields f = DecodeQsS4Request(rx);
      m_throttleText = Printf("%u", static_cast<unsigned>(f.throttle));
      m_gearText = Printf("%.2X", static_cast<unsigned>(f.gearCode));
      m_zeroStartText = Bit(f.zeroStart);
      m_cruiseText = Bit(f.cruise);
      m_softStartText = Printf("%u", static_cast<unsigned>(f.softStart));
      m_ebsText = Printf("%u", static_cast<unsigned>(f.ebsLevel));
      m_powerLimitText = Printf("%u", static_cast<unsigned>(f.powerLimit));
      m_speedLimitText = Printf("%u", static_cast<unsigned>(f.speedLimit));
      m_motorPolesText = Printf("%u", static_cast<unsigned>(f.motorPoles));
      break;
    }
    default: break;
  }
}

}  // namespace scooter
