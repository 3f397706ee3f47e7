// PortInfoLabel: the line of both windows that says which device the COM
// number stands for, by what the device says of itself (maker, model,
// serial number, "встроенный порт" ...), or why the port could not be
// opened or was lost. Its tooltip gives the full paths. Linux needs it:
// "COM n" is only the n-th serial device found, not a name printed on the
// adapter.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "widgets/eliding_label.h"

class QLineEdit;

namespace scooter {

// What the window's logic says of its port.
struct PortChoice {
  int com = 0;
  std::string given;   // the path given with --port; "" when the COM number counts
  std::string status;  // the connection status text
  std::string reason;  // why the port cannot be opened or was lost; "" when fine
};

// The COM number (1..kComNumbers) that `path` stands for among `devices`
// (in COM order, as ListSerialDevices gives them), links followed on both
// sides; 0 when it is none of them (a pseudo-terminal, a device further
// down the list).
int ComNumberOfDevice(const std::string& path, const std::vector<std::string>& devices);
int ComNumberOfDevice(const std::string& path);

// The COM box and its arrows of a window whose port was given with --port:
// the number is then not used, so both are disabled (the data exchange
// leaves a disabled box alone), the box shows the COM number the device
// stands for, or nothing when it stands for none, and the tooltip says so.
void ShowPortGiven(QLineEdit* comBox, QWidget* comArrows, const std::string& path, int com);

class PortInfoLabel : public ElidingLabel {
 public:
  // A path too long for the line shows with its middle left out (and whole
  // in the tooltip).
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
