// The controller simulator's window logic, without widgets: the members that
// CZentor2Dlg binds to its controls, the composition of the response it
// sends (template, V/T and P trackbars, brake, cruise-confirmation and error
// boxes, the simulate switch), the display of the display's requests and the
// hidden test button.
//
// Everything here runs on the window's thread. The view saves its controls
// into the members, calls one handler and loads the members back. The only
// data shared with the workers is the link's TxFrame, which the handlers
// change through WithTx (waiting at most kLockWait and skipping the change
// when the lock is not obtained); what the workers report arrives as
// LinkEvent snapshots, so showing it takes no lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "simulator/simulator_core.h"
#include "simulator/status_texts.h"

namespace scooter {

inline constexpr int kSpeedTimeMax = 1024;  // V/T trackbar 0..1024
inline constexpr int kPowerMax = 100;       // P trackbar 0..100

// The test protocol's raw line ruler: offsets of the 20 bytes it shows.
inline constexpr const char* kRawRuler = "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13";

// The read status line for a LinkStatus value.
std::string ReadStatusText(std::int32_t linkStatus);
// The hidden test button's text for a LinkStatus value: "%i " and a hint.
std::string TestStatusText(std::int32_t linkStatus);

// The response boxes that set or clear one bit of the frame being sent.
enum class ResponseBox { Brake, CruiseConfirm, ErrE06, ErrE07, ErrE08, ErrE09, ErrE11 };

class ControllerLogic : public SimulatorCore {
 public:
  ControllerLogic();
  ~ControllerLogic() override;

  // Members bound to the dialog's controls, named as in ZentorControl (the base
  // class holds the port number, protocol, status texts, simulate box and
  // template).
  std::string m_rxText;          // Request: the latest request
  std::string m_rxPrevText;      // PreviousRequest: the request before it
  std::string m_txText;          // Response: the response being sent
  std::string m_zeroStartText;   // ZeroStart
  std::string m_cruiseText;      // Cruise
  std::string m_softStartText;   // SoftStart
  std::string m_ebsText;         // Ebs
  std::string m_powerLimitText;  // PowerLimit
  int m_speedTimePos = 0;        // SpeedTimeTrackbar, 0..1024
  int m_powerPos = 5;            // PowerTrackbar, 0..100
  int m_speedTime = 0;           // SpeedTime: the V/T value sent
  int m_power = 5;               // Power: the P value sent
  int m_brake = 0;               // Brake
  std::string m_spareText;       // Spare, never written
  std::string m_throttleText;    // Throttle
  std::string m_gearText;        // Gear
  std::string m_speedLimitText;  // SpeedLimit
  std::string m_motorPolesText;  // MotorPoles
  int m_cruiseConfirm = 0;       // CruiseConfirm
  int m_errE06 = 0;              // ErrE06
  int m_errE07 = 0;              // ErrE07
  int m_errE08 = 0;              // ErrE08
  int m_errE09 = 0;              // ErrE09
  int m_errE11 = 0;              // ErrE11
  // Why the hidden test button could not write the mask table ("" when it could).
  std::string m_dumpError;

  // Writes the default response text of the protocol m_protocol selects
  // into m_templateText (one without a composed text, the test mode, leaves
  // it alone). Where the description says so (QS-S4) it clears the
  // cruise-confirmation box, which that text never carries.
  void ComposeResponseTemplate();

  // Trackbar handlers: V/T sets m_speedTime (the value its field takes in
  // the frame being sent: the position under Halten RS, the speed period
  // under QS-S4; see SpeedControl) and P sets m_power, and both write their
  // fields into the frame being sent.
  // The view runs them whenever a position is set, and once when the window
  // first shows.
  void OnSpeedTimeTrackbar();
  void OnPowerTrackbar();
  void OnAllTrackbars();

  // A response box was clicked: set or clear its field in the frame being
  // sent (a field the protocol being sent lacks changes nothing).
  void OnResponseBoxClicked(ResponseBox box);
  int& BoxMember(ResponseBox box) { return this->*BoxMemberOf(box); }
  static int ControllerLogic::* BoxMemberOf(ResponseBox box);

  // "Имитиров. ответ КМ": clearing it stops the sender; ticking it sends
  // nothing until the next read command.
  void OnSimulateClicked();

  // The hidden "t" button: writes the mask table file into `dir`, then
  // shows the column ruler (a protocol that sends no frames: the test mode)
  // or LinkStatus with its hint.
  void OnTestButton(const std::filesystem::path& dir = ".");

 protected:
  void ComposeTemplate() override { ComposeResponseTemplate(); }
  void OnShowTx(const LinkEvent& event) override;
  void OnShowRx(const LinkEvent& event) override;
  std::string LinkStatusText(std::int32_t linkStatus) const override;
  // A reader that timed out shows it ("Time Out", or "03" when the display
  // fell silent during a continuous read).
  void OnReaderTimedOut(const LinkEvent& event) override;
  // Parsing the template writes over the trackbars' fields: write them again
  // so the frames sent follow the trackbars.
  void OnTemplateParsed() override { OnAllTrackbars(); }
  // The V/T trackbar writes the description's SpeedControl field (the
  // nearest value a position gives), the P trackbar power, the response
  // boxes brake, cruise_confirm and e06 .. e11.
  std::optional<int> ControlValue(const ProtocolDescription& protocol, Field field) const override;
  void MoveControl(const ProtocolDescription& protocol, Field field, int value) override;
};

}  // namespace scooter
