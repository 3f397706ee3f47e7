// COstrelDlg, the display simulator's main window: a thin view over
// DisplayLogic. Every control keeps its numeric identifier as its object
// name (see widgets/control_id.h and ostrel_controls.h). Each handler saves the controls into
// the logic's members, runs the logic's handler and loads the members back.
#pragma once

#include <functional>

#include <QDialog>

#include "display_sim/display_logic.h"
#include "widgets/data_exchange.h"

class QLabel;
class QPushButton;

namespace scooter {

class PortInfoLabel;

class COstrelDlg : public QDialog {
 public:
  explicit COstrelDlg(QWidget* parent = nullptr);
  ~COstrelDlg() override;  // stops the link before the window goes

  DisplayLogic& Logic() { return logic_; }
  // The device path given with --port, instead of the COM number (see
  // ShowPortGiven).
  void UsePort(const QString& path);

  // The window's own items: the About box and the baud-rate dialog (only
  // while a port is connected).
  void OnAbout();
  void OnBaud();
  // What "Воспроизвести…" asks for a file with (tests answer it without a
  // dialog); the file dialog when unset.
  void SetReplayFileChooser(std::function<QString()> choose) { chooseReplayFile_ = std::move(choose); }

  PortInfoLabel* PortInfo() const { return portInfo_; }

  // Controls to members / members to controls. SaveData is false, and has
  // told the user, when a number box holds no whole number (see
  // DataExchange::Save).
  bool SaveData();
  void LoadData();

 private:
  void BuildControls();
  void BindData();

  DisplayLogic logic_;
  DataExchange exchange_;

  QPushButton* singleReadButton_ = nullptr;
  QPushButton* autoReadButton_ = nullptr;  // continuous read
  QPushButton* captureButton_ = nullptr;
  QLabel* statusLabel_ = nullptr;  // read status
  PortInfoLabel* portInfo_ = nullptr;
  std::function<QString()> chooseReplayFile_;
};

}  // namespace scooter
