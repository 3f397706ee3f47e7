// PortInfoLabel: the line of both windows that says which device the COM
// number stands for, by what the device says of itself (maker, model,
// serial number, "встроенный порт" ...), or why the port could not be
// opened or was lost. Its tooltip gives the full paths. Linux needs it:
// "COM n" is only the n-th serial device found, not a name printed on the
// adapter.
#pragma once

#include <QLabel>
#include <functional>
#include <string>

namespace scooter {

// What the window's logic says of its port.
struct PortChoice {
  int com = 0;
  std::string given;   // the path given with --port; "" when the COM number counts
  std::string status;  // the connection status text
  std::string reason;  // why the port cannot be opened or was lost; "" when fine
};

class PortInfoLabel : public QLabel {
 public:
  explicit PortInfoLabel(QWidget* parent);

  // Shows the port opened (the path given, else `deviceOfCom()`, the
  // device of the COM number) or the reason. Listing and identifying
  // devices reads /dev and /sys: it is redone only when the choice changed,
  // not at every frame shown.
  void Show(const PortChoice& choice, const std::function<std::string()>& deviceOfCom);

  // The same for a window's logic (a SimulatorCore; widgets sit beside the
  // simulator layer, so it is named only here, in the caller's code).
  template <typename Logic>
  void Show(const Logic& logic) {
    Show({logic.m_portNumber, logic.PortOverride(), logic.m_portStatusText, logic.m_portReason},
         [&logic] { return logic.DevicePathForPort(); });
  }

 private:
  std::string shownKey_;
};

}  // namespace scooter
