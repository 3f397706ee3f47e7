/*
 * Prints the machine's serial devices as JSON Lines and turns the outcome into an exit status.
 * RunListPorts takes the devices from ListSerialPorts, formats each through PortListLine and
 * writes it to `out`. Complaints go to `err`, so a script can parse `out` as it is.
 */
#include "simulator/list_ports.h"

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "simulator/headless.h"

namespace scooter {

namespace {

#ifdef _WIN32
constexpr const char* kNoPortsText = "no serial port: the system lists no COM port (HARDWARE\\DEVICEMAP\\SERIALCOMM)";
#else
constexpr const char* kNoPortsText =
    "no serial port: no /dev/ttyUSB* or /dev/ttyACM* adapter, and no built-in /dev/ttyS* with a UART";
#endif

}  // namespace

bool ListPortsRequested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--list-ports") return true;
  }
  return false;
}

std::string PortListLine(const ListedPort& port) {
  nlohmann::ordered_json line;
  // A number of 0 or below becomes null rather than leaving the key out, so every line has the
  // same four keys.
  line["com"] = port.com > 0 ? nlohmann::ordered_json(port.com) : nlohmann::ordered_json(nullptr);
  line["path"] = port.port.path;
  line["by_id"] = port.port.byId.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(port.port.byId);
  line["identity"] = port.port.identity;
  // USB descriptors need not be UTF-8; a stray byte must not end the list.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

int RunListPorts(const char* program, int argc, char** /*argv*/, std::FILE* out, const DeviceRoots& roots,
                 std::FILE* err) {
  // Exactly two arguments, the program and the flag: even a repeated --list-ports is refused.
  if (argc != 2) {
    std::fprintf(err, "%s: --list-ports takes no other argument\n", program);
    return headless::kExitUsage;
  }
  const std::vector<ListedPort> ports = ListSerialPorts(roots);
  // Standard output stays a list (of none); the person reading learns why.
  if (ports.empty()) std::fprintf(err, "%s: %s\n", program, kNoPortsText);
  for (const ListedPort& port : ports) {
    const std::string line = PortListLine(port) + "\n";
    if (std::fputs(line.c_str(), out) == EOF) break;
  }
  // fputs may only fill the buffer, so a full disk can first show at the flush; ferror also
  // catches the failure that ended the loop early.
  return std::fflush(out) == 0 && !std::ferror(out) ? headless::kExitOk : headless::kExitOutputLost;
}

}  // namespace scooter
