// What the termios and the Win32 device share beyond the public interface.
#pragma once

#include <string>

#include "serial/serial_device.h"

namespace scooter {

// Whether the rate read back confirms the rate set. A driver that cannot
// divide its clock exactly runs the nearest rate it can and reports that;
// within 2 % both ends of a line still understand each other.
inline bool RateConfirmed(unsigned running, unsigned wanted) {
  const unsigned long long difference = running > wanted ? running - wanted : wanted - running;
  return running != 0 && difference * 50 <= wanted;
}

inline bool LineSettingsInRange(const LineSettings& settings, std::string& error) {
  if (settings.dataBits < 5 || settings.dataBits > 8 || (settings.stopBits != 1 && settings.stopBits != 2) ||
      (settings.parity != 'N' && settings.parity != 'E' && settings.parity != 'O')) {
    error = "line settings out of range (parity N/E/O, data 5 to 8, stop 1 or 2)";
    return false;
  }
  return true;
}

}  // namespace scooter
