#include "controller_sim/controller_logic.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "link/frame_log_text.h"
#include "link/whole_file.h"
#include "protocol/hex_text.h"
#include "protocol/protocol_registry.h"

namespace scooter {
namespace {

// The field each response box sets or clears in the frame being sent; the
// table of the protocol being sent says where it lies (under Halten RS the
// cruise confirmation and E08 share a bit).
constexpr Field FieldOf(ResponseBox box) {
  switch (box) {
    case ResponseBox::Brake: return Field::Brake;
    case ResponseBox::CruiseConfirm: return Field::CruiseConfirm;
    case ResponseBox::ErrE06: return Field::ErrE06;
    case ResponseBox::ErrE07: return Field::ErrE07;
    case ResponseBox::ErrE08: return Field::ErrE08;
    case ResponseBox::ErrE09: return Field::ErrE09;
    case ResponseBox::ErrE11: return Field::ErrE11;
  }
  return Field::Brake;
}

constexpr ResponseBox kResponseBoxes[] = {ResponseBox::Brake,  ResponseBox::CruiseConfirm, ResponseBox::ErrE06,
                                          ResponseBox::ErrE07, ResponseBox::ErrE08,        ResponseBox::ErrE09,
                                          ResponseBox::ErrE11};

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
  const ProtocolDescription* selected = SelectedDescription();
  if (selected == nullptr) return;
  if (selected->composeClearsCruiseConfirm) m_cruiseConfirm = 0;
  // The V/T value comes from the trackbar itself: the V/T box may still show
  // the other protocol's value when the combo box was switched a moment ago.
  const std::optional<std::string> text = ComposeResponseText(*selected, {.brake = m_brake,
                                                                          .cruiseConfirm = m_cruiseConfirm,
                                                                          .errE06 = m_errE06,
                                                                          .errE07 = m_errE07,
                                                                          .errE08 = m_errE08,
                                                                          .errE09 = m_errE09,
                                                                          .errE11 = m_errE11,
                                                                          .speedPosition = m_speedTimePos,
                                                                          .power = m_powerPos});
  if (text) m_templateText = *text;
}

void ControllerLogic::OnSpeedTimeTrackbar() {
  m_speedTimePos = std::clamp(m_speedTimePos, 0, kSpeedTimeMax);
  const int position = m_speedTimePos;
  const ProtocolDescription* sent = LinkDescription();
  const bool stored = Link().WithTx([&] {
    const SpeedControl* speed = sent != nullptr ? SpeedControlOf(*sent) : nullptr;
    if (speed != nullptr) SetField(Link().TxFrame, *sent, Direction::Response, speed->field, speed->ValueOf(position));
  });
  // A frame left unchanged keeps the value shown unchanged too.
  if (!stored) return;
  // The V/T box shows what the frame being sent carries, also after the combo
  // box was switched while frames go out. Before a read has started the link
  // under a protocol that sends frames, no frame has a layout yet: it shows
  // what the first read will send, by the combo box.
  const bool framesSent = sent != nullptr && sent->framesSent;
  const ProtocolDescription* shown = framesSent ? sent : SelectedDescription();
  const SpeedControl* speed = shown != nullptr ? SpeedControlOf(*shown) : nullptr;
  if (speed != nullptr) m_speedTime = speed->ValueOf(position);
}

void ControllerLogic::OnPowerTrackbar() {
  m_powerPos = std::clamp(m_powerPos, 0, kPowerMax);
  m_power = m_powerPos;
  const ProtocolDescription* sent = LinkDescription();
  Link().WithTx([&] {
    if (sent != nullptr) SetField(Link().TxFrame, *sent, Direction::Response, Field::Power, m_powerPos);
  });
}

void ControllerLogic::OnAllTrackbars() {
  OnSpeedTimeTrackbar();
  OnPowerTrackbar();
}

int ControllerLogic::* ControllerLogic::BoxMemberOf(ResponseBox box) {
  switch (box) {
    case ResponseBox::Brake: return &ControllerLogic::m_brake;
    case ResponseBox::CruiseConfirm: return &ControllerLogic::m_cruiseConfirm;
    case ResponseBox::ErrE06: return &ControllerLogic::m_errE06;
    case ResponseBox::ErrE07: return &ControllerLogic::m_errE07;
    case ResponseBox::ErrE08: return &ControllerLogic::m_errE08;
    case ResponseBox::ErrE09: return &ControllerLogic::m_errE09;
    case ResponseBox::ErrE11: return &ControllerLogic::m_errE11;
  }
  return &ControllerLogic::m_brake;
}

// The boxes write the layout of the frame being sent. Taking the layout from
// the combo box instead would, after the combo box is switched while frames
// are sent, put QS-S4 bits into a Halten RS response on the wire.
void ControllerLogic::OnResponseBoxClicked(ResponseBox box) {
  const int on = BoxMember(box) != 0 ? 1 : 0;
  const ProtocolDescription* sent = LinkDescription();
  Link().WithTx([&] {
    if (sent != nullptr) SetField(Link().TxFrame, *sent, Direction::Response, FieldOf(box), on);
  });
}

std::optional<int> ControllerLogic::ControlValue(const ProtocolDescription& protocol, Field field) const {
  const SpeedControl* speed = SpeedControlOf(protocol);
  if (speed != nullptr && speed->field == field) return speed->ValueOf(std::clamp(m_speedTimePos, 0, kSpeedTimeMax));
  if (field == Field::Power) return std::clamp(m_powerPos, 0, kPowerMax);
  for (ResponseBox box : kResponseBoxes) {
    if (FieldOf(box) == field) return this->*BoxMemberOf(box) != 0 ? 1 : 0;
  }
  return std::nullopt;
}

void ControllerLogic::MoveControl(const ProtocolDescription& protocol, Field field, int value) {
  const SpeedControl* speed = SpeedControlOf(protocol);
  if (speed != nullptr && speed->field == field) {
    // The position whose value comes nearest (the first of equals): under
    // QS-S4 a period is odd, or 6000 at standstill.
    int best = 0;
    for (int position = 1; position <= kSpeedTimeMax; ++position) {
      if (std::abs(speed->ValueOf(position) - value) < std::abs(speed->ValueOf(best) - value)) best = position;
    }
    m_speedTimePos = best;
    OnSpeedTimeTrackbar();
    return;
  }
  if (field == Field::Power) {
    m_powerPos = std::clamp(value, 0, kPowerMax);
    OnPowerTrackbar();
    return;
  }
  for (ResponseBox box : kResponseBoxes) {
    if (FieldOf(box) == field) {
      BoxMember(box) = value != 0 ? 1 : 0;
      OnResponseBoxClicked(box);
      return;
    }
  }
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
  const ProtocolDescription* selected = SelectedDescription();
  if (selected != nullptr && !selected->framesSent) {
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
  const ProtocolDescription* sent = LinkDescription();
  if (sent != nullptr && sent->framesSent) m_txText = FormatHex(event.tx, FrameLength(*sent, Direction::Response));
}

std::string ControllerLogic::LinkStatusText(std::int32_t linkStatus) const { return ReadStatusText(linkStatus); }

void ControllerLogic::OnShowRx(const LinkEvent& event) {
  m_rxPrevText = m_rxText;
  m_rxText.clear();
  m_statusText = ReadStatusText(event.linkStatus);
  if (event.linkStatus == 0 || event.linkStatus == 300) m_captureButtonEnabled = Port().PortConnected();
  const FrameLogEntry& record = event.record;
  const ProtocolDescription* read = FindProtocol(record.protocol);
  if (read == nullptr) return;
  m_rxText = FormatHex(record.bytes, record.length);
  const std::vector<FieldValue> fields = DecodeFrameFields(record);
  // A protocol without fields (the test mode) leaves the boxes as they were.
  if (fields.empty()) return;
  // A box the protocol has no field for is cleared. The gear code is shown
  // in hex, a negative one (a byte below its mask) as eight digits.
  const auto show = [&fields](std::string& box, Field field, const char* format) {
    const std::optional<int> value = ValueOf(fields, field);
    box = value ? Printf(format, static_cast<unsigned>(*value)) : std::string();
  };
  show(m_throttleText, Field::Throttle, "%u");
  show(m_gearText, Field::GearCode, "%.2X");
  show(m_zeroStartText, Field::ZeroStart, "%u");
  show(m_cruiseText, Field::Cruise, "%u");
  show(m_softStartText, Field::SoftStart, "%u");
  show(m_ebsText, Field::EbsLevel, "%u");
  show(m_powerLimitText, Field::PowerLimit, "%u");
  show(m_speedLimitText, Field::SpeedLimit, "%u");
  show(m_motorPolesText, Field::MotorPoles, "%u");
}

}  // namespace scooter
