// The windows keep the numeric control identifiers of their dialog
// templates as object names ("1030"), so tests and the views find a control
// by the number every table of the programs uses. Each program names its
// numbers in one enum (controller_sim/zentor2_controls.h,
// display_sim/ostrel_controls.h); the controls both windows have under the
// same numbers, which the shared command line presses, are named here.
#pragma once

#include <QString>
#include <QWidget>

#include <type_traits>

namespace scooter {

template <typename Id>
concept ControlIdType = std::is_enum_v<Id> || std::is_same_v<Id, int>;

template <ControlIdType Id>
constexpr int ControlNumber(Id id) {
  return static_cast<int>(id);
}

// The same control, at the same number, in both windows.
enum class SharedControl : int {
  Quit = 2,
  Connect = 1004,
  Disconnect = 1005,
  SingleRead = 1006,
  ContinuousRead = 1007,
  Protocol = 1008,
};

template <ControlIdType Id>
void SetControlId(QWidget* control, Id id) {
  control->setObjectName(QString::number(ControlNumber(id)));
}

template <typename T, ControlIdType Id>
T* FindControl(const QWidget* window, Id id) {
  return window->findChild<T*>(QString::number(ControlNumber(id)));
}

}  // namespace scooter
