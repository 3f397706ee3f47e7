// A protocol as data: its names, line rate, the shape of each frame, the
// counter, the mask, the checksum and a field table. A frame is decoded once,
// through its protocol's table, into typed {field, value} pairs, and a control
// writes a named field through the same table (SetField). The description
// also says how each program reads, sends and captures the protocol
// (RoleTiming), and the default frame texts its windows compose. The
// registry lists the built-in protocols (read from their own files, compiled
// in) and those registered, by ProtocolKind and by command-line name.
//
// Directions are named by the frame, not by the program: a request goes from
// the display to the controller, a response from the controller to the
// display. Pure data and functions, safe from any thread; only the registry
// has state (see BuiltInProtocols and RegisterProtocol).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/checksum.h"
#include "protocol/frame.h"
#include "protocol/halten.h"
#include "protocol/protocol_registry.h"
#include "protocol/qs_s4.h"
#include "protocol/role_timing.h"

namespace scooter {

enum class Sign : std::uint8_t { Unsigned, Signed };
enum class ByteOrder : std::uint8_t { Big, Little };

// All the bits of a row's width.
inline constexpr std::uint32_t kAllBits = 0xFFFFFFFF;

// The most fields one direction of a protocol may have: what a frame's
// record keeps (FrameLogEntry), so that no field of a frame is lost there.
inline constexpr std::size_t kMostFieldsPerDirection = 32;
static_assert(kMostFieldsPerDirection >= kFieldCount);

// One row of a field table. The raw value is `width` bytes (1, 2 or 4) from
// `byte` up, in `order`, then the bits of `bits` shifted down to bit 0; a
// Signed raw value is read as two's complement of the bits it has. The value
// is raw * scale + offset; a value written is stored as the nearest raw value.
//
// A row with `counterMask` holds its byte on the wire as (raw + entry), the
// entry picked by the frame's counter AND 0x7F; decoding subtracts the entry
// as plain integers, not modulo 256, so a byte below its mask gives a
// negative value instead of a plausible-looking one (the Halten RS gear code:
// 05 under counter 00, whose entry is 7B, is -118, shown as FFFFFF8A).
struct FieldRow {
  Field field;
  Direction direction;
  std::uint8_t byte;
  std::uint8_t width = 1;
  ByteOrder order = ByteOrder::Big;
  std::uint32_t bits = kAllBits;
  Sign sign = Sign::Unsigned;
  double scale = 1;
  double offset = 0;
  const std::array<std::uint8_t, 128>* counterMask = nullptr;
  // The frame lines carried this field before they carried the whole table;
  // the per-protocol decoders (halten.h, qs_s4.h), which the windows' boxes
  // still use, give these fields and no others.
  bool logged = false;
  // What the windows show beside the value (empty title: FieldTitle's).
  std::string_view title = {};
  std::string_view unit = {};
  // What a frame made from the table alone carries here (DefaultFrame).
  double defaultValue = 0;
};

// The row's bits within its width.
constexpr std::uint32_t FieldMask(const FieldRow& row) {
  const std::uint32_t whole = row.width >= 4 ? 0xFFFFFFFFu : (1u << (8u * row.width)) - 1u;
  return row.bits & whole;
}

// A frame whose length travels in it: the frame is frame[byte] + add bytes
// long. The shape's `length` is then the shortest frame that holds every
// field and the checksum: what a sender sends, and the least a reader takes.
struct LengthByte {
  std::uint8_t byte = 0;
  std::int16_t add = 0;
  friend constexpr bool operator==(const LengthByte&, const LengthByte&) = default;
};

// One direction's frame.
struct FrameShape {
  std::array<std::uint8_t, 4> start{};  // start bytes
  std::size_t startCount = 0;           // 0 to 4
  std::size_t length = 0;               // whole frame, checksum included
  std::optional<std::size_t> counter = std::nullopt;  // where the frame counter sits
  Checksum checksum = Checksum::None;
  // A payload sent masked: the mask byte's place, its table (indexed by the
  // counter AND 0x7F) and the bytes that travel as (value + mask). The
  // checksum covers the bytes as they travel, masked.
  std::optional<std::size_t> maskByte = std::nullopt;
  const std::array<std::uint8_t, 128>* maskTable = nullptr;
  std::span<const std::uint8_t> maskedBytes = {};
  // The sender writes the link's gear code into the gear_code row at every
  // frame, whatever the template put there.
  bool gearCodeEachFrame = false;
  std::optional<LengthByte> lengthByte = std::nullopt;
};

// The most bytes a frame of `shape` can have: what a reader must hold.
constexpr std::size_t LongestFrame(const FrameShape& shape) {
  return shape.lengthByte ? kMaxFrameLength : shape.length;
}

// FrameLengthOf's answer for bytes that cannot begin a frame of the shape.
inline constexpr std::size_t kNoFrameLength = SIZE_MAX;

// How long the frame of `shape` whose first bytes are `read` is: the fixed
// length; for a length that travels in the frame, 0 until its byte is read,
// then frame[byte] + add, or kNoFrameLength when that is shorter than the
// shape's shortest frame or longer than kMaxFrameLength (a reader then takes
// the candidate for no frame).
constexpr std::size_t FrameLengthOf(const FrameShape& shape, std::span<const std::uint8_t> read) {
  if (!shape.lengthByte) return shape.length;
  if (read.size() <= shape.lengthByte->byte) return 0;
  const int length = int{read[shape.lengthByte->byte]} + shape.lengthByte->add;
  if (length < static_cast<int>(shape.length) || length > static_cast<int>(kMaxFrameLength)) return kNoFrameLength;
  return static_cast<std::size_t>(length);
}

// Writes a frame's length into its length byte (nothing for a fixed shape).
// `length` is at least the shape's length and at most kMaxFrameLength.
constexpr void WriteFrameLength(const FrameShape& shape, std::span<std::uint8_t> frame, std::size_t length) {
  if (shape.lengthByte)
    frame[shape.lengthByte->byte] = static_cast<std::uint8_t>(static_cast<int>(length) - shape.lengthByte->add);
}

// A window's default frame text of one direction: `text`, the bytes with
// every control at 0 (as many as the text has tokens), and the rows the
// controls' values are written into (ControlValue names which control a
// row's field takes). A row with a counter mask is masked with the text's
// own counter byte. An empty text: the protocol composes no text of its own.
struct ComposeTable {
  std::span<const std::uint8_t> text = {};
  std::span<const FieldRow> fields = {};
};

struct ProtocolDescription {
  ProtocolKind kind;
  std::string_view commandLineName;  // --protocol and --start take it
  std::string_view logName;          // the frame lines' "protocol"
  // The protocol combo box's item text in each program (nullptr: that
  // program's box does not list the protocol). See ComboProtocols.
  const char* controllerItemText;
  const char* displayItemText;
  // The rate the port opens at, and the rate a read command sets (0: a
  // command keeps the rate in force).
  std::int32_t openBaud;
  std::int32_t commandBaud;
  // The sender runs (false: the test mode only reads, once).
  bool framesSent;
  FrameShape request;
  FrameShape response;
  std::span<const FieldRow> fields;
  // How each program reads, sends and captures the protocol (a description
  // that never runs on a link may leave them out).
  RoleTiming controller{};
  RoleTiming display{};

  // What the windows' controls need beyond the field table.
  //
  // The fields the display's maximum-speed and maximum-power trackbars
  // write (nullopt: the trackbar writes nothing). Halten RS has one limit
  // byte, power_limit, and the maximum speed goes there.
  std::optional<Field> maxSpeedField = std::nullopt;
  std::optional<Field> maxPowerField = std::nullopt;
  // The controller's V/T trackbar (nullopt: it writes nothing).
  std::optional<SpeedControl> speedControl = std::nullopt;
  // The default frame texts the windows compose from their controls (see
  // ComposeRequestText).
  ComposeTable composeRequest{};
  ComposeTable composeResponse{};
  // Composing the response unticks the controller's cruise-confirmation box:
  // the text never carries it. (Halten RS's text does not either, but
  // leaves the box as it is.)
  bool composeClearsCruiseConfirm = false;
  // Rows the display's controls write while this protocol is active,
  // beside `fields`: never decoded, never sent. The test mode sends nothing,
  // yet its soft-start box and EBS spin have always written their Halten RS
  // places into the frame being composed (WriteControlField).
  std::span<const FieldRow> unsentFields = {};
  // The name the windows show of the protocol.
  std::string_view title = {};

  constexpr const FrameShape& Shape(Direction direction) const {
    return direction == Direction::Request ? request : response;
  }
  // The controller receives requests and sends responses; the display the
  // reverse.
  static constexpr Direction ReceivedDirection(LinkRole role) {
    return role == LinkRole::Controller ? Direction::Request : Direction::Response;
  }
  static constexpr Direction SentDirection(LinkRole role) {
    return role == LinkRole::Controller ? Direction::Response : Direction::Request;
  }
  constexpr const FrameShape& Received(LinkRole role) const { return Shape(ReceivedDirection(role)); }
  constexpr const FrameShape& Sent(LinkRole role) const { return Shape(SentDirection(role)); }
  // Bytes the sender writes per frame (0: it sends nothing).
  constexpr std::size_t SentLength(LinkRole role) const { return framesSent ? Sent(role).length : 0; }
  constexpr const RoleTiming& Timing(LinkRole role) const {
    return role == LinkRole::Controller ? controller : display;
  }
};

// Whether a description can be decoded and written safely: every row lies
// inside its frame, before the checksum, clear of the start bytes, the
// counter and the length byte; widths are 1, 2 or 4 and bits lie within the
// width and are not empty; a masked row names a counter and is one whole
// byte; no field has two rows in one direction; scale is not 0; lengths fit
// a Frame; the checksum, the mask and the masked bytes fit their frame. The
// unsent rows too, and the compose rows, which also lie within their text
// (and a counter-masked one's counter with them).
constexpr bool IsConsistent(const ProtocolDescription& d);

// The raw value of a row, sign and counter mask applied, and its value
// (raw * scale + offset).
std::int64_t ReadRaw(const FieldRow& row, const FrameShape& shape, const Frame& plain);
constexpr double ValueOfRaw(const FieldRow& row, std::int64_t raw) {
  return static_cast<double>(raw) * row.scale + row.offset;
}
// Whether the row's values are whole numbers (scale and offset are).
bool WholeValues(const FieldRow& row);
// A raw value as the frame record keeps it (32 bits) and back.
std::int64_t RawOfRecord(const FieldRow& row, std::int32_t stored);
// The value of `raw` as text: an integer where the row's values are whole,
// else the shortest decimal that reads back as the value.
void AppendFieldValue(std::string& out, const FieldRow& row, std::int64_t raw);
// The value as the int the windows' controls hold (the nearest).
int IntValueOfRaw(const FieldRow& row, std::int64_t raw);

// Takes the mask off a frame of a masked shape (nothing for the others).
void UnmaskFrame(const FrameShape& shape, Frame& frame);

// A frame of `direction` made from the table alone: its start bytes, the
// length of its shortest frame where its length travels in it, every row's
// default, zeros elsewhere; not finalised.
Frame DefaultFrame(const ProtocolDescription& protocol, Direction direction);

// ---------------------------------------------------------------------------
// The built-in protocols.

// The built-in protocols' kinds (registered ones take theirs past these).
inline constexpr ProtocolKind kTestModeKind{0};
inline constexpr ProtocolKind kHaltenRsKind{1};
inline constexpr ProtocolKind kQsS4Kind{2};
// Raw bytes: what a link speaks until a protocol is chosen, and what a line
// nothing describes is taken under (ProtocolOrRaw).
inline constexpr ProtocolKind kRawProtocolKind = kTestModeKind;

// The built-in protocols, in the order the protocol combo boxes list them:
// read from their own files, compiled in (data/protocols/, see
// BuiltInProtocolFiles), at the first look-up, each under the kind of its
// place in that list (kTestModeKind, kHaltenRsKind, kQsS4Kind). They live
// for the whole run.
std::span<const ProtocolDescription* const> BuiltInProtocols();
// The built-in protocol of one of those kinds.
const ProtocolDescription& BuiltInProtocol(ProtocolKind kind);

// Every protocol known now: the built-in ones (BuiltInProtocols), then those
// registered, in the order they were.
std::vector<const ProtocolDescription*> Protocols();

// nullptr for ProtocolKind::None and for a name no protocol has. Registered
// protocols are found too.
const ProtocolDescription* FindProtocol(ProtocolKind kind);
const ProtocolDescription* FindProtocol(std::string_view commandLineName);
// The protocol of `kind`, or where none has it (ProtocolKind::None) the
// one a line nothing describes is taken under: the test mode, raw bytes.
const ProtocolDescription& ProtocolOrRaw(ProtocolKind kind);

// A protocol added at run time (a test's own), known to FindProtocol and
// Protocols() for as long as its registration lives. The registration keeps
// a copy of the description under a ProtocolKind of its own; the tables the
// copy points at (fields, masks) stay the caller's and must outlive it.
class ProtocolRegistration {
 public:
  ProtocolRegistration() = default;
  ProtocolRegistration(ProtocolRegistration&& other) noexcept;
  ProtocolRegistration& operator=(ProtocolRegistration&& other) noexcept;
  ~ProtocolRegistration();  // unregisters

  // False when the registration was refused.
  explicit operator bool() const { return description_ != nullptr; }
  ProtocolKind Kind() const { return description_ ? description_->kind : ProtocolKind::None; }
  const ProtocolDescription& Description() const { return *description_; }

 private:
  friend ProtocolRegistration RegisterProtocol(const ProtocolDescription& description);
  void Release();
  std::unique_ptr<ProtocolDescription> description_;
  std::size_t slot_ = 0;
};

// Registers `description` (its `kind` is ignored: the registration picks one
// no other protocol has). Refused, with an empty registration, when the
// description is not consistent (IsConsistent), its command-line name is
// taken, or too many are registered already.
//
// Registering and unregistering happen before any link runs and after every
// worker has stopped: a lookup never takes a lock, so it is safe beside a
// registration, but a worker that found a protocol keeps its pointer while
// it runs.
[[nodiscard]] ProtocolRegistration RegisterProtocol(const ProtocolDescription& description);

// ---------------------------------------------------------------------------

constexpr bool IsConsistent(const ProtocolDescription& d) {
  for (const FrameShape* shape : {&d.request, &d.response}) {
    const std::size_t checksumSize = ChecksumSize(shape->checksum.kind);
    if (shape->length > kMaxFrameLength || shape->startCount > shape->start.size()) return false;
    if (shape->startCount > shape->length) return false;
    if (checksumSize + shape->checksum.from > shape->length) return false;
    if (shape->counter && *shape->counter >= shape->length - checksumSize) return false;
    if (shape->maskByte && (*shape->maskByte >= shape->length - checksumSize || !shape->counter || !shape->maskTable))
      return false;
    if (!shape->maskedBytes.empty() && !shape->maskByte) return false;
    for (std::uint8_t masked : shape->maskedBytes) {
      if (masked < shape->startCount || masked >= shape->length - checksumSize || masked == *shape->maskByte ||
          masked == *shape->counter)
        return false;
    }
    if (shape->lengthByte && (shape->lengthByte->byte < shape->startCount ||
                              shape->lengthByte->byte >= shape->length - checksumSize))
      return false;
  }
  const auto rowFits = [&d](const FieldRow& row) {
    const FrameShape& shape = d.Shape(row.direction);
    const std::size_t end = shape.length - ChecksumSize(shape.checksum.kind);
    if (row.width != 1 && row.width != 2 && row.width != 4) return false;
    if (FieldMask(row) == 0 || row.scale == 0) return false;
    if (row.bits != kAllBits && FieldMask(row) != row.bits) return false;
    if (row.byte < shape.startCount || row.byte + std::size_t{row.width} > end) return false;
    const auto covers = [&row](std::size_t at) { return at >= row.byte && at < row.byte + std::size_t{row.width}; };
    if (shape.counter && covers(*shape.counter)) return false;
    if (shape.lengthByte && covers(shape.lengthByte->byte)) return false;
    if (row.counterMask && (!shape.counter || row.width != 1 || FieldMask(row) != 0xFF)) return false;
    return true;
  };
  for (const FieldRow& row : d.unsentFields) {
    if (!rowFits(row)) return false;
  }
  for (const Direction direction : {Direction::Request, Direction::Response}) {
    const ComposeTable& compose = direction == Direction::Request ? d.composeRequest : d.composeResponse;
    if (compose.text.size() > kMaxFrameLength) return false;
    for (const FieldRow& row : compose.fields) {
      if (row.direction != direction || !rowFits(row) || row.byte + std::size_t{row.width} > compose.text.size())
        return false;
      const std::optional<std::size_t> counter = d.Shape(direction).counter;
      if (row.counterMask && *counter >= compose.text.size()) return false;
    }
  }
  std::size_t requestFields = 0;
  for (std::size_t i = 0; i < d.fields.size(); ++i) {
    const FieldRow& row = d.fields[i];
    if (!rowFits(row)) return false;
    if (row.direction == Direction::Request) ++requestFields;
    for (std::size_t j = 0; j < i; ++j) {
      if (d.fields[j].field == row.field && d.fields[j].direction == row.direction) return false;
    }
  }
  return requestFields <= kMostFieldsPerDirection && d.fields.size() - requestFields <= kMostFieldsPerDirection;
}

}  // namespace scooter
