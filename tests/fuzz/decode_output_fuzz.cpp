// The programs' --decode as a whole, from memory: whatever a capture file
// holds (bytes that are no UTF-8 among them), its events come out as whole
// JSON lines whose end line counts the frame and error lines above it, with
// the exit status that goes with them. The first byte picks the file's name.
#include <stdio.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "simulator/decode_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr const char* kNames[] = {"bk12160540.txt", "km12160540.txt", "capture.txt"};
  std::FILE* in = fmemopen(const_cast<std::uint8_t*>(data + 1), size - 1, "rb");
  if (in == nullptr) return 0;
  scooter::fuzz::CheckDecoderRun(
      in, [&](std::FILE* from, std::FILE* out) { return scooter::DecodeCaptureFile(from, kNames[data[0] % 3], out); });
  return 0;
}
