// Any bytes given to --decode as a capture file read without fault, in
// bounded memory: every frame item holds a frame of a length the layout
// takes, every error names a line that was read, and the totals count what
// was handed over. The first byte picks the file's name (a "bk" name, a "km"
// name, or one that says nothing).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <variant>

#include "link/capture_file.h"

using namespace scooter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr const char* kNames[] = {"bk12160540.txt", "km12160540.txt", "capture.txt"};
  const char* name = kNames[data[0] % 3];
  std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data + 1), size - 1, "rb");
  if (file == nullptr) return 0;
  std::size_t frames = 0, errors = 0, lines = 1;
  std::size_t frameLength = 0;  // every frame's, when they agree; 99 when not
  for (std::size_t i = 1; i < size; ++i) lines += data[i] == '\n';
  const CaptureFileTotals totals = ReadCaptureFile(file, name, [&](const CaptureFileItem& item) {
    if (const auto* f = std::get_if<CaptureFileFrame>(&item)) {
      ++frames;
      frameLength = frames == 1 || frameLength == f->entry.length ? f->entry.length : 99;
      if (f->line == 0 || f->line > lines) std::abort();
    } else if (const auto* e = std::get_if<CaptureFileError>(&item)) {
      ++errors;
      if (e->line > lines + 1 || e->reason.empty()) std::abort();
    }
    return true;
  });
  std::fclose(file);
  if (totals.frames != frames || totals.errors != errors) std::abort();
  if (frames > 0 && frameLength != totals.layout.Row().frameLength) std::abort();
  return 0;
}
