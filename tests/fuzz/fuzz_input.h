// What the fuzz targets share: the input cut into a command line, a file of
// the input's bytes for readers that take a path, and the check of a
// decoder's JSON Lines output.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace scooter::fuzz {

// argv from the input: argv[0] is `program`, then the input cut at each NUL
// (at most 64 arguments, the rest is the last one).
class Arguments {
 public:
  Arguments(const char* program, const std::uint8_t* data, std::size_t size) {
    strings_.emplace_back(program);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t at = 0;
    while (at <= text.size() && strings_.size() < 64) {
      std::size_t end = text.find('\0', at);
      if (end == std::string_view::npos || strings_.size() == 63) end = text.size();
      strings_.emplace_back(text.substr(at, end - at));
      at = end + 1;
    }
    for (std::string& s : strings_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(strings_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

// A directory of this process's own, made once and removed at exit.
inline const std::filesystem::path& ScratchDir() {
  static const std::filesystem::path dir = [] {
    std::string name = (std::filesystem::temp_directory_path() / "bench-fuzz-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    std::atexit([] { std::error_code ec; std::filesystem::remove_all(ScratchDir(), ec); });
    return std::filesystem::path(name);
  }();
  return dir;
}

// Writes the bytes to `name` in the scratch directory; its path.
inline std::filesystem::path WriteScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path path = ScratchDir() / name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
  return path;
}

// A decoder's output: every line a JSON object with an "event", "error"
// lines with a reason, the last line (and only it) "end" with counts that
// agree with the lines above; `status` 0 exactly when no error was told.
// Returns the frame lines.
inline std::size_t CheckDecoderOutput(const std::string& output, int status) {
  std::size_t frames = 0, errors = 0, at = 0;
  bool ended = false;
  while (at < output.size()) {
    const std::size_t end = output.find('\n', at);
    if (end == std::string::npos) std::abort();  // a cut line
    const auto line = nlohmann::json::parse(output.substr(at, end - at), nullptr, false);
    at = end + 1;
    if (ended || line.is_discarded() || !line.is_object() || !line.contains("event")) std::abort();
    const auto& event = line["event"];
    if (event == "frame") {
      ++frames;
      if (!line.contains("hex") || !line.contains("fields")) std::abort();
    } else if (event == "error") {
      ++errors;
      if (!line["reason"].is_string() || line["reason"].get<std::string>().empty()) std::abort();
    } else if (event == "end") {
      ended = true;
      if (line["frames"] != frames || line["errors"] != errors) std::abort();
    }
  }
  if (!ended) std::abort();
  if ((status == 0) != (errors == 0 && !output.empty() && output.find("\"stopped\"") == std::string::npos)) std::abort();
  return frames;
}

// Runs a decoder from `in` (closed afterwards) into memory and holds what it
// wrote to the rules above; its status must be 0 or 2.
template <typename Decoder>
void CheckDecoderRun(std::FILE* in, Decoder decode) {
  char* buffer = nullptr;
  std::size_t length = 0;
  std::FILE* out = open_memstream(&buffer, &length);
  if (out == nullptr) std::abort();
  const int status = decode(in, out);
  std::fclose(in);
  std::fclose(out);
  const std::string output(buffer, length);
  std::free(buffer);
  if (status != 0 && status != 2) std::abort();
  CheckDecoderOutput(output, status);
}

}  // namespace scooter::fuzz
