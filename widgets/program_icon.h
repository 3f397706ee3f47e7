// A program's icon for its window and About box, from the PNGs drawn in
// data/icons/ that the program embeds as resources (:/icons/NAME-SIZE.png),
// the same pictures the desktop shows for the installed program.
#pragma once

#include <QIcon>
#include <QString>

namespace scooter {

// `name` is the program's command: "zentor2", "ostrel".
QIcon ProgramIcon(const QString& name);

}  // namespace scooter
