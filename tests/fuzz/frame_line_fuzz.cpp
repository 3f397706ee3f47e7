// Frame lines near the writer's shape and far from it, the fast reader
// against the JSON library: a line the fast reader takes is valid JSON, a
// frame line, with the same keys and the same values in it; and Dozor's
// decoding of the lines gives the same output, byte for byte, when every
// line has a blank after its brace (which the fast reader declines, so the
// JSON library reads them all).
//
// The first byte picks the input: odd, a line the writer wrote (the next
// bytes pick its protocol, direction and shape and give its frame bytes),
// then edited by the rest, three bytes an edit (where, and what: a byte
// taken out, put in or put instead); even, the rest as the lines themselves.
#include <stdio.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/frame_log.h"
#include "monitor/dozor_decode.h"
#include "protocol/protocol_description.h"
#include "simulator/frame_events.h"
#include "simulator/frame_line_reader.h"

using namespace scooter;

namespace {

using Json = nlohmann::ordered_json;

// Bytes an edit puts in: JSON's own and those near them.
constexpr char kAlphabetBytes[] = "\"{}[],:-.+0123456789 \t\r\\eEaflnrstu_ximdpv\x01\x7F\xC3\xA4\xFF\0x";
constexpr std::string_view kAlphabet(kAlphabetBytes, sizeof kAlphabetBytes - 1);

std::string WriterLine(const std::uint8_t* data, std::size_t size, std::size_t& used) {
  const auto byte = [&](std::size_t i) -> std::uint8_t { return i < size ? data[i] : 0; };
  const std::vector<const ProtocolDescription*> protocols = Protocols();
  const ProtocolDescription& d = *protocols[byte(0) % protocols.size()];
  const std::uint8_t pick = byte(1);
  const Direction direction = (pick & 1) != 0 ? Direction::Request : Direction::Response;
  const FrameShape& shape = d.Shape(direction);
  Frame bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = byte(2 + i);
  for (std::size_t i = 0; i < shape.startCount; ++i) bytes[i] = shape.start[i];
  used = 2 + bytes.size();
  const LinkRole receiver = direction == Direction::Request ? LinkRole::Controller : LinkRole::Display;
  const bool sent = (pick & 2) != 0;
  const LinkRole role = sent == (receiver == LinkRole::Controller) ? LinkRole::Display : LinkRole::Controller;
  const std::size_t length = shape.length != 0 && (pick & 4) == 0 ? shape.length : byte(22) % (kMaxFrameLength + 1);
  FrameLogEntry entry = MakeFrameLogEntry(1'781'571'000'000 + pick * 997, sent ? FrameDirection::Tx : FrameDirection::Rx,
                                          role, d.kind, bytes.data(), length);
  entry.index = byte(23);
  entry.tap = static_cast<std::uint8_t>(1 + (pick >> 7));
  entry.replyTo = (pick & 8) != 0 ? -1 : byte(24);
  entry.gapMs = static_cast<std::int8_t>(byte(25));
  used = 26;
  std::string line;
  switch ((pick >> 4) & 3) {
    case 0: AppendFrameLine(line, entry, FrameLinePlace::AsCame(1'781'571'000'000, false)); break;
    case 1: AppendFrameLine(line, entry, FrameLinePlace::AsCame(1'781'571'000'000, true)); break;
    default: {
      FrameLinePlace place = FrameLinePlace::InFile(byte(26), byte(27), (pick & 0x40) != 0);
      place.afterIndex = R"(,"tap":1)";
      place.atEnd = R"(,"reply_to":null,"gap_ms":-21,"time":"2026-12-16T01:30:00.123+00:00")";
      AppendFrameLine(line, entry, place);
      used = 28;
    }
  }
  line.pop_back();
  return line;
}

void Edit(std::string& line, const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i + 3 <= size; i += 3) {
    const std::size_t at = (data[i] | std::size_t{data[i + 1]} << 8) % (line.size() + 1);
    const std::uint8_t what = data[i + 2];
    const char c = kAlphabet[(what & 63) % kAlphabet.size()];
    switch (what >> 6) {
      case 0: if (at < line.size()) line.erase(at, 1); break;
      case 1: line.insert(at, 1, c); break;
      case 2: if (at < line.size()) line[at] = c; break;
      default: if (at < line.size()) line[at] = static_cast<char>(what); break;
    }
  }
}

struct Key {
  const char* name;
  std::string_view FrameLineView::*value;
};

constexpr Key kKeys[] = {
    {"line", &FrameLineView::line},         {"time", &FrameLineView::time},
    {"t", &FrameLineView::t},               {"index", &FrameLineView::index},
    {"tap", &FrameLineView::tap},           {"dir", &FrameLineView::dir},
    {"protocol", &FrameLineView::protocol}, {"hex", &FrameLineView::hex},
    {"checksum_ok", &FrameLineView::checksumOk}, {"fields", &FrameLineView::fields},
    {"unmasked", &FrameLineView::unmasked}, {"reply_to", &FrameLineView::replyTo},
    {"gap_ms", &FrameLineView::gapMs},
};

// What the fast reader took of a line, held against the JSON library.
void CheckReading(std::string_view line) {
  const std::optional<FrameLineView> view = ReadFrameLine(line);
  if (!view) return;
  const Json json = Json::parse(line, nullptr, false);
  if (json.is_discarded() || !json.is_object() || json.value("event", "") != "frame") std::abort();
  std::size_t keys = 1;
  for (const Key& key : kKeys) {
    const std::string_view value = (*view).*key.value;
    if (value.empty() != !json.contains(key.name)) std::abort();
    if (value.empty()) continue;
    ++keys;
    const Json& parsed = json[key.name];
    if (std::string_view(key.name) == "t") {
      if (!parsed.is_number() || NumberOf(value) != parsed.get<double>()) std::abort();
    } else if (std::string_view(key.name) == "fields") {
      if (!parsed.is_object()) std::abort();
    } else if (parsed.dump() != value) {
      std::abort();
    }
  }
  if (json.size() != keys) std::abort();
}

std::string Decoded(std::string text) {
  std::FILE* in = fmemopen(text.data(), text.size(), "rb");
  if (in == nullptr) std::abort();
  char* buffer = nullptr;
  std::size_t length = 0;
  std::FILE* out = open_memstream(&buffer, &length);
  if (out == nullptr) std::abort();
  const int status = monitor::DecodeFrameLog(in, out);
  std::fclose(in);
  std::fclose(out);
  std::string output(buffer, length);
  std::free(buffer);
  return std::to_string(status) + "\n" + output;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 8192) return 0;
  std::string text;
  if ((data[0] & 1) != 0) {
    std::size_t used = 0;
    text = WriterLine(data + 1, size - 1, used);
    if (used < size - 1) Edit(text, data + 1 + used, size - 1 - used);
    text += '\n';
  } else {
    text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  }
  // Each line, and each line with a blank after its brace for the JSON
  // library alone.
  std::string declined;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + at, end - at);
    CheckReading(line);
    declined += line.starts_with('{') ? "{ " + std::string(line.substr(1)) : std::string(line);
    if (end < text.size()) declined += '\n';
    at = end + 1;
  }
  if (Decoded(text) != Decoded(declined)) std::abort();
  return 0;
}
