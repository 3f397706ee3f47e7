// Any bytes given to `dozor --decode`, from memory: a frame log (the input
// is made to begin with "{" when its first byte is odd) or a capture file,
// decoded without fault, into whole JSON lines whose end line counts the
// frame and error lines above it, with the exit status that goes with them.
#include <stdio.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "monitor/dozor_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) != 0) input.insert(0, "{");
  std::FILE* in = fmemopen(input.data(), input.size(), "rb");
  if (in == nullptr) return 0;
  scooter::fuzz::CheckDecoderRun(in, [&](std::FILE* from, std::FILE* out) {
    return scooter::monitor::DecodeDozorFile(from, (data[0] & 2) != 0 ? "km12160540.txt" : "line.jsonl", out);
  });
  return 0;
}
