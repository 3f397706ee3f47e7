/*
 * Builds one icon from two embedded PNGs, 48 and 256 pixels, found by name.
 */
#include "widgets/program_icon.h"

namespace scooter {

QIcon ProgramIcon(const QString& name) {
  QIcon icon;
  for (const int size : {48, 256})
    icon.addFile(QStringLiteral(":/icons/%1-%2.png").arg(name).arg(size), QSize(size, size));
  return icon;
}

}  // namespace scooter
