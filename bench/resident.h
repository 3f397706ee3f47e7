// Resident memory of a process as the kernel counts it (VmRSS), for the
// benchmarks that watch memory.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

// In KiB; 0 when it cannot be read. `pid` 0 means this process.
inline long ResidentKiB(pid_t pid = 0) {
  std::ifstream status("/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    status.ignore(256, '\n');
  }
  return 0;
}
