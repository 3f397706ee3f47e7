#include "simulator/decode_file.h"

#ifndef _WIN32
#include <signal.h>
#endif

#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "link/capture_file.h"
#include "link/utf8_path.h"
#include "simulator/frame_events.h"
#include "simulator/headless.h"

namespace scooter {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kOption = "--decode";

// A capture file's item other than a frame (an error, the mask list).
Json EventOf(const CaptureFileItem& item) {
  Json event;
  if (const auto* error = std::get_if<CaptureFileError>(&item)) {
    event["event"] = "error";
    event["line"] = error->line != 0 ? Json(error->line) : Json(nullptr);
    event["reason"] = error->reason;
  } else if (const auto* masks = std::get_if<CaptureFileMasks>(&item)) {
    event["event"] = "mask_list";
    event["line"] = masks->line;
    event["count"] = masks->count;
    event["expected"] = masks->expected;
    event["agreeing"] = masks->agreeing;
  }
  return event;
}

// One event as a line; false once `out` cannot take it.
bool Write(std::FILE* out, const Json& event) {
  // A reason may quote bytes of the file that are no UTF-8.
  const std::string line = event.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  return std::fwrite(line.data(), 1, line.size(), out) == line.size() && !std::ferror(out);
}

// An item as its line: a frame's straight from the frame-line writer, the
// rest through the JSON library.
bool Write(std::FILE* out, const CaptureFileItem& item, std::string& text) {
  const auto* frame = std::get_if<CaptureFileFrame>(&item);
  if (frame == nullptr) return Write(out, EventOf(item));
  text.clear();
  AppendFrameLine(text, frame->entry, FrameLinePlace::InFile(frame->line, frame->index, false));
  return std::fwrite(text.data(), 1, text.size(), out) == text.size() && !std::ferror(out);
}

}  // namespace

// Looks at every argument, while RunDecode accepts the option only by itself, so "--decode" among
// others still counts as a request.
bool DecodeRequested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The equality test comes first, so the index is reached only by a longer argument:
    // "--decoder" has 'r' there and does not match.
    if (arg == kOption || (arg.starts_with(kOption) && arg[kOption.size()] == '=')) return true;
  }
  return false;
}

namespace {

int Finish(const CaptureFileTotals& totals, bool written, std::FILE* out) {
  if (written) {
    Json end;
    end["event"] = "end";
    end["frames"] = totals.frames;
    end["errors"] = totals.errors;
    if (!totals.gaveUp.empty()) end["stopped"] = totals.gaveUp;
    written = Write(out, end);
  }
  // Buffered output may fail only when flushed, so success is decided after the flush. Lost output
  // outranks errors found in the file.
  if (!written || std::fflush(out) != 0 || std::ferror(out)) return headless::kExitOutputLost;
  return totals.errors == 0 && totals.gaveUp.empty() ? headless::kExitOk : headless::kExitUsage;
}

}  // namespace

int DecodeCaptureFile(const std::filesystem::path& path, std::FILE* out) {
  bool written = true;
  std::string text;
  const CaptureFileTotals totals =
      ReadCaptureFile(path, [&](const CaptureFileItem& item) { return written = Write(out, item, text); });
  return Finish(totals, written, out);
}

int DecodeCaptureFile(std::FILE* in, std::string_view fileName, std::FILE* out) {
  bool written = true;
  std::string text;
  const CaptureFileTotals totals =
      ReadCaptureFile(in, fileName, [&](const CaptureFileItem& item) { return written = Write(out, item, text); });
  return Finish(totals, written, out);
}

int RunDecode(const char* program, int argc, char** argv, std::FILE* out, FileDecoder decode) {
  std::string_view file;
  if (argc == 2 && std::string_view(argv[1]).starts_with(std::string(kOption) + "=")) {
    // For "--decode=a.cap" this drops 8 + 1 characters and leaves "a.cap"; a bare "--decode="
    // leaves nothing and gets the usage message below.
    file = std::string_view(argv[1]).substr(kOption.size() + 1);
  } else if (argc == 3 && argv[1] == kOption) {
    file = argv[2];
  }
  if (file.empty()) {
    std::fprintf(stderr, "%s: --decode takes one capture file and no other argument\nUsage: %s --decode FILE\n",
                 program, program);
    return headless::kExitUsage;
  }
#ifndef _WIN32
  // A reader that went away must end the run through the write's error
  // (exit 1), not kill the process.
  ::signal(SIGPIPE, SIG_IGN);
#endif
  return decode(PathFromUtf8(file), out);
}

}  // namespace scooter
