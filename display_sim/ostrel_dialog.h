// COstrelDlg, the display simulator's main window: a thin view over
// DisplayLogic. Every control keeps its numeric identifier as its object
// name (see serial/ui/control_id.h). Each handler saves the controls into
// the logic's members, runs the logic's handler and loads the members back.
#pragma once

#include <QDialog>
#include <string>

#include "display_sim/display_logic.h"
#include "serial/ui/data_exchange.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace scooter {

// Identifiers of the system commands that the window handles.
inline constexpr int ID_SYS_ABOUT = 16;
inline constexpr int ID_SYS_BAUD = 114;

class COstrelDlg : public QDialog {
 public:
  explicit COstrelDlg(QWidget* parent = nullptr);
  ~COstrelDlg() override;  // stops the link before the window goes

  DisplayLogic& Logic() { return logic_; }

  // The system commands of the window's own items (About, "Скорость ...").
  void OnSysCommand(int id);
  void ShowAbout();
  void ShowBaudDialog();  // only while a port is connected

  // Controls to members / members to controls. SaveData is false, and has
  // told the user, when a number box holds no whole number (see
  // DataExchange::Save).
  bool SaveData();
  void LoadData();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void accept() override;

 private:
  void BuildControls();
  void BindData();
  // Save, act, load: the pattern of every handler that shows its outcome.
  // A save refused ends the handler before it acts.
  template <typename Step>
  void Run(Step&& step) {
    if (!SaveData()) return;
    step();
    LoadData();
  }
  void ShowPortInfo();

  DisplayLogic logic_;
  DataExchange exchange_;
  QFont hexFont_;

  QPushButton* singleReadButton_ = nullptr;    // 1006
  QPushButton* autoReadButton_ = nullptr;      // 1007
  QPushButton* captureButton_ = nullptr;       // 1030
  QLabel* portInfo_ = nullptr;  // which device the COM number stands for, or why it failed
  std::string shownPortKey_;  // what portInfo_ was last made from
};

}  // namespace scooter
