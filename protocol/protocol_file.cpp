/*
 * Turns the TOML text of a protocol into a LoadedProtocol, or into a list of mistakes with their
 * places. Text goes through ToAscii, then toml++, then Reader, which goes on after a mistake so
 * that one run can report several. The description it fills is mostly views into strings and
 * vectors of the same LoadedProtocol, so the two must live and stay together. Reader's steps
 * depend on their order: named tables before the frames that use them, frames before the lengths,
 * trackbars and compose checks worked out from them. The built-in protocols come the same way,
 * parsed once at the first look-up.
 */
#include "protocol/protocol_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

// toml++'s asserts check its own assumptions about the text, and some fire
// on text it then refuses with a reason (a value cut short): off in every
// build, as they are in a release build, so that a sanitizer or fuzz build
// reads a protocol file as the programs do.
#define TOML_ASSERT(expr) static_assert(true)
#include <toml++/toml.h>

#include "protocol/hex_text.h"

namespace scooter {

namespace {

using role_timing::Ms;

// A row of a compose table, checked once the whole file is read: whether a
// control supplies its field takes the file's trackbar fields.
struct ComposeRowPlace {
  scooter::Direction direction;
  // The row's place in requestComposeFields or responseComposeFields. An index and not a pointer,
  // because the vector may move its rows as it grows. Rows takes it from rows.size() before the
  // push and pushes the row even after a mistake, so the index keeps pointing at the right row.
  std::size_t index;
  // Points into the parsed TOML tree, for the line number of a later mistake. ParseProtocolText
  // declares the tree before the Reader, so it outlives this pointer.
  const toml::node* name;
  std::string path;
};

// Capitals and underscores are refused, unlike in a field name, which takes an underscore. A
// hyphen or a digit may come first.
bool IsId(std::string_view id) {
  return !id.empty() && id.size() <= kMostNameLength && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// Reads one file's tables, collecting every mistake with its place.
class Reader {
 public:
  // `out` is held by reference and filled in place. After a failed read it is left half filled,
  // and ParseProtocolText then drops it.
  Reader(std::string fileName, LoadedProtocol& out) : file_(std::move(fileName)), out_(out) {}

  // Empty after Read means the file was accepted; it is the one sign of success, as the reading
  // methods also give an empty answer for an optional key that is not there.
  std::vector<ProtocolFileError> errors;

  void Fail(const toml::node* node, std::string key, std::string reason) {
    const std::size_t line = node != nullptr ? node->source().begin.line : 0;
    errors.push_back({file_, line, std::move(key), std::move(reason)});
  }

  // Every key of `table` is one of `known`.
  void OnlyKeys(const toml::table& table, const std::string& prefix, std::initializer_list<std::string_view> known) {
    // An unknown key is a mistake and not skipped: a misspelt optional key such as "widht = 2"
    // would otherwise leave the field one byte wide without a word.
    for (const auto& [key, node] : table) {
      if (std::find(known.begin(), known.end(), key.str()) == known.end())
        Fail(&node, prefix + std::string(key.str()), "unknown key");
    }
  }

  // An empty result means either an absent optional key or a mistake already recorded, so callers
  // can use value_or and go on. The range is checked here, before callers cast to narrower types:
  // a `byte` limited to 0..254 fits the uint8_t it ends in. A missing key is reported at the line
  // of the table that lacks it.
  std::optional<std::int64_t> Integer(const toml::table& t, std::string_view key, const std::string& path,
                                      std::int64_t lo, std::int64_t hi, bool required) {
    const toml::node* n = t.get(key);
    if (n == nullptr) {
      if (required) Fail(&t, path, "missing");
      return std::nullopt;
    }
    // value_exact converts nothing: 9600.0 and "9600" are both refused where 9600 is expected.
    const auto v = n->value_exact<std::int64_t>();
    if (!v) {
      Fail(n, path, "not a whole number");
      return std::nullopt;
    }
    if (*v < lo || *v > hi) {
      Fail(n, path, std::to_string(*v) + " is not within " + std::to_string(lo) + ".." + std::to_string(hi));
      return std::nullopt;
    }
    return v;
  }

  // A whole number is taken as well, so `scale = 1` and `scale = 1.0` mean the same. TOML also
  // allows inf and nan, which isfinite refuses before they can reach a field's arithmetic.
  std::optional<double> Number(const toml::table& t, std::string_view key, const std::string& path) {
    const toml::node* n = t.get(key);
    if (n == nullptr) return std::nullopt;
    if (const auto i = n->value_exact<std::int64_t>()) return static_cast<double>(*i);
    if (const auto d = n->value_exact<double>(); d && std::isfinite(*d)) return d;
    Fail(n, path, "not a number");
    return std::nullopt;
  }

  std::optional<bool> Bool(const toml::table& t, std::string_view key, const std::string& path) {
    const toml::node* n = t.get(key);
    if (n == nullptr) return std::nullopt;
    if (const auto b = n->value_exact<bool>()) return b;
    Fail(n, path, "not true or false");
    return std::nullopt;
  }

  // `most` counts bytes of UTF-8, not letters: a limit of 32 holds 16 Cyrillic letters. Callers
  // that pass kMostNameLength + 1 let a name one byte too long through on purpose, so that their
  // own name check refuses it and says what a name may be.
  std::optional<std::string> Text(const toml::table& t, std::string_view key, const std::string& path,
                                  std::size_t most = kMostTextLength, bool required = false) {
    const toml::node* n = t.get(key);
    if (n == nullptr) {
      if (required) Fail(&t, path, "missing");
      return std::nullopt;
    }
    const auto s = n->value_exact<std::string>();
    if (!s) {
      Fail(n, path, "not a string");
      return std::nullopt;
    }
    if (s->size() > most) {
      Fail(n, path, "longer than " + std::to_string(most) + " bytes");
      return std::nullopt;
    }
    return s;
  }

  // The table returned belongs to the parsed tree. nullptr stands for an absent table as well as
  // for a wrong one, and callers skip the section in both cases.
  const toml::table* Table(const toml::table& t, std::string_view key, const std::string& path, bool required) {
    const toml::node* n = t.get(key);
    if (n == nullptr) {
      if (required) Fail(&t, path, "missing");
      return nullptr;
    }
    if (!n->is_table()) {
      Fail(n, path, "not a table");
      return nullptr;
    }
    return n->as_table();
  }

  // "01 03": 1 to 4 bytes, each one or two hex digits.
  bool StartBytes(const toml::table& t, const std::string& path, FrameShape& shape) {
    if (t.get("start") == nullptr) return true;  // a raw line: no start bytes
    const std::optional<std::string> text = Text(t, "start", path + ".start", 32, false);
    if (!text) return false;
    std::istringstream tokens(*text);
    std::string token;
    std::size_t n = 0;
    while (tokens >> token) {
      // Checking the length and the digits first is what keeps std::stoul below from throwing, and
      // its result within one byte.
      const bool hex = token.size() <= 2 && std::all_of(token.begin(), token.end(), [](char c) {
                         return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                       });
      // The count is tested before the write, so a fifth byte is refused and not stored past the
      // array of four.
      if (!hex || n == shape.start.size()) {
        Fail(t.get("start"), path + ".start",
             hex ? "more than 4 start bytes" : "\"" + token + "\" is not a byte in hex (1 or 2 hex digits)");
        return false;
      }
      shape.start[n++] = static_cast<std::uint8_t>(std::stoul(token, nullptr, 16));
    }
    // A string of blanks gives no token. A line without start bytes is described by leaving the
    // key out, not by an empty string.
    if (n == 0) {
      Fail(t.get("start"), path + ".start", "no start byte");
      return false;
    }
    // Set only once the whole string has passed: after a mistake the count stays 0, whatever bytes
    // were already stored in the array.
    shape.startCount = n;
    return true;
  }

  // "01 03 00 7B": 1 to kMaxFrameLength bytes, each one or two hex digits.
  bool HexBytes(const toml::node* n, const std::string& path, std::vector<std::uint8_t>& bytes) {
    // `n` may be null; that is reported like a value of the wrong type. Bytes are appended, so the
    // caller passes an empty vector.
    const auto text = n != nullptr ? n->value_exact<std::string>() : std::nullopt;
    if (!text) {
      Fail(n, path, "not a string of bytes in hex");
      return false;
    }
    std::istringstream tokens(*text);
    std::string token;
    while (tokens >> token) {
      const bool hex = token.size() <= 2 && std::all_of(token.begin(), token.end(), [](char c) {
                         return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                       });
      if (!hex || bytes.size() == kMaxFrameLength) {
        Fail(n, path,
             hex ? "more than " + std::to_string(kMaxFrameLength) + " bytes"
                 : "\"" + token + "\" is not a byte in hex (1 or 2 hex digits)");
        // Emptied so that a refused text leaves no first half behind for the description to point
        // at.
        bytes.clear();
        return false;
      }
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
    }
    if (bytes.empty()) {
      Fail(n, path, "no byte");
      return false;
    }
    return true;
  }

  // Finds only what Tables has already stored, so Tables must run before any frame is read. The
  // pointer leads into out_.tables; nullptr means the mistake is already recorded.
  const std::array<std::uint8_t, 128>* NamedTable(const toml::node* n, const std::string& path) {
    const auto name = n != nullptr ? n->value_exact<std::string>() : std::nullopt;
    if (!name) {
      Fail(n, path, "not a table name");
      return nullptr;
    }
    const auto found = tables_.find(*name);
    if (found == tables_.end()) {
      Fail(n, path, "no table \"" + *name + "\" under [tables]");
      return nullptr;
    }
    return found->second;
  }

  void Tables(const toml::table& root) {
    const toml::table* t = Table(root, "tables", "tables", false);
    if (t == nullptr) return;
    for (const auto& [key, node] : *t) {
      const std::string path = "tables." + std::string(key.str());
      const toml::array* a = node.as_array();
      if (a == nullptr || a->size() != 128) {
        Fail(&node, path, "not an array of 128 bytes");
        continue;
      }
      // The address of this element is kept in tables_ and then in rows and frame shapes, so
      // out_.tables has to be a container that leaves its elements in place as it grows.
      std::array<std::uint8_t, 128>& table = out_.tables.emplace_back();
      for (std::size_t i = 0; i < 128; ++i) {
        const auto v = (*a)[i].value_exact<std::int64_t>();
        if (!v || *v < 0 || *v > 255) {
          // One bad byte ends the check of this table, which keeps a wrong table from giving up to
          // 128 mistakes.
          Fail(&(*a)[i], path + "[" + std::to_string(i) + "]", "not a byte (0..255)");
          break;
        }
        table[i] = static_cast<std::uint8_t>(*v);
      }
      // Stored even after a bad byte, so that a row naming the table does not bring a second,
      // misleading "no table" mistake.
      tables_[std::string(key.str())] = &table;
    }
  }

  // Writes over the defaults that Read has already set; a key left out keeps its default. The
  // pause between sent frames is not among these keys: it comes from `period_ms` of the frame the
  // role sends.
  void Timing(const toml::table& root, std::string_view key, RoleTiming& timing) {
    const toml::table* t = Table(root, key, std::string(key), false);
    if (t == nullptr) return;
    const std::string p = std::string(key) + ".";
    OnlyKeys(*t, p,
             {"single_read_ms", "continuous_hunt_ms", "continuous_frame_ms", "rx_notify_every", "tx_notify_every",
              "capture_hunt_ms", "capture_frame_ms", "capture_frames", "capture_prefix", "template_bytes"});
    Hunt(*t, "single_read_ms", p, timing.singleRead);
    Hunt(*t, "continuous_hunt_ms", p, timing.continuousHunt);
    Hunt(*t, "capture_hunt_ms", p, timing.captureHunt);
    if (auto v = Integer(*t, "continuous_frame_ms", p + "continuous_frame_ms", 1, 60000, false))
      timing.continuousFrame = Ms{*v};
    if (auto v = Integer(*t, "capture_frame_ms", p + "capture_frame_ms", 1, 60000, false)) timing.captureFrame = Ms{*v};
    if (auto v = Integer(*t, "rx_notify_every", p + "rx_notify_every", 1, 1000, false))
      timing.rxNotifyEvery = static_cast<std::size_t>(*v);
    if (auto v = Integer(*t, "tx_notify_every", p + "tx_notify_every", 1, 1000, false))
      timing.txNotifyEvery = static_cast<std::size_t>(*v);
    if (auto v = Integer(*t, "capture_frames", p + "capture_frames", 0, 100000, false))
      timing.capture.frameCount = static_cast<std::size_t>(*v);
    if (auto v =
            Integer(*t, "template_bytes", p + "template_bytes", 1, static_cast<std::int64_t>(kMaxFrameLength), false))
      timing.templateBytes = static_cast<std::size_t>(*v);
    if (auto v = Text(*t, "capture_prefix", p + "capture_prefix", 16)) {
      if (!v->empty() && !IsId(*v)) Fail(t->get("capture_prefix"), p + "capture_prefix", "not [a-z0-9-]+");
      // namePrefix is a bare C pointer, so the text is first moved into out_.texts and the pointer
      // taken from the copy there. It holds only while that string stays where it is.
      out_.texts.push_back(*v);
      timing.capture.namePrefix = out_.texts.back().c_str();
    }
  }

  // All or nothing: the three waits are collected in `ms` and copied to `waits` once each is
  // within range. With [250, 0, 200] the second fails, the loop stops and the defaults stay whole.
  void Hunt(const toml::table& t, std::string_view key, const std::string& prefix, HuntWaits& waits) {
    const toml::node* n = t.get(key);
    if (n == nullptr) return;
    const toml::array* a = n->as_array();
    std::int64_t ms[3]{};
    bool ok = a != nullptr && a->size() == 3;
    for (std::size_t i = 0; ok && i < 3; ++i) {
      const auto v = (*a)[i].value_exact<std::int64_t>();
      ok = v && *v >= 1 && *v <= 60000;
      if (ok) ms[i] = *v;
    }
    if (!ok) {
      Fail(n, prefix + std::string(key), "not three waits in ms (1..60000): first start byte, second, the rest");
      return;
    }
    waits = {Ms{ms[0]}, Ms{ms[1]}, Ms{ms[2]}};
  }

  // Reads one frame in an order its checks rely on: start bytes, checksum, length, counter, mask,
  // then the rows, which are tested against all of these. The method's name hides the enum inside
  // the class, hence the scooter::Direction throughout.
  void Direction(const toml::table& root, scooter::Direction direction) {
    const std::string name = direction == scooter::Direction::Request ? "request" : "response";
    const toml::table* t = Table(root, name, name, true);
    if (t == nullptr) return;
    FrameShape& shape = direction == scooter::Direction::Request ? out_.description.request : out_.description.response;
    const std::string p = name + ".";
    OnlyKeys(*t, p,
             {"start", "length", "checksum", "period_ms", "counter", "mask", "gear_code_each_frame", "field",
              "unsent_field", "compose"});
    // The result is not needed here: on a mistake startCount stays 0, and the mistake itself is
    // already recorded.
    StartBytes(*t, name, shape);

    // The checksum first: the length must leave room for it.
    if (const toml::node* c = t->get("checksum")) {
      std::optional<std::string> kindName;
      // Two forms are taken: a bare name, or a table that also says from which byte the checksum
      // counts. Both end in kindName, so the look-up below is written once.
      if (const auto s = c->value_exact<std::string>()) {
        kindName = s;
      } else if (const toml::table* ct = c->as_table()) {
        OnlyKeys(*ct, p + "checksum.", {"kind", "from"});
        kindName = Text(*ct, "kind", p + "checksum.kind", 32, true);
        if (auto from = Integer(*ct, "from", p + "checksum.from", 0, 254, false))
          shape.checksum.from = static_cast<std::uint8_t>(*from);
      } else {
        Fail(c, p + "checksum", "not a checksum name or { kind, from }");
      }
      if (kindName) {
        if (const auto kind = ChecksumKindByName(*kindName)) {
          shape.checksum.kind = *kind;
        } else {
          Fail(c, p + "checksum",
               "unknown checksum \"" + *kindName +
                   "\" (none, xor, sum8, sum16le, sum16be, sum16le-inv, crc8-maxim, crc16-modbus)");
        }
      }
    }
    const std::size_t checksumSize = ChecksumSize(shape.checksum.kind);

    const toml::node* lengthNode = t->get("length");
    if (lengthNode == nullptr) {
      Fail(t, p + "length", "missing");
    } else if (const auto n = lengthNode->value_exact<std::int64_t>()) {
      if (*n < 1 || *n > static_cast<std::int64_t>(kMaxFrameLength)) {
        Fail(lengthNode, p + "length",
             std::to_string(*n) + " is not within 1.." + std::to_string(kMaxFrameLength) + " bytes");
      } else {
        shape.length = static_cast<std::size_t>(*n);
      }
    } else if (const toml::table* lt = lengthNode->as_table()) {
      // A length that travels in the frame leaves shape.length at 0 for the rest of this method.
      // That 0 tells the checks below and in Rows that the end is not known yet; VariableLength
      // works it out once the rows are read.
      OnlyKeys(*lt, p + "length.", {"byte", "add"});
      const auto byte = Integer(*lt, "byte", p + "length.byte", 0, 254, true);
      const auto add = Integer(*lt, "add", p + "length.add", -255, 255, false);
      if (byte)
        shape.lengthByte = LengthByte{static_cast<std::uint8_t>(*byte), static_cast<std::int16_t>(add.value_or(0))};
    } else {
      Fail(lengthNode, p + "length", "not a number of bytes or { byte, add }");
    }
    if (shape.length != 0 && shape.startCount > shape.length)
      Fail(t->get("start"), p + "start", "more start bytes than the frame is long");
    if (shape.length != 0 && checksumSize + shape.checksum.from > shape.length)
      Fail(t->get("checksum"), p + "checksum", "does not fit a frame of " + std::to_string(shape.length) + " bytes");
    // The checksum may fit and still have nothing to cover: in a frame of 15 bytes with a one-byte
    // checksum, `from` 14 passes the test above (1 + 14 = 15), but the bytes before the checksum
    // end at 13.
    if (shape.checksum.from > 0 && shape.length != 0 && shape.checksum.from >= shape.length - checksumSize)
      Fail(t->get("checksum"), p + "checksum.from", "covers no byte");

    // Where a byte index may point: inside the frame, before the checksum.
    // A frame of variable length is at most as long as its length byte can
    // tell (255 + add, and never past kMaxFrameLength).
    const auto payloadEnd = [&]() -> std::size_t {
      if (shape.length != 0) return shape.length - checksumSize;
      const int longest = std::min(static_cast<int>(kMaxFrameLength), 255 + shape.lengthByte->add);
      return static_cast<std::size_t>(std::max(longest - static_cast<int>(checksumSize), 0));
    };
    if (auto counter = Integer(*t, "counter", p + "counter", 0, 254, false)) {
      if (static_cast<std::size_t>(*counter) < shape.startCount || static_cast<std::size_t>(*counter) >= payloadEnd())
        Fail(t->get("counter"), p + "counter", "not a byte between the start bytes and the checksum");
      else
        shape.counter = static_cast<std::size_t>(*counter);
    }
    if (shape.lengthByte) {
      const std::size_t b = shape.lengthByte->byte;
      if (b < shape.startCount || b >= payloadEnd()) {
        Fail(t->get("length"), p + "length.byte",
             "byte " + std::to_string(b) + " is past the frame or on its start bytes");
        shape.lengthByte.reset();
      } else if (shape.counter && *shape.counter == b) {
        Fail(t->get("length"), p + "length.byte", "byte " + std::to_string(b) + " is the counter's");
        shape.lengthByte.reset();
      }
    }
    if (auto v = Bool(*t, "gear_code_each_frame", p + "gear_code_each_frame")) shape.gearCodeEachFrame = *v;
    if (auto v = Integer(*t, "period_ms", p + "period_ms", 1, 60000, false)) {
      // A request is sent by the display and a response by the controller, so the period goes to
      // the timing of the sender. Read sets the default timings before this, or they would wipe it
      // out.
      RoleTiming& sender =
          direction == scooter::Direction::Request ? out_.description.display : out_.description.controller;
      sender.txPause = Ms{*v};
    }

    if (const toml::table* m = Table(*t, "mask", p + "mask", false)) {
      OnlyKeys(*m, p + "mask.", {"byte", "table", "bytes"});
      if (auto b = Integer(*m, "byte", p + "mask.byte", 0, 254, true)) {
        if (static_cast<std::size_t>(*b) < shape.startCount || static_cast<std::size_t>(*b) >= payloadEnd())
          Fail(m->get("byte"), p + "mask.byte", "not a byte between the start bytes and the checksum");
        else if (shape.lengthByte && *b == shape.lengthByte->byte)
          Fail(m->get("byte"), p + "mask.byte", "the length byte's");
        else
          shape.maskByte = static_cast<std::size_t>(*b);
      }
      if (m->get("table") == nullptr)
        Fail(m, p + "mask.table", "missing");
      else
        shape.maskTable = NamedTable(m->get("table"), p + "mask.table");
      // The mask table is indexed by the counter, so without one there is no entry to pick.
      if (!shape.counter) Fail(m, p + "mask", "a mask needs a counter");
      // The vector lives in LoadedProtocol because the frame shape keeps only a span of it.
      std::vector<std::uint8_t>& masked =
          direction == scooter::Direction::Request ? out_.requestMasked : out_.responseMasked;
      if (const toml::array* a = m->get_as<toml::array>("bytes")) {
        for (std::size_t i = 0; i < a->size(); ++i) {
          const auto v = (*a)[i].value_exact<std::int64_t>();
          // The mask byte and the counter have to be readable before anything is unmasked, and the
          // length byte before the frame is even whole; none of them can be masked itself.
          const bool inside = v && *v >= static_cast<std::int64_t>(shape.startCount) &&
                              *v < static_cast<std::int64_t>(payloadEnd()) &&
                              (!shape.maskByte || static_cast<std::size_t>(*v) != *shape.maskByte) &&
                              (!shape.counter || static_cast<std::size_t>(*v) != *shape.counter) &&
                              (!shape.lengthByte || *v != shape.lengthByte->byte);
          if (!inside) {
            Fail(&(*a)[i], p + "mask.bytes[" + std::to_string(i) + "]",
                 "not a payload byte (the mask byte, the counter and the length byte travel as they are)");
            continue;
          }
          masked.push_back(static_cast<std::uint8_t>(*v));
        }
      } else {
        Fail(m, p + "mask.bytes", "missing: the bytes that travel masked");
      }
      // Taken after the last push_back: growing the vector could move its bytes and leave an
      // earlier span pointing at freed memory.
      shape.maskedBytes = masked;
    }

    // Called once for each direction, adding to the same vector. Each row carries its direction,
    // and code that walks the fields has to look at it.
    Rows(*t, "field", name + ".field", direction, shape, out_.fields);
    Rows(*t, "unsent_field", name + ".unsent_field", direction, shape, out_.unsentFields);

    if (const toml::table* c = Table(*t, "compose", p + "compose", false)) {
      OnlyKeys(*c, p + "compose.", {"text", "field"});
      const bool request = direction == scooter::Direction::Request;
      std::vector<std::uint8_t>& text = request ? out_.requestCompose : out_.responseCompose;
      if (c->get("text") == nullptr)
        Fail(c, p + "compose.text", "missing");
      else if (HexBytes(c->get("text"), p + "compose.text", text))
        Rows(*c, "field", name + ".compose.field", direction, shape,
             request ? out_.requestComposeFields : out_.responseComposeFields, text.size());
    }
  }

  // `composeText`: the rows of a compose table, whose text has that many
  // bytes (0: rows of the frame).
  void Rows(const toml::table& t, std::string_view key, const std::string& path, scooter::Direction direction,
            const FrameShape& shape, std::vector<FieldRow>& rows, std::size_t composeText = 0) {
    const toml::node* n = t.get(key);
    if (n == nullptr) return;
    const toml::array* a = n->as_array();
    // This test is also what allows as_table() to be dereferenced without a check in the loop
    // below.
    if (a == nullptr || !a->is_array_of_tables()) {
      Fail(n, path, "not an array of tables ([[" + path + "]])");
      return;
    }
    if (a->size() > kMostFieldsPerDirection) {
      Fail(n, path, "more than " + std::to_string(kMostFieldsPerDirection) + " fields");
      return;
    }
    const bool compose = composeText != 0;
    const std::size_t checksumSize = ChecksumSize(shape.checksum.kind);
    // One set for each call, so a name may stand once in the request and once in the response, but
    // not twice in the same list.
    std::set<std::string> names;
    for (std::size_t i = 0; i < a->size(); ++i) {
      const toml::table& f = *(*a)[i].as_table();
      const std::string p = path + "[" + std::to_string(i) + "].";
      if (compose)
        OnlyKeys(f, p, {"name", "byte", "width", "order", "bits", "signed", "scale", "offset", "counter_mask"});
      else
        OnlyKeys(f, p,
                 {"name", "title", "byte", "width", "order", "bits", "signed", "scale", "offset", "unit", "default",
                  "counter_mask", "logged"});
      const std::optional<std::string> name = Text(f, "name", p + "name", kMostNameLength + 1, true);
      const std::optional<std::string> title = Text(f, "title", p + "title");
      // GearCode is just a filler until the name is resolved. If the name is refused it stays, but
      // the recorded mistake then keeps the whole file from being used.
      FieldRow row{.field = Field::GearCode, .direction = direction, .byte = 0};
      // Says whether the checks of the row's place further down still make sense. It does not
      // decide whether the row is kept: the row is pushed in either case.
      bool ok = name.has_value();
      if (name && !IsFieldName(*name)) {
        Fail(f.get("name"), p + "name", "\"" + *name + "\" is not a field name ([a-z0-9_]+, at most 64)");
        ok = false;
      } else if (name && !names.insert(*name).second) {
        Fail(f.get("name"), p + "name", "\"" + *name + "\" is there twice");
        ok = false;
      } else if (name && compose) {
        // Only a control's field: the vocabulary's names, nothing interned.
        const std::optional<Field> id = FieldByName(*name);
        if (!id || static_cast<std::size_t>(*id) >= kFieldCount) {
          Fail(f.get("name"), p + "name", "\"" + *name + "\" is not a field a control of the windows writes");
          ok = false;
        } else {
          row.field = *id;
          composePlaces_.push_back({direction, rows.size(), f.get("name"), p + "name"});
        }
      } else if (name) {
        const std::optional<Field> id = InternField(*name, title.value_or(""));
        if (!id) {
          Fail(f.get("name"), p + "name", "too many field names");
          ok = false;
        } else {
          row.field = *id;
        }
      }
      const auto byte = Integer(f, "byte", p + "byte", 0, 254, true);
      ok = ok && byte.has_value();
      if (byte) row.byte = static_cast<std::uint8_t>(*byte);
      if (auto w = Integer(f, "width", p + "width", 1, 4, false)) {
        if (*w == 3) {
          Fail(f.get("width"), p + "width", "not 1, 2 or 4");
          ok = false;
        }
        row.width = static_cast<std::uint8_t>(*w);
      }
      if (auto o = Text(f, "order", p + "order", 8)) {
        if (*o == "le")
          row.order = ByteOrder::Little;
        else if (*o != "be")
          Fail(f.get("order"), p + "order", "not \"be\" or \"le\"");
      }
      // Read after the width, which limits it: bits 0x100 in a one-byte field leave 0x100 & 0xFF =
      // 0, which differs from 0x100 and is refused, while with width 2 the same bits pass.
      if (auto b = Integer(f, "bits", p + "bits", 1, 0xFFFFFFFF, false)) {
        row.bits = static_cast<std::uint32_t>(*b);
        if (FieldMask(row) != row.bits) {
          Fail(f.get("bits"), p + "bits", "bits past the field's " + std::to_string(row.width) + " bytes");
          ok = false;
        }
      }
      if (auto s = Bool(f, "signed", p + "signed"); s && *s) row.sign = Sign::Signed;
      if (auto s = Number(f, "scale", p + "scale")) {
        // With scale 0 every raw value would read as the offset, and writing, which has to divide
        // by the scale, would have no answer.
        if (*s == 0)
          Fail(f.get("scale"), p + "scale", "0 leaves no value");
        else
          row.scale = *s;
      }
      if (auto o = Number(f, "offset", p + "offset")) row.offset = *o;
      if (auto d = Number(f, "default", p + "default")) row.defaultValue = *d;
      if (auto l = Bool(f, "logged", p + "logged")) row.logged = *l;
      if (title) {
        // `title` ends with this pass of the loop and the row keeps only a view, so the view is
        // taken from the copy in out_.texts.
        out_.texts.push_back(*title);
        row.title = out_.texts.back();
      }
      if (auto u = Text(f, "unit", p + "unit", 32)) {
        out_.texts.push_back(*u);
        row.unit = out_.texts.back();
      }
      if (const toml::node* cm = f.get("counter_mask")) {
        row.counterMask = NamedTable(cm, p + "counter_mask");
        if (!shape.counter) Fail(cm, p + "counter_mask", "the frame has no counter");
        // `bits` has to be left out here: even 0xFF on a one-byte field differs from kAllBits and
        // is refused.
        if (row.width != 1 || row.bits != kAllBits) Fail(cm, p + "counter_mask", "only a whole one-byte field");
      }
      // Skipped while the length is 0: a variable frame is later made long enough for its rows. In
      // a fixed frame of 15 bytes with a one-byte checksum, a two-byte field at 13 ends at 15,
      // inside the frame but over the checksum; at 14 it ends at 16, past the frame.
      if (ok && shape.length != 0) {
        const std::size_t end = shape.length - checksumSize;
        if (row.byte + std::size_t{row.width} > shape.length) {
          Fail(f.get("byte"), p + "byte", "past the frame's " + std::to_string(shape.length) + " bytes");
          ok = false;
        } else if (row.byte + std::size_t{row.width} > end) {
          Fail(f.get("byte"), p + "byte", "over the checksum");
          ok = false;
        }
      }
      if (ok && row.byte < shape.startCount) {
        Fail(f.get("byte"), p + "byte", "on the start bytes");
        ok = false;
      }
      // The last byte is left out of the range: a two-byte row at 4 covers 4 and 5, not 6.
      const auto covers = [&row](std::size_t at) { return at >= row.byte && at < row.byte + std::size_t{row.width}; };
      if (ok && shape.counter && covers(*shape.counter)) Fail(f.get("byte"), p + "byte", "on the counter");
      if (ok && shape.lengthByte && covers(shape.lengthByte->byte))
        Fail(f.get("byte"), p + "byte", "on the length byte");
      if (ok && compose && row.byte + std::size_t{row.width} > composeText)
        Fail(f.get("byte"), p + "byte", "past the text's " + std::to_string(composeText) + " bytes");
      // The row is masked with the counter inside the text, so a text cut off before the counter
      // cannot hold it, even where the full frame would.
      if (ok && compose && row.counterMask && shape.counter && *shape.counter >= composeText)
        Fail(f.get("counter_mask"), p + "counter_mask", "the text does not reach the counter");
      rows.push_back(row);
    }
  }

  // The length of a variable frame: the shortest that holds every field,
  // the counter, the mask and the checksum.
  void VariableLength(FrameShape& shape, scooter::Direction direction) {
    if (!shape.lengthByte) return;
    // `end` is one past the last byte in use. With 2 start bytes and the length byte at 2 it
    // begins at 3; a two-byte field at 9 moves it to 11, a counter at 4 changes nothing, and a
    // one-byte checksum makes the shortest frame 12 bytes.
    std::size_t end = std::max<std::size_t>(shape.startCount, shape.lengthByte->byte + 1u);
    // Only rows of the frame stretch it. An unsent or compose row that reaches further does not,
    // and is refused by IsConsistent at the end of Read.
    for (const FieldRow& row : out_.fields) {
      if (row.direction == direction) end = std::max<std::size_t>(end, row.byte + std::size_t{row.width});
    }
    for (const std::optional<std::size_t>& at : {shape.counter, shape.maskByte}) {
      if (at) end = std::max(end, *at + 1);
    }
    for (const std::uint8_t at : shape.maskedBytes) end = std::max<std::size_t>(end, at + 1u);
    shape.length = end + ChecksumSize(shape.checksum.kind);
    // The length byte carries length - add, which must not be negative: a frame of 12 bytes with
    // add 20 would have to send -8. With add 12 it sends 0, which is allowed.
    if (static_cast<int>(shape.length) < shape.lengthByte->add) {
      errors.push_back({file_, 0, direction == scooter::Direction::Request ? "request.length.add" : "response.length.add",
                        "a frame of " + std::to_string(shape.length) + " bytes cannot tell its length with add " +
                            std::to_string(shape.lengthByte->add)});
    }
    if (shape.length > kMaxFrameLength) {
      errors.push_back({file_, 0, direction == scooter::Direction::Request ? "request.length" : "response.length",
                        "the fields and the checksum take more than " + std::to_string(kMaxFrameLength) + " bytes"});
    }
  }

  // Fills the description from top to bottom, and later parts read what earlier ones stored, so
  // sections cannot be moved freely. A mistake does not stop it.
  void Read(const toml::table& root) {
    OnlyKeys(root, "",
             {"id", "title", "baud", "command_baud", "log_name", "controller_item", "display_item", "sends",
              "speed_control", "max_speed_field", "max_power_field", "compose_clears_cruise_confirm", "tables",
              "request", "response", "controller", "display"});
    ProtocolDescription& d = out_.description;
    if (auto id = Text(root, "id", "id", kMostNameLength + 1, true)) {
      if (!IsId(*id)) Fail(root.get("id"), "id", "\"" + *id + "\" is not an id ([a-z0-9-]+, at most 64)");
      out_.id = *id;
      out_.idLine = root.get("id")->source().begin.line;
    }
    // What is left out falls back in steps: the title and log name to the id, then the two combo
    // box texts to the title. A file with just an id shows that id everywhere.
    out_.title = Text(root, "title", "title").value_or(out_.id);
    out_.logName = Text(root, "log_name", "log_name", kMostNameLength).value_or(out_.id);
    out_.controllerItem = Text(root, "controller_item", "controller_item").value_or(out_.title);
    out_.displayItem = Text(root, "display_item", "display_item").value_or(out_.title);
    d.kind = ProtocolKind::None;
    // The views and C pointers below are taken once the strings behind them have their final
    // values; assigning to one of those strings later could leave them dangling.
    d.commandLineName = out_.id;
    d.logName = out_.logName;
    d.title = out_.title;
    d.controllerItemText = out_.controllerItem.c_str();
    d.displayItemText = out_.displayItem.c_str();
    d.openBaud = static_cast<std::int32_t>(Integer(root, "baud", "baud", 50, 4000000, true).value_or(0));
    // Leaving the key out gives the opening rate, while an explicit 0 is kept as 0, which has a
    // meaning of its own.
    d.commandBaud = static_cast<std::int32_t>(
        Integer(root, "command_baud", "command_baud", 0, 4000000, false).value_or(d.openBaud));
    d.framesSent = Bool(root, "sends", "sends").value_or(true);
    if (auto v = Bool(root, "compose_clears_cruise_confirm", "compose_clears_cruise_confirm"))
      d.composeClearsCruiseConfirm = *v;

    // What a file does not say: the waits and capture of a built-in
    // protocol of the same role.
    d.controller = {.singleRead = {Ms{250}, Ms{250}, Ms{200}},
                    .continuousHunt = role_timing::kFirstThenFrame,
                    .continuousFrame = role_timing::kBackToBack,
                    .rxNotifyEvery = 10,
                    .txNotifyEvery = 10,
                    .txPause = Ms{100},
                    .captureHunt = role_timing::kFirstThenFrame,
                    .captureFrame = role_timing::kBackToBack,
                    .capture = {.frameCount = 600, .namePrefix = "bk"}};
    // Copied before anything from the file is applied, so the display starts from the controller's
    // defaults and differs in just the two values set below.
    d.display = d.controller;
    d.display.continuousHunt = role_timing::kDisplayHunt;
    d.display.capture.namePrefix = "km";

    // Before both frames, because masks and rows look up their tables by name while being read.
    Tables(root);
    Direction(root, scooter::Direction::Request);
    Direction(root, scooter::Direction::Response);
    // After both frames have been read, since the shortest length depends on the rows; before
    // IsConsistent, which measures each row against that length.
    VariableLength(d.request, scooter::Direction::Request);
    VariableLength(d.response, scooter::Direction::Response);
    Timing(root, "controller", d.controller);
    Timing(root, "display", d.display);
    // The spans are taken here and not in Rows, because the response's rows go into the same
    // vector as the request's and may move them.
    d.fields = out_.fields;
    d.unsentFields = out_.unsentFields;

    d.composeRequest = {out_.requestCompose, out_.requestComposeFields};
    d.composeResponse = {out_.responseCompose, out_.responseComposeFields};
    // Looks up a field named by a top-level key. A known name is not enough: it must have a row in
    // the frame the control writes, or the control would have no bytes to put its value in.
    const auto fieldOf = [&](std::string_view key, bool sent) -> std::optional<Field> {
      const auto name = Text(root, key, std::string(key), kMostNameLength);
      if (!name) return std::nullopt;
      const std::optional<Field> f = FieldByName(*name);
      const bool present =
          f && std::any_of(out_.fields.begin(), out_.fields.end(), [&](const FieldRow& r) {
            return r.field == *f && r.direction == (sent ? scooter::Direction::Request : scooter::Direction::Response);
          });
      if (!present) {
        Fail(root.get(key), std::string(key), "no field \"" + *name + "\" in the frames it writes");
        return std::nullopt;
      }
      return f;
    };
    d.maxSpeedField = fieldOf("max_speed_field", true);
    d.maxPowerField = fieldOf("max_power_field", true);
    if (const toml::table* sc = Table(root, "speed_control", "speed_control", false)) {
      OnlyKeys(*sc, "speed_control.", {"field", "scale", "offset", "at_zero"});
      const auto field = Text(*sc, "field", "speed_control.field", kMostNameLength, true);
      // Bounded so that no position's value runs past an int.
      const auto scale = Integer(*sc, "scale", "speed_control.scale", -1000000, 1000000, false);
      const auto offset = Integer(*sc, "offset", "speed_control.offset", -1000000000, 1000000000, false);
      const auto atZero = Integer(*sc, "at_zero", "speed_control.at_zero", -1000000000, 1000000000, false);
      const std::optional<Field> f = field ? FieldByName(*field) : std::nullopt;
      const bool present = f && std::any_of(out_.fields.begin(), out_.fields.end(), [&](const FieldRow& r) {
                             return r.field == *f && r.direction == scooter::Direction::Response;
                           });
      if (field && !present)
        Fail(sc->get("field"), "speed_control.field", "no field \"" + *field + "\" in the response");
      // Built only when the field has a row in the response. Without a scale or offset in the file
      // they are 1 and 0, and atZero is left as SpeedControl has it.
      if (present) {
        d.speedControl = SpeedControl{
            .field = *f, .scale = static_cast<int>(scale.value_or(1)), .offset = static_cast<int>(offset.value_or(0))};
        if (atZero) d.speedControl->atZero = static_cast<int>(*atZero);
      }
    }

    for (const ComposeRowPlace& place : composePlaces_) {
      const bool request = place.direction == scooter::Direction::Request;
      const std::vector<FieldRow>& rows = request ? out_.requestComposeFields : out_.responseComposeFields;
      const Field field = rows[place.index].field;
      if (!ControlSupplies(d, place.direction, field))
        Fail(place.name, place.path,
             "no control of the " + std::string(request ? "display" : "controller") + " writes \"" +
                 std::string(FieldName(field)) + "\" under this protocol");
    }

    // IsConsistent gives just yes or no, without a place, so it is asked only when no mistake with
    // a line of its own has been found. It still catches what Reader cannot check earlier, such as
    // an unsent row past the end of a variable frame.
    if (errors.empty() && !IsConsistent(d))
      errors.push_back({file_, 0, "", "the frames and fields do not fit together"});
  }

 private:
  std::string file_;
  LoadedProtocol& out_;
  // The tables under [tables] by name, pointing into out_.tables. Used only while reading; rows
  // and shapes keep the pointer, not the name.
  std::map<std::string, const std::array<std::uint8_t, 128>*> tables_;
  std::vector<ComposeRowPlace> composePlaces_;
};

// The toml++ of Debian 12 (3.3.0) has no defined way to refuse some text:
// a letter outside ASCII where it looks for white space (a Cyrillic letter
// after a value) reaches a point it marks unreachable, and a table header
// with no name (`[# ...`) one it assumes cannot happen. So it is only ever
// given ASCII: each string's letters outside ASCII become \u escapes (a
// literal string becomes a basic one), a comment's become '?', any other
// is refused, as is a header with no name. Lines stay where they were.
struct AsciiText {
  // Unfinished when errorLine is set: it stops where the mistake was found.
  std::string text;
  std::size_t errorLine = 0;  // 0: none
  const char* reason = "";
};

// The characters a bare TOML key is made of, or the quote that opens a quoted one.
bool IsKeyStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '"' || c == '\'';
}

// The code point of the UTF-8 sequence at `at` and its length (0: not UTF-8).
std::pair<char32_t, std::size_t> DecodeUtf8(std::string_view text, std::size_t at) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = b(0);
  // The lead byte tells the length. A byte from 80 to BF can only continue a sequence, so it gives
  // 0 here and is refused as a lead.
  const std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (n == 0 || lead > 0xF4 || at + n > text.size()) return {0, 0};
  // Keeps the lead's own bits: 0x1F for two bytes, 0x0F for three, 0x07 for four. For D0 96 that
  // is 0x10, then 0x10 << 6 | 0x16 = 0x416, a Cyrillic letter.
  char32_t cp = lead & (0xFF >> (n + 1));
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // The smallest code point that needs each length. A longer form than needed is refused: C0 AF
  // decodes to 0x2F, which is below 0x80. Surrogates and values past 10FFFF are refused with it.
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, n};
}

AsciiText ToAscii(std::string_view text) {
  AsciiText out;
  std::string& o = out.text;
  o.reserve(text.size());
  std::size_t line = 1;
  bool lineStart = true;  // only blanks so far on this line
  const auto fail = [&](const char* reason) {
    out.errorLine = line;
    out.reason = reason;
    return out;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // lineStart is brought up to date for the next character before this one is handled, so the
    // old value is kept for the '[' test.
    const bool wasLineStart = lineStart;
    lineStart = c == '\n' || (lineStart && (c == ' ' || c == '\t'));
    if (c == '\n') {
      ++line;
      o += c;
    } else if (c == '[' && wasLineStart) {
      std::size_t at = i + 1;
      if (at < text.size() && text[at] == '[') ++at;
      while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
      // A row of a nested array that starts a line meets this test too; `[1, 2, 3],` passes
      // because a digit can begin a key.
      if (at == text.size() || !IsKeyStart(text[at])) return fail("a table header without a name");
      o += c;
    } else if (c == '#') {
      // One '?' for each byte, so a two-byte letter gives two and the comment keeps its length.
      for (; i < text.size() && text[i] != '\n'; ++i) o += static_cast<unsigned char>(text[i]) >= 0x80 ? '?' : text[i];
      // Steps back so that the outer loop meets the line end itself and counts the line.
      --i;
    } else if (c == '"' || c == '\'') {
      const bool literal = c == '\'';
      const std::string_view close = literal ? "'''" : "\"\"\"";
      // An empty string `""` is not taken for the start of a multi-line one, as three equal quotes
      // are needed; its second quote then closes it at once.
      const bool multi = text.substr(i, 3) == close;
      const std::size_t quotes = multi ? 3 : 1;
      o.append(quotes, '"');
      i += quotes;
      for (; i < text.size(); ++i) {
        const char d = text[i];
        if (d == '\n') {
          // The line end is left for the outer loop, which counts it once. The string stays
          // unclosed in the output, so the parser refuses it on the right line.
          if (!multi) break;  // toml++ says what is wrong
          ++line;
          o += d;
        } else if (text.substr(i, quotes) == close.substr(0, quotes)) {
          // A multi-line string may end in up to two more quotes.
          std::size_t extra = 0;
          while (multi && extra < 2 && i + 3 + extra < text.size() && text[i + 3 + extra] == c) ++extra;
          for (std::size_t k = 0; k < extra; ++k) o += literal ? "\\\"" : "\"";
          o.append(quotes, '"');
          i += quotes + extra;
          break;
        } else if (!literal && d == '\\' && i + 1 < text.size()) {
          if (static_cast<unsigned char>(text[i + 1]) >= 0x80) return fail("an escape of a character outside ASCII");
          // The backslash and the character after it are copied as a pair, so an escaped quote
          // does not end the string. A line end after a backslash is swallowed here too, and has
          // to be counted here.
          o += d;
          o += text[++i];
          if (text[i] == '\n') ++line;
        } else if (literal && (d == '\\' || d == '"')) {
          // Both are plain characters in a literal string but special in the basic one it becomes:
          // 'a\b "c"' turns into "a\\b \"c\"", which reads back as the same text.
          o += '\\';
          o += d;
        } else if (static_cast<unsigned char>(d) >= 0x80) {
          const auto [cp, n] = DecodeUtf8(text, i);
          if (n == 0) return fail("not UTF-8");
          char escape[16];
          std::snprintf(escape, sizeof escape, cp > 0xFFFF ? "\\U%08X" : "\\u%04X", static_cast<unsigned>(cp));
          o += escape;
          // One less than the sequence's length, as the loop adds the last step.
          i += n - 1;
        } else {
          o += d;
        }
      }
      --i;  // the outer loop steps past the string's last byte
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      return fail("a character outside ASCII that is not in a string or a comment");
    } else {
      o += c;
    }
  }
  return out;
}

}  // namespace

// Gives "name.toml:12: request.length: missing"; the line is left out when it is 0 and the key
// when it is empty.
std::string ProtocolFileError::Text() const {
  std::string text = file;
  if (line != 0) text += ":" + std::to_string(line);
  text += ": ";
  if (!key.empty()) text += key + ": ";
  return text + reason;
}

// Returns either a protocol or at least one mistake, not both. The size is tested here as well as
// in LoadProtocolFile, since text can come straight from memory, as the built-in files' does.
ProtocolFileResult ParseProtocolText(std::string_view text, const std::string& fileName) {
  ProtocolFileResult result;
  if (text.size() > kMostProtocolFileBytes) {
    result.errors.push_back({fileName, 0, "", "larger than " + std::to_string(kMostProtocolFileBytes / 1024) + " KiB"});
    return result;
  }
  // On the heap from the start: the description points into this object's own strings and vectors.
  // Handing over the unique_ptr leaves the object where it is, while moving the object itself
  // could break those pointers.
  auto loaded = std::make_unique<LoadedProtocol>();
  loaded->source = fileName;
  const AsciiText ascii = ToAscii(text);
  if (ascii.errorLine != 0) {
    result.errors.push_back({fileName, ascii.errorLine, "", ascii.reason});
    return result;
  }
  toml::table root;
  try {
    root = toml::parse(ascii.text, fileName);
  } catch (const toml::parse_error& e) {
    // ToAscii keeps every line in its place, so the line toml++ reports is also the line in the
    // author's file. The description is copied because it belongs to the exception.
    result.errors.push_back({fileName, e.source().begin.line, "", std::string(e.description())});
    return result;
  }
  Reader reader(fileName, *loaded);
  reader.Read(root);
  result.errors = std::move(reader.errors);
  if (result.errors.empty()) result.protocol = std::move(loaded);
  return result;
}

// Asks for the size first, so that a file over the limit is refused without being read. The
// error_code form of file_size reports a missing file as a result instead of throwing.
ProtocolFileResult LoadProtocolFile(const std::filesystem::path& path) {
  const std::string name = path.string();
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return {nullptr, {{name, 0, "", "cannot be read (" + ec.message() + ")"}}};
  if (size > kMostProtocolFileBytes)
    return {nullptr, {{name, 0, "", "larger than " + std::to_string(kMostProtocolFileBytes / 1024) + " KiB"}}};
  // Binary, so that the number of bytes read matches file_size; on Windows, text mode would turn
  // CR LF into one character and the read below would come up short.
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<std::size_t>(size), '\0');
  // Fails if the file could not be opened or has become shorter since its size was taken. An empty
  // file passes, and Reader then lists the required keys as missing.
  if (!in.read(text.data(), static_cast<std::streamsize>(size))) return {nullptr, {{name, 0, "", "cannot be read"}}};
  return ParseProtocolText(text, name);
}

namespace {

// The built-in files parsed, in their order, each under the kind of its
// place; never freed, as a worker may hold a description until the end.
struct BuiltIns {
  // Owns what `descriptions` points into. The unique_ptrs may move as the vector grows; the
  // protocols they hold do not.
  std::vector<std::unique_ptr<LoadedProtocol>> loaded;
  std::vector<const ProtocolDescription*> descriptions;
};

const BuiltIns& ReadBuiltIns() {
  // Initialised by the first caller; the language makes other threads wait until it is done, so no
  // lock is needed.
  static const BuiltIns* const builtIns = [] {
    auto* b = new BuiltIns;
    for (const BuiltInProtocolFile& file : BuiltInProtocolFiles()) {
      ProtocolFileResult r = ParseProtocolText(file.text, std::string(file.name));
      if (!r.protocol) {
        // Compiled in and checked by the tests: a program cannot run
        // without its own protocols.
        for (const ProtocolFileError& e : r.errors) std::fprintf(stderr, "%s\n", e.Text().c_str());
        std::abort();
      }
      // The kind is the number of protocols stored so far: 0, then 1, then 2, to match
      // kTestModeKind, kHaltenRsKind and kQsS4Kind. Changing the order of the files would change
      // which protocol each constant names.
      r.protocol->description.kind = static_cast<ProtocolKind>(b->descriptions.size());
      b->descriptions.push_back(&r.protocol->description);
      b->loaded.push_back(std::move(r.protocol));
    }
    return b;
  }();
  return *builtIns;
}

}  // namespace

// The span looks at a vector that is complete before the first return and is never changed or
// freed, so it may be kept.
std::span<const ProtocolDescription* const> BuiltInProtocols() { return ReadBuiltIns().descriptions; }

const ProtocolDescription& BuiltInProtocol(ProtocolKind kind) {
  const auto all = BuiltInProtocols();
  const auto at = static_cast<std::size_t>(kind);
  // A reference cannot say "none", so a kind past the built-in list ends the program. FindProtocol
  // is the one to ask about a kind that may be unknown or registered.
  if (at >= all.size()) std::abort();
  return *all[at];
}

// A readable summary, not a full copy: the counter, masks, defaults, timings and compose tables
// are left out, so two protocols with the same text may still differ.
std::string DescribeProtocol(const ProtocolDescription& d) {
  std::string out;
  out += "id: " + std::string(d.commandLineName) + "\n";
  out += "title: " + std::string(d.title) + "\n";
  out += "baud: " + std::to_string(d.openBaud) + "\n";
  for (const scooter::Direction direction : {Direction::Request, Direction::Response}) {
    const FrameShape& s = d.Shape(direction);
    out += direction == Direction::Request ? "request" : "response";
    out += ": start " + FormatHex(std::span<const std::uint8_t>(s.start.data(), s.startCount));
    if (s.lengthByte) {
      out += "length byte " + std::to_string(s.lengthByte->byte) + " + " + std::to_string(s.lengthByte->add);
    } else {
      out += "length " + std::to_string(s.length);
    }
    out += ", checksum " + std::string(ChecksumKindName(s.checksum.kind));
    if (s.checksum.from != 0) out += " from byte " + std::to_string(s.checksum.from);
    out += "\n";
    for (const FieldRow& row : d.fields) {
      // The field table holds both directions mixed, and each pass prints its own.
      if (row.direction != direction) continue;
      char bits[24] = "";
      if (row.bits != kAllBits) std::snprintf(bits, sizeof bits, " bits 0x%02X", static_cast<unsigned>(row.bits));
      out += "  " + std::string(FieldName(row.field)) + ": byte " + std::to_string(row.byte) + " width " +
             std::to_string(row.width) + (row.width > 1 ? (row.order == ByteOrder::Big ? " be" : " le") : "") + bits +
             (row.sign == Sign::Signed ? " signed" : "");
      if (row.scale != 1 || row.offset != 0) {
        std::string s1, o1;
        // A throwaway row with just the scale, read at raw 1, has the value 1 * scale + 0, so
        // AppendFieldValue prints the scale in its shortest form: 0.1 and not 0.100000.
        const FieldRow sr{.field = row.field, .direction = row.direction, .byte = 0, .scale = row.scale};
        AppendFieldValue(s1, sr, 1);
        if (row.scale != 1) out += " scale " + s1;
        if (row.offset != 0) {
          // The same trick for the offset: raw 0 under scale 1 leaves just the offset, so -40
          // prints as "-40".
          const FieldRow orow{.field = row.field, .direction = row.direction, .byte = 0, .offset = row.offset};
          AppendFieldValue(o1, orow, 0);
          out += " offset " + o1;
        }
      }
      if (!row.unit.empty()) out += " unit " + std::string(row.unit);
      out += "\n";
    }
  }
  return out;
}

}  // namespace scooter
