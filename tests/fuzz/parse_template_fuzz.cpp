// Whatever the user types into the template box, parsing stays inside the
// frame and never stores more than the count allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/hex_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t maxCount = data[0] % 32;  // also beyond the frame's size
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  scooter::Frame tx;
  tx.fill(0xA5);
  const std::size_t stored = scooter::ParseTemplate(text, maxCount, tx);
  if (stored > maxCount || stored > tx.size()) std::abort();
  for (std::size_t i = stored; i < tx.size(); ++i)
    if (tx[i] != 0xA5) std::abort();  // bytes not stored keep their values
  return 0;
}
