#include "simulator/list_ports.h"

#include <string_view>

#include <nlohmann/json.hpp>

#include "simulator/headless.h"

namespace scooter {

bool ListPortsRequested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--list-ports") return true;
  }
  return false;
}

std::string PortListLine(const ListedPort& port) {
  nlohmann::ordered_json line;
  line["com"] = port.com > 0 ? nlohmann::ordered_json(port.com) : nlohmann::ordered_json(nullptr);
  line["path"] = port.port.path;
  line["by_id"] = port.port.byId.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(port.port.byId);
  line["identity"] = port.port.identity;
  // USB descriptors need not be UTF-8; a stray byte must not end the list.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

int RunListPorts(const char* program, int argc, char** /*argv*/, std::FILE* out, const DeviceRoots& roots) {
  if (argc != 2) {
    std::fprintf(stderr, "%s: --list-ports takes no other argument\n", program);
    return headless::kExitUsage;
  }
  for (const ListedPort& port : ListSerialPorts(roots)) {
    const std::string line = PortListLine(port) + "\n";
    if (std::fputs(line.c_str(), out) == EOF) break;
  }
  return std::fflush(out) == 0 && !std::ferror(out) ? headless::kExitOk : headless::kExitOutputLost;
}

}  // namespace scooter
