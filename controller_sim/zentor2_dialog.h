// CZentor2Dlg, the controller simulator's main window: a thin view over
// ControllerLogic. Every handler saves the controls into the logic's
// members, runs the logic's handler and loads the members back into the
// controls. The window owns the logic and with it the link and the port.
#pragma once

#include <functional>

#include <QDialog>
#include <QString>

#include "controller_sim/controller_logic.h"
#include "widgets/data_exchange.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace scooter {

class PortInfoLabel;
class UpDownControl;

class CZentor2Dlg : public QDialog {
 public:
  // `portOverride`: a device path from the command line, used instead of
  // the COM number.
  explicit CZentor2Dlg(const QString& portOverride = {}, QWidget* parent = nullptr);
  ~CZentor2Dlg() override;

  ControllerLogic& Logic() { return logic_; }
  // The device path given with --port, instead of the COM number (see
  // ShowPortGiven).
  void UsePort(const QString& path);

  // Data exchange over every binding: controls to members / members to
  // controls (with the button states and the port texts that go with them).
  // SaveData is false, and has told the user, when a number box holds no
  // whole number (see DataExchange::Save).
  bool SaveData();
  void LoadData();

  // The window's own items: the About box and the baud-rate dialog (only
  // while a port is connected).
  void OnAbout();
  void OnBaud();
  // What "Воспроизвести…" asks for a file with (tests answer it without a
  // dialog); the file dialog when unset.
  void SetReplayFileChooser(std::function<QString()> choose) { chooseReplayFile_ = std::move(choose); }

  PortInfoLabel* PortInfo() const { return m_portInfo; }

 private:
  void BuildControls();
  void ConnectHandlers();
  void OnLinkEvents(const std::vector<LinkEvent>& events);

  ControllerLogic logic_;
  DataExchange data_;

  // Controls the view works with beyond the bindings.
  QLineEdit* m_rxEdit = nullptr;
  QLineEdit* m_rxPrevEdit = nullptr;
  QLineEdit* m_templateEdit = nullptr;
  QLineEdit* m_txEdit = nullptr;
  QLineEdit* m_portEdit = nullptr;
  UpDownControl* m_portSpin = nullptr;
  QPushButton* m_connectButton = nullptr;
  QPushButton* m_disconnectButton = nullptr;
  QPushButton* m_singleReadButton = nullptr;
  QPushButton* m_continuousReadButton = nullptr;
  QPushButton* m_captureButton = nullptr;
  QPushButton* m_testButton = nullptr;
  QComboBox* m_protocolCombo = nullptr;
  QSlider* m_speedTimeSlider = nullptr;
  QSlider* m_powerSlider = nullptr;
  QCheckBox* m_simulateBox = nullptr;
  QLabel* m_portStatusLabel = nullptr;
  QLabel* m_statusLabel = nullptr;
  PortInfoLabel* m_portInfo = nullptr;
  struct BoxControl {
    QCheckBox* box;
    ResponseBox kind;
  };
  std::vector<BoxControl> m_responseBoxes;
  std::function<QString()> chooseReplayFile_;
};

}  // namespace scooter
