// A virtual cable for tests: a pseudo-terminal pair. The program under test
// opens SlavePath() like any serial device; the test plays the far device on
// the master side.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace scooter::testing {

class PtyPair {
 public:
  PtyPair();   // fails the calling test (ADD_FAILURE) when no pty can be made
  ~PtyPair();  // closes whatever is still open
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool Ok() const { return master_ >= 0; }
  const std::string& SlavePath() const { return slavePath_; }
  int MasterFd() const { return master_; }

  // Writes all bytes to the master (the device speaks), within `timeout`.
  void Send(const std::vector<std::uint8_t>& bytes, std::chrono::milliseconds timeout = std::chrono::seconds(2));
  // Reads up to n bytes from the master within `timeout` (what the program sent).
  std::vector<std::uint8_t> Receive(std::size_t n, std::chrono::milliseconds timeout);
  // Closes the master: the far end of the cable goes away.
  void CloseMaster();
  // Sets the line to a rate and framing the programs never use, so a port
  // left at theirs shows; returns the settings as the line then reads them.
  termios MarkSettings();

 private:
  int master_ = -1;
  int slaveHold_ = -1;  // keeps the slave side alive until the program opens it
  std::string slavePath_;
};

}  // namespace scooter::testing
