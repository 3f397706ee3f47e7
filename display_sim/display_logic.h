// The display simulator's window logic, without widgets: the members that
// COstrelDlg binds to its controls, the composition of the request it sends
// (template, gear code, trackbars, check boxes, EBS level, the simulate
// switch) and the display of the controller's responses.
//
// Everything here runs on the window's thread. The view saves its controls
// into the members, calls one handler, and loads the members back. The only
// data shared with the workers are the link's TxFrame and GearCode, which the
// handlers change through WithTx (waiting at most kLockWait, skipping the change
// when the lock is not obtained); what the workers report arrives as LinkEvent
// snapshots, so showing it takes no lock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/protocol_registry.h"
#include "simulator/simulator_core.h"

namespace scooter {

// Gear code by gear trackbar position 0..7.
inline constexpr std::array<std::uint8_t, 8> GearCodes = {0x01, 0x02, 0x03, 0x05, 0x07, 0x0A, 0x0D, 0x0F};

inline constexpr int kGearMax = 7;
inline constexpr int kMaxPowerMax = 100;
inline constexpr int kThrottleMax = 1100;
inline constexpr int kMaxSpeedMax = 100;
inline constexpr int kEbsMax = 2;

class DisplayLogic : public SimulatorCore {
 public:
  DisplayLogic();
  ~DisplayLogic() override;

  // Members bound to the dialog's controls, named as in OstrelControl (the base
  // class holds the port number, protocol, status texts, simulate box and
  // template).
  std::string m_rawText;      // RawResponse: the response as received
  std::string m_decodedText;  // DecodedResponse: "Расшифровка"
  std::string m_txText;       // Request: the request being sent
  int m_speedTime = 0;        // SpeedTime: V/T
  int m_power = 0;            // Power: P
  int m_gear = 3;             // GearTrackbar, 0..7
  std::string m_gearText;     // GearCode: the gear code in hex
  int m_maxPower = 1;         // MaxPowerTrackbar, 0..100
  std::string m_maxPowerText = "1";
  int m_zeroStart = 0;  // ZeroStart
  int m_cruise = 0;     // Cruise
  int m_softStart = 1;  // SoftStart
  int m_ebs = 1;        // Ebs, the spin keeps it within 0..2
  int m_throttle = 0;   // ThrottleTrackbar, 0..1100
  int m_maxSpeed = 90;  // MaxSpeedTrackbar, 0..100
  std::string m_throttleText;
  std::string m_maxSpeedText = "90";

  // Writes the default request text of the protocol m_protocol selects into
  // m_templateText (one without a composed text, the test mode, leaves it
  // alone).
  void ComposeRequestTemplate();

  // Trackbar handlers: each sets its text and writes its field into TxFrame
  // by the table of the protocol being sent (the limit trackbars' fields are
  // the description's maxSpeedField and maxPowerField). The view runs them whenever a position is
  // set, and once when the window first shows.
  void OnGearTrackbar();
  void OnMaxPowerTrackbar();
  void OnThrottleTrackbar();
  void OnMaxSpeedTrackbar();
  // All four, as when the window first draws them.
  void OnAllTrackbars();

  // Check boxes: set or clear their bit in the frame being sent.
  void OnZeroStartClicked();
  void OnCruiseClicked();
  void OnSoftStartClicked();

  // The EBS spin: up arrow (negative delta) raises the level, down lowers
  // it, within 0..2; then the level goes into the frame.
  void EbsSpin(int delta);
  // Writes m_ebs into the frame being sent, as the spin does.
  void OnEbsLevel();

  // "имит. БК": unticking it stops the sender and sets the throttle to 0;
  // ticking it sends nothing until the next read command.
  void OnSimulateClicked();

  // The hidden status button: LinkStatus as "%i " (and "(TimeOut)" for 0).
  void StatusCheck();

 protected:
  void ComposeTemplate() override { ComposeRequestTemplate(); }
  void OnShowTx(const LinkEvent& event) override;
  void OnShowRx(const LinkEvent& event) override;
  void OnReaderTimedOut(const LinkEvent& event) override;
  std::string LinkStatusText(std::int32_t linkStatus) const override;
  // Parsing the template writes over the trackbars' fields: write them again
  // so the frames sent follow the trackbars.
  void OnTemplateParsed() override { OnAllTrackbars(); }
  // The gear trackbar writes gear_code (the nearest of its codes), the
  // limit trackbars the description's maxSpeedField and maxPowerField, the
  // throttle trackbar throttle, the boxes zero_start, cruise and soft_start,
  // the EBS spin ebs_level.
  std::optional<int> ControlValue(const ProtocolDescription& protocol, Field field) const override;
  void MoveControl(const ProtocolDescription& protocol, Field field, int value) override;

 private:
  int GearIndex() const;
  // Writes `field` of the frame being sent through the table of the
  // protocol being sent (WriteControlField); no field writes nothing.
  bool WriteRequest(std::optional<Field> field, int value);
  // A response read under `read`: the raw and decoded lines, V/T and P.
  void ShowResponse(const ProtocolDescription& read, const LinkEvent& event);

  // The record of the response the decoded line, V/T and P show: the frame
  // of every read, but not of a capture on a masked line.
  FrameLogEntry shown_{};
};

}  // namespace scooter
