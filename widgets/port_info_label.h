// PortInfoLabel: the line of both windows that says which device the COM
// number stands for, by what the device says of itself (maker, model,
// serial number, "встроенный порт" ...), or why the port could not be
// opened or was lost. Its tooltip gives the full paths. Linux needs it:
// "COM n" is only the n-th serial device found, not a name printed on the
// adapter.
#pragma once

#include <QLabel>
#include <string>

namespace scooter {

class SimulatorCore;

class PortInfoLabel : public QLabel {
 public:
  explicit PortInfoLabel(QWidget* parent);

  // Shows the port `logic` opens (the path given with --port, else the
  // device of its COM number) or its m_portReason. Identifying a device
  // reads /dev and /sys: it is redone only when the number, the path given,
  // the connection status or the reason changed, not at every frame shown.
  void Show(const SimulatorCore& logic);

 private:
  std::string shownKey_;
};

}  // namespace scooter
