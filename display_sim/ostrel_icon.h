// The program's icon, drawn once (a small display face), for the window and
// the About box.
#pragma once

#include <QIcon>

namespace scooter {

QIcon OstrelIcon();

}  // namespace scooter
