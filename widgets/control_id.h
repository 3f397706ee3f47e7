// The windows keep the numeric control identifiers of their dialog
// templates as object names ("1030"), so tests and the views find a control
// by the number every table of the programs uses.
#pragma once

#include <QString>
#include <QWidget>

namespace scooter {

inline void SetControlId(QWidget* control, int id) { control->setObjectName(QString::number(id)); }

template <typename T>
T* FindControl(const QWidget* window, int id) {
  return window->findChild<T*>(QString::number(id));
}

}  // namespace scooter
