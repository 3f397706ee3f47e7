// The protocols as the rest of the system uses them: the field vocabulary,
// decoding and writing named fields, the combo boxes' view of the registry
// and what the windows ask of a description that takes more than reading a
// member (its default texts, the frame unmasked). The descriptions
// themselves and the registry's look-ups are in protocol_description.h.
//
// Pure data and functions: no state, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/frame.h"

namespace scooter {

struct ProtocolDescription;
struct FieldRow;
struct FrameShape;

enum class Direction : std::uint8_t { Request, Response };

// A field, by its id. The built-in vocabulary below has fixed ids, so the
// windows' controls bind by them; any other name a protocol file gives gets
// an id of its own past the vocabulary (InternField), which stays its id for
// as long as the program runs. One name each (FieldName). Where the
// two programs or the two protocols used different names for one thing, the
// name chosen is:
// - gear_code, not "gear": the byte holds a code (01 02 03 05 07 0A 0D 0F),
//   not the gear trackbar's position 0..7 that Ostrel's --gear takes.
// - ebs_level, not "ebs": it is a level (0..2), as the byte offsets call it.
// - power_limit for byte 7 of a Halten RS request (the frame lines said
//   "limit_p8", Ostrel writes its maximum-speed trackbar there). The side that
//   reads requests, Zentor2, shows the byte in its power-limit box, labelled
//   as setting P8 under Halten RS beside P14 under QS-S4, and the headless rx
//   lines already call it power_limit. QS-S4's own speed limit (setting P08)
//   is another byte, and Halten RS has none.
// - e06 .. e11 and cruise_confirm, brake: the names of the response boxes
//   and of Zentor2's headless options. There is no E10 box.
enum class Field : std::uint16_t {
  GearCode,
  ZeroStart,
  Cruise,
  SoftStart,
  EbsLevel,
  PowerLimit,
  SpeedLimit,
  Throttle,
  MotorPoles,
  SpeedTime,    // Halten RS: the V/T position, larger is faster
  SpeedPeriod,  // QS-S4: the wheel's period, larger is slower (6000 standstill)
  Power,
  Brake,
  CruiseConfirm,
  ErrE06,
  ErrE07,
  ErrE08,
  ErrE09,
  ErrE11,
};
// The vocabulary's size: ids from here on are names interned from files.
inline constexpr std::size_t kFieldCount = static_cast<std::size_t>(Field::ErrE11) + 1;
// The most names interned in one run, past the vocabulary.
inline constexpr std::size_t kMostInternedFields = 4096;

// "gear_code", "zero_start", ...: the one name under which a field is shown
// (empty for an id no name has).
std::string_view FieldName(Field field);
// The vocabulary's fields and the names interned so far.
std::optional<Field> FieldByName(std::string_view name);
// The field's Russian title for the windows: "Код передачи", "Тормоз", ...;
// for an interned name, the title it was first interned with, or the name.
std::string_view FieldTitle(Field field);
// The id of `name` ([a-z0-9_]+, at most 64 characters): the vocabulary's, or
// one past it kept for the name from its first interning on (nullopt: not
// a field name, or no room left). Safe beside FieldName and FieldByName from
// other threads.
std::optional<Field> InternField(std::string_view name, std::string_view title = {});
bool IsFieldName(std::string_view name);

// What the display's controls hold when it composes its default request
// text, as the window keeps them (the gear code already looked up).
struct RequestControls {
  std::uint8_t gearCode = 0;
  int zeroStart = 0;
  int cruise = 0;
  int softStart = 0;
  int ebsLevel = 0;
  int maxSpeed = 0;
  int maxPower = 0;
  int throttle = 0;
};

// What the controller's controls hold when it composes its default response
// text: the boxes (0 or 1) and the V/T and P trackbars' positions.
struct ResponseControls {
  int brake = 0;
  int cruiseConfirm = 0;
  int errE06 = 0;
  int errE07 = 0;
  int errE08 = 0;
  int errE09 = 0;
  int errE11 = 0;
  int speedPosition = 0;  // 0..1024
  int power = 0;          // 0..100
};

// The controller's V/T trackbar's positions.
inline constexpr int kSpeedPositionMax = 1024;

// The controller's V/T trackbar in a response: the field it writes and the
// value that field takes for a position, position x scale + offset, or
// atZero at position 0 where one is given (a speed told as a period is
// large at standstill). A position off 0..kSpeedPositionMax is held to it.
struct SpeedControl {
  Field field;
  int scale = 1;
  int offset = 0;
  std::optional<int> atZero = std::nullopt;

  constexpr int ValueOf(int position) const {
    const int v = position < 0 ? 0 : position > kSpeedPositionMax ? kSpeedPositionMax : position;
    if (v == 0 && atZero) return *atZero;
    return v * scale + offset;
  }
};

// The frame's fields in table order. `frame` is as on the wire: a masked
// payload is unmasked first (the function is the description's). A frame
// already unmasked (the display keeps one; the controller's TxFrame is one
// before finalisation) is decoded with DecodePlainFields.
struct FieldValue {
  Field field;
  int value;
  friend bool operator==(const FieldValue&, const FieldValue&) = default;
};
std::vector<FieldValue> DecodeFields(const ProtocolDescription& protocol, Direction direction, const Frame& frame);
std::vector<FieldValue> DecodePlainFields(const ProtocolDescription& protocol, Direction direction, const Frame& frame);
// One row of a shape's table read from an unmasked frame: what
// DecodePlainFields gives for the row, for a caller that walks the table
// itself rather than collect the values.
int ReadField(const FieldRow& row, const FrameShape& shape, const Frame& plain);
// The values DecodePlainFields gives, into `values` in table order, without
// their names; returns how many (at most values.size()).
std::size_t DecodeFieldValues(const ProtocolDescription& protocol, Direction direction, const Frame& plain,
                              std::span<std::int32_t> values);

// The value of `field` among `decoded` (nullopt when it is not there).
std::optional<int> ValueOf(const std::vector<FieldValue>& decoded, Field field);

// Writes `value` into `field` of a frame before finalisation (unmasked; a
// counter-masked row is masked with the frame's own counter, as
// finalisation would). The value is stored as the nearest raw value (less
// the offset, divided by the scale) held to the row's bits; other bits of a
// shared byte keep theirs. A field the direction's table lacks changes
// nothing and returns false.
bool SetField(Frame& frame, const ProtocolDescription& protocol, Direction direction, Field field, double value);

// --- One field at a time (the frame-fields panel, --set) -------------------

// The values a field can take: what its raw bits can hold (its width, bits
// and sign) times its scale plus its offset, every one of them, in steps of
// the scale, with the digits after the point a value needs (0 where the
// values are whole). --set and the panel's spin boxes both take their
// bounds and steps from here. A double holds every value of a 4-byte field
// exactly unless its scale is in the millions.
struct FieldRange {
  double min = 0;
  double max = 0;
  double step = 1;
  int decimals = 0;
  // Within the bounds and on a step from min: a value set there is written
  // as exactly itself.
  bool Holds(double value) const;
  friend bool operator==(const FieldRange&, const FieldRange&) = default;
};
FieldRange RangeOf(const FieldRow& row);
// The most digits after the point a range has (a scale such as 1/3 has no
// end of them).
inline constexpr int kMostFieldDecimals = 9;
// A value of the range as --set takes it and the panel shows it: the point
// as the decimal sign, no more digits than the range has, no trailing zeros.
std::string RangeValueText(const FieldRange& range, double value);
// The value a field of an unmasked frame carries, unrounded (nullopt: the
// direction's table lacks the field).
std::optional<double> FieldValueIn(const ProtocolDescription& protocol, Direction direction, const Frame& plain,
                                   Field field);

// A field of one direction's frames as a user sets or reads it: the key
// SetField and ValueOf take, the name of the frame lines and --set, the
// windows' title and the range.
struct FieldInfo {
  Field field;
  std::string_view name;
  std::string_view title;
  FieldRange range;
};
// The direction's fields in table order (none for the test mode).
std::vector<FieldInfo> FieldInfos(const ProtocolDescription& protocol, Direction direction);
// The field of that name among them (nullopt: the direction has none).
std::optional<FieldInfo> FindFieldInfo(const ProtocolDescription& protocol, Direction direction,
                                       std::string_view name);

// Whether the frame's checksum holds (true for a protocol without one), over
// the frame's length: the shape's, or the one its length byte tells (false
// when that tells no frame).
bool ChecksumHolds(const ProtocolDescription& protocol, Direction direction, const Frame& frame);
// The same over the first `length` bytes of `frame`, the checksum in their
// last ones.
bool ChecksumHolds(const ProtocolDescription& protocol, Direction direction, const Frame& frame, std::size_t length);

// SetField, and for a field the table lacks the protocol's row among
// unsentFields: what a window's control writes into the frame being composed.
bool WriteControlField(Frame& frame, const ProtocolDescription& protocol, Direction direction, Field field,
                       double value);

// --- The registry -----------------------------------------------------------

// The combo box item text of a protocol in one program (nullptr: not listed).
const char* ItemText(const ProtocolDescription& protocol, LinkRole role);

// What a program's protocol combo box lists, in its order: the protocols
// with an item text for the program's role. The box's index maps through
// this list; -1 (text of its own) and an index past it select none.
std::vector<const ProtocolDescription*> ComboProtocols(LinkRole role);
const ProtocolDescription* ComboProtocol(LinkRole role, int index);
// The index that selects `kind` in the program's box (-1: not listed).
int ComboIndex(LinkRole role, ProtocolKind kind);

// The command-line names of the protocols that send frames (the ones a
// continuous read and a capture run under), in registry order.
std::vector<std::string_view> SendingProtocolNames();

// --- What the windows ask of a description ------------------------------------

// The whole frame of a direction, checksum included.
std::size_t FrameLength(const ProtocolDescription& protocol, Direction direction);
// Whether the direction's table has any field (the test mode's has none).
bool HasFields(const ProtocolDescription& protocol, Direction direction);
// Whether the direction travels masked, and the frame with its mask taken
// off (as it is, where nothing is masked).
bool Masked(const ProtocolDescription& protocol, Direction direction);
Frame Unmasked(const ProtocolDescription& protocol, Direction direction, const Frame& wire);

// The controller's V/T trackbar (nullptr: it writes nothing).
const SpeedControl* SpeedControlOf(const ProtocolDescription& protocol);

// The control values a window composes a text from, as the vocabulary field
// each supplies under `protocol` (the trackbars' fields and the V/T curve are
// the protocol's): check boxes give 0 or 1, the V/T position its curve's
// value, the rest what the window holds. nullopt: no control supplies the
// field.
std::optional<int> ControlValue(const ProtocolDescription& protocol, const RequestControls& controls, Field field);
std::optional<int> ControlValue(const ProtocolDescription& protocol, const ResponseControls& controls, Field field);
// Whether a control of the program that sends `direction` supplies `field`.
bool ControlSupplies(const ProtocolDescription& protocol, Direction direction, Field field);

// The default request / response text (nullopt: the protocol has none, and
// a read command sends the template as typed): the protocol's compose text
// with the controls' values written into its compose rows, else the frame
// made from the table less its checksum.
std::optional<std::string> ComposeRequestText(const ProtocolDescription& protocol, const RequestControls& controls);
std::optional<std::string> ComposeResponseText(const ProtocolDescription& protocol, const ResponseControls& controls);

}  // namespace scooter
