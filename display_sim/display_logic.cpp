#include "display_sim/display_logic.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "link/frame_log_text.h"
#include "protocol/hex_text.h"
#include "protocol/protocol_registry.h"
#include "simulator/status_texts.h"

namespace scooter {
DisplayLogic::DisplayLogic() : SimulatorCore(LinkRole::Display) {}

// The link stops while this object is still whole, not later in the base.
DisplayLogic::~DisplayLogic() { Shutdown(); }

int DisplayLogic::GearIndex() const { return std::clamp(m_gear, 0, kGearMax); }

void DisplayLogic::ComposeRequestTemplate() {
  const ProtocolDescription* selected = SelectedDescription();
  if (selected == nullptr) return;
  const std::optional<std::string> text =
      ComposeRequestText(*selected, {.gearCode = GearCodes[static_cast<std::size_t>(GearIndex())],
                                     .zeroStart = m_zeroStart,
                                     .cruise = m_cruise,
                                     .softStart = m_softStart,
                                     .ebsLevel = m_ebs,
                                     .maxSpeed = m_maxSpeed,
                                     .maxPower = m_maxPower,
                                     .throttle = m_throttle});
  if (text) m_templateText = *text;
}

// Every control writes the layout of the frame being sent, never the combo
// box's: after the combo box is switched during a QS-S4 run, the cruise box
// would otherwise toggle bit 0x04 of the request's motor-pole count (byte 6)
// on the wire. A field the protocol lacks changes nothing.
bool DisplayLogic::WriteRequest(std::optional<Field> field, int value) {
  const ProtocolDescription* sent = LinkDescription();
  if (sent == nullptr || !field) return false;
  Link().WithTx([&] { WriteControlField(Link().TxFrame, *sent, Direction::Request, *field, value); });
  return true;
}

void DisplayLogic::OnGearTrackbar() {
  const std::uint8_t code = GearCodes[static_cast<std::size_t>(GearIndex())];
  m_gearText = Printf("%X", code);
  // The gear is not written into TxFrame: FinalizeFrame puts GearCode into
  // every request, masked where the protocol masks it, so it follows the
  // trackbar whatever the template says.
  Link().WithTx([&] { Link().GearCode = code; });
}

void DisplayLogic::OnMaxPowerTrackbar() {
  m_maxPowerText = Printf("%i", m_maxPower);
  const ProtocolDescription* sent = LinkDescription();
  WriteRequest(sent != nullptr ? sent->maxPowerField : std::nullopt, m_maxPower);
}

void DisplayLogic::OnThrottleTrackbar() {
  m_throttleText = Printf("%i", m_throttle);
  WriteRequest(Field::Throttle, m_throttle);
}

void DisplayLogic::OnMaxSpeedTrackbar() {
  m_maxSpeedText = Printf("%i", m_maxSpeed);
  const ProtocolDescription* sent = LinkDescription();
  WriteRequest(sent != nullptr ? sent->maxSpeedField : std::nullopt, m_maxSpeed);
}

void DisplayLogic::OnAllTrackbars() {
  OnGearTrackbar();
  OnMaxPowerTrackbar();
  OnThrottleTrackbar();
  OnMaxSpeedTrackbar();
}

void DisplayLogic::OnZeroStartClicked() { WriteRequest(Field::ZeroStart, m_zeroStart != 0 ? 1 : 0); }

void DisplayLogic::OnCruiseClicked() { WriteRequest(Field::Cruise, m_cruise != 0 ? 1 : 0); }

// A bit under Halten RS, a whole byte (0 or 1) under QS-S4.
void DisplayLogic::OnSoftStartClicked() { WriteRequest(Field::SoftStart, m_softStart != 0 ? 1 : 0); }

void DisplayLogic::EbsSpin(int delta) {
  if (delta > 0 && m_ebs > 0)
    --m_ebs;
  else if (delta < 0 && m_ebs < kEbsMax)
    ++m_ebs;
  OnEbsLevel();
}

void DisplayLogic::OnEbsLevel() { WriteRequest(Field::EbsLevel, m_ebs); }

void DisplayLogic::OnSimulateClicked() {
  if (m_simulate != 0) return;  // sending starts with the next read command
  Link().StopWorkers({Worker::Sender});
  m_throttle = 0;
  OnThrottleTrackbar();
}

std::optional<int> DisplayLogic::ControlValue(const ProtocolDescription& protocol, Field field) const {
  // The limit trackbars first: under Halten RS power_limit is the maximum
  // speed's.
  if (protocol.maxSpeedField == field) return m_maxSpeed;
  if (protocol.maxPowerField == field) return m_maxPower;
  switch (field) {
    case Field::GearCode: return GearCodes[static_cast<std::size_t>(GearIndex())];
    case Field::Throttle: return m_throttle;
    case Field::ZeroStart: return m_zeroStart != 0 ? 1 : 0;
    case Field::Cruise: return m_cruise != 0 ? 1 : 0;
    case Field::SoftStart: return m_softStart != 0 ? 1 : 0;
    case Field::EbsLevel: return m_ebs;
    default: return std::nullopt;
  }
}

void DisplayLogic::MoveControl(const ProtocolDescription& protocol, Field field, int value) {
  const int box = value != 0 ? 1 : 0;
  if (protocol.maxSpeedField == field) {
    m_maxSpeed = std::clamp(value, 0, kMaxSpeedMax);
    OnMaxSpeedTrackbar();
  } else if (protocol.maxPowerField == field) {
    m_maxPower = std::clamp(value, 0, kMaxPowerMax);
    OnMaxPowerTrackbar();
  } else if (field == Field::GearCode) {
    const auto distance = [value](std::uint8_t code) { return std::abs(value - static_cast<int>(code)); };
    const auto nearest = std::min_element(GearCodes.begin(), GearCodes.end(),
                                          [&](std::uint8_t a, std::uint8_t b) { return distance(a) < distance(b); });
    m_gear = static_cast<int>(nearest - GearCodes.begin());
    OnGearTrackbar();
  } else if (field == Field::Throttle) {
    m_throttle = std::clamp(value, 0, kThrottleMax);
    OnThrottleTrackbar();
  } else if (field == Field::ZeroStart) {
    m_zeroStart = box;
    OnZeroStartClicked();
  } else if (field == Field::Cruise) {
    m_cruise = box;
    OnCruiseClicked();
  } else if (field == Field::SoftStart) {
    m_softStart = box;
    OnSoftStartClicked();
  } else if (field == Field::EbsLevel) {
    m_ebs = std::clamp(value, 0, kEbsMax);
    OnEbsLevel();
  }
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
  const ProtocolDescription* sent = LinkDescription();
  if (sent != nullptr && sent->framesSent) m_txText = FormatHex(event.tx, FrameLength(*sent, Direction::Request));
}

void DisplayLogic::OnShowRx(const LinkEvent& event) {
  if (const ProtocolDescription* read = FindProtocol(event.record.protocol)) ShowResponse(*read, event);
  m_statusText = LinkStatusText(event.linkStatus);
  if (event.linkStatus == kLinkStatusNoFirstFrame || event.linkStatus == kLinkStatusCaptureWritten)
    m_captureButtonEnabled = Port().PortConnected();
}

void DisplayLogic::ShowResponse(const ProtocolDescription& read, const LinkEvent& event) {
  constexpr Direction kResponse = Direction::Response;
  const std::size_t length = FrameLength(read, kResponse);
  const bool masked = Masked(read, kResponse);
  // A capture of a masked line updates the raw line alone: "Расшифровка",
  // V/T and P go on showing the response the reads took last.
  const FrameLogEntry& record = event.record;
  if (event.reader != Worker::Capture || !masked) {
    shown_ = record;
  }
  if (masked) {
    // "Расшифровка" is the response unmasked, without its checksum.
    m_decodedText = FormatHex(shown_.hasUnmasked ? shown_.unmasked : shown_.bytes, length - 1);
  } else if (!HasFields(read, kResponse)) {
    m_decodedText.clear();  // nothing decoded (the test mode)
  } else {
    // Nothing is masked, so "Расшифровка" keeps the response before.
    m_decodedText = m_rawText;
  }
  m_rawText = FormatHex(record.bytes, record.length);
  const std::vector<FieldValue> fields = DecodeFrameFields(shown_);
  // V/T shows the speed as the response carries it: a time or a period.
  for (Field speed : {Field::SpeedTime, Field::SpeedPeriod}) {
    if (const std::optional<int> value = ValueOf(fields, speed)) m_speedTime = *value;
  }
  if (const std::optional<int> value = ValueOf(fields, Field::Power)) m_power = *value;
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
