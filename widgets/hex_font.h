// The font of the hex frame boxes: "Courier New" at 12 pixels, or the
// metric-compatible "Liberation Mono" where Courier New is not installed.
#pragma once

#include <QFont>

namespace scooter {

QFont MakeHexFont();

}  // namespace scooter
