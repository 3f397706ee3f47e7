// Any bytes as a file to play back (--replay, "Воспроизвести…"): read
// without fault in bounded memory, and either a plan of frames the program
// can send or a refusal that says why. The first byte picks the file's name
// (a frame log, a "bk" or a "km" capture), the program's role and whether
// both directions are kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_input.h"
#include "simulator/replay_file.h"

using namespace scooter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr const char* kNames[] = {"log.jsonl", "bk12160540.txt", "km12160540.txt", "capture.txt"};
  const std::uint8_t pick = data[0];
  const auto path = fuzz::WriteScratchFile(kNames[pick % 4], data + 1, size - 1);
  const LinkRole role = (pick & 4) != 0 ? LinkRole::Display : LinkRole::Controller;
  const ReplayFile file = ReadReplayFile(path, role, (pick & 8) != 0);
  std::size_t lines = 1;
  for (std::size_t i = 1; i < size; ++i) lines += data[i] == '\n';
  if (file.plan) {
    if (file.plan->frames.empty() || file.plan->protocol == ProtocolKind::None) std::abort();
  } else if (file.refusal.empty() || file.refusalRu.empty()) {
    std::abort();
  }
  for (const ReplaySkip& skip : file.skipped) {
    if (skip.line == 0 || skip.line > lines + 1 || skip.reason.empty()) std::abort();
  }
  return 0;
}
