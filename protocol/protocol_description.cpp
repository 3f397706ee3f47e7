#include "protocol/protocol_description.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

#include "protocol/frame_work.h"
#include "protocol/hex_text.h"

namespace scooter {

namespace {

// By Field's order.
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "gear_code",  "zero_start",  "cruise",       "soft_start", "ebs_level",      "power_limit", "speed_limit",
    "throttle",   "motor_poles", "speed_time",   "speed_period", "power",        "brake",       "cruise_confirm",
    "e06",        "e07",         "e08",          "e09",        "e11",
};

// Titles for display, matched to Field by position alone, like the names above. An entry left out
// at the end would still compile and give an empty title, so a new Field needs its entry in both
// arrays at the same place.
constexpr std::array<std::string_view, kFieldCount> kFieldTitles = {
    "Код передачи",  "Старт с нуля",   "Круиз",        "Плавный старт",    "Уровень EBS",
    "Ограничение мощности", "Ограничение скорости", "Газ", "Полюса мотора", "Скорость (V/T)",
    "Период колеса", "Мощность",       "Тормоз",       "Круиз включён",    "Ошибка E06",
    "Ошибка E07",    "Ошибка E08",     "Ошибка E09",   "Ошибка E11",
};

int Shift(const FieldRow& row) { return std::countr_zero(FieldMask(row)); }

// The row's bytes as one unsigned number, in its byte order.
std::uint32_t ReadBytes(const FieldRow& row, const Frame& frame) {
  std::uint32_t raw = 0;
  for (std::size_t i = 0; i < row.width; ++i) {
    const std::size_t at = row.order == ByteOrder::Big ? row.byte + i : row.byte + row.width - 1 - i;
    raw = (raw << 8) | frame[at];
  }
  return raw;
}

void WriteBytes(const FieldRow& row, Frame& frame, std::uint32_t raw) {
  for (std::size_t i = 0; i < row.width; ++i) {
    const std::size_t at = row.order == ByteOrder::Big ? row.byte + row.width - 1 - i : row.byte + i;
    frame[at] = static_cast<std::uint8_t>(raw & 0xFF);
    raw >>= 8;
  }
}

void WriteRow(const FieldRow& row, const FrameShape& shape, Frame& frame, std::int64_t raw) {
  if (row.counterMask) {
    frame[row.byte] = static_cast<std::uint8_t>((*row.counterMask)[frame[*shape.counter] & 0x7F] + raw);
    return;
  }
  const std::uint32_t mask = FieldMask(row);
  const std::uint32_t bits = (static_cast<std::uint32_t>(raw) << Shift(row)) & mask;
  WriteBytes(row, frame, (ReadBytes(row, frame) & ~mask) | bits);
}

// The nearest raw value of `value`; beyond what 64 bits hold it saturates,
// and WriteRow then keeps the row's bits of it.
std::int64_t RawOfValue(const FieldRow& row, double value) {
  const double raw = std::round((value - row.offset) / row.scale);
  if (!(raw > -9.2e18)) return std::numeric_limits<std::int64_t>::min();
  if (!(raw < 9.2e18)) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(raw);
}

}  // namespace

std::int64_t ReadRaw(const FieldRow& row, const FrameShape& shape, const Frame& frame) {
  if (row.counterMask) {
    // Plain integers, not modulo 256: see FieldRow.
    return std::int64_t{frame[row.byte]} - (*row.counterMask)[frame[*shape.counter] & 0x7F];
  }
  const std::uint32_t mask = FieldMask(row);
  const std::int64_t raw = (ReadBytes(row, frame) & mask) >> Shift(row);
  if (row.sign == Sign::Signed) {
    const std::int64_t top = std::int64_t{1} << (std::popcount(mask) - 1);
    if (raw & top) return raw - 2 * top;
  }
  return raw;
}

bool WholeValues(const FieldRow& row) {
  return row.scale == std::trunc(row.scale) && row.offset == std::trunc(row.offset) && std::abs(row.scale) < 1e9 &&
         std::abs(row.offset) < 1e15;
}

std::int64_t RawOfRecord(const FieldRow& row, std::int32_t stored) {
  // Only an unsigned 32-bit row holds more than an int32 does.
  if (row.sign == Sign::Unsigned && !row.counterMask) return static_cast<std::uint32_t>(stored);
  return stored;
}

namespace {

bool NearlyWhole(double x) { return std::abs(x - std::round(x)) <= 1e-9 * std::max(1.0, std::abs(x)); }

// The fewest digits after the point that write every value of the row
// exactly: those of its scale and its offset.
int DecimalsOf(const FieldRow& row) {
  double ten = 1;
  for (int decimals = 0; decimals < kMostFieldDecimals; ++decimals, ten *= 10) {
    if (NearlyWhole(row.scale * ten) && NearlyWhole(row.offset * ten)) return decimals;
  }
  return kMostFieldDecimals;
}

}  // namespace

void AppendFieldValue(std::string& out, const FieldRow& row, std::int64_t raw) {
  char text[40];
  std::to_chars_result r{};
  if (WholeValues(row)) {
    const long long value = raw * static_cast<long long>(row.scale) + static_cast<long long>(row.offset);
    r = std::to_chars(text, text + sizeof text, value);
  } else if (const int decimals = DecimalsOf(row); decimals < kMostFieldDecimals) {
    // A row in tenths writes 1564.8, not the product's 1564.8000000000002.
    out += RangeValueText(FieldRange{.decimals = decimals}, ValueOfRaw(row, raw));
    return;
  } else {
    r = std::to_chars(text, text + sizeof text, ValueOfRaw(row, raw));
  }
  out.append(text, r.ptr);
}

int IntValueOfRaw(const FieldRow& row, std::int64_t raw) {
  const double value = std::round(ValueOfRaw(row, raw));
  return static_cast<int>(
      std::clamp(value, double{std::numeric_limits<int>::min()}, double{std::numeric_limits<int>::max()}));
}

int ReadField(const FieldRow& row, const FrameShape& shape, const Frame& frame) {
  return IntValueOfRaw(row, ReadRaw(row, shape, frame));
}

void UnmaskFrame(const FrameShape& shape, Frame& frame) {
  if (!shape.maskByte) return;
  CountFrameWork(FrameWork::Unmask);
  const std::uint8_t mask = frame[*shape.maskByte];
  for (std::uint8_t at : shape.maskedBytes) frame[at] = static_cast<std::uint8_t>(frame[at] - mask);
}

Frame DefaultFrame(const ProtocolDescription& protocol, Direction direction) {
  const FrameShape& shape = protocol.Shape(direction);
  Frame frame{};
  std::copy_n(shape.start.begin(), shape.startCount, frame.begin());
  WriteFrameLength(shape, frame, shape.length);
  for (const FieldRow& row : protocol.fields) {
    if (row.direction == direction && row.defaultValue != 0) WriteRow(row, shape, frame, RawOfValue(row, row.defaultValue));
  }
  return frame;
}

namespace {

std::vector<FieldValue> Decode(const ProtocolDescription& protocol, Direction direction, const Frame& plain) {
  CountFrameWork(FrameWork::Decode);
  const FrameShape& shape = protocol.Shape(direction);
  std::vector<FieldValue> values;
  for (const FieldRow& row : protocol.fields) {
    if (row.direction == direction) values.push_back({row.field, ReadField(row, shape, plain)});
  }
  return values;
}

// The registered protocols: lookups read the slots without a lock (each
// pointer is published whole, the description behind it before it), and
// registration takes `registering` so that two never pick one slot or one
// name.
constexpr std::size_t kMostRegistered = 64;
// Kinds the built-in protocols will not take.
constexpr int kFirstRegisteredKind = 100;
std::array<std::atomic<const ProtocolDescription*>, kMostRegistered> registered{};
std::mutex registering;  // guards the claiming and freeing of slots in `registered`

}  // namespace

std::vector<const ProtocolDescription*> Protocols() {
  const auto builtIn = BuiltInProtocols();
  std::vector<const ProtocolDescription*> all(builtIn.begin(), builtIn.end());
  for (const auto& slot : registered) {
    if (const ProtocolDescription* d = slot.load(std::memory_order_acquire)) all.push_back(d);
  }
  return all;
}

const ProtocolDescription* FindProtocol(ProtocolKind kind) {
  for (const ProtocolDescription* d : BuiltInProtocols()) {
    if (d->kind == kind) return d;
  }
  if (kind == ProtocolKind::None) return nullptr;
  for (const auto& slot : registered) {
    const ProtocolDescription* d = slot.load(std::memory_order_acquire);
    if (d != nullptr && d->kind == kind) return d;
  }
  return nullptr;
}

const ProtocolDescription& ProtocolOrRaw(ProtocolKind kind) {
  const ProtocolDescription* description = FindProtocol(kind);
  return description != nullptr ? *description : BuiltInProtocol(kRawProtocolKind);
}

// Without building Protocols()' list: the decoders look a name up per line.
const ProtocolDescription* FindProtocol(std::string_view commandLineName) {
  for (const ProtocolDescription* d : BuiltInProtocols()) {
    if (d->commandLineName == commandLineName) return d;
  }
  for (const auto& slot : registered) {
    const ProtocolDescription* d = slot.load(std::memory_order_acquire);
    if (d != nullptr && d->commandLineName == commandLineName) return d;
  }
  return nullptr;
}

// An empty registration comes back from each refusal, and also when the loop finds no free slot.
ProtocolRegistration RegisterProtocol(const ProtocolDescription& description) {
  ProtocolRegistration registration;
  if (!IsConsistent(description)) return registration;
  const std::lock_guard lock(registering);
  // Must run under the lock, or two registrations of one name could both pass. The lookup takes no
  // lock itself, so calling it here cannot deadlock.
  if (FindProtocol(description.commandLineName) != nullptr) return registration;
  for (std::size_t i = 0; i < registered.size(); ++i) {
    // Relaxed is enough: slots change only under the mutex held here, and the pointer is tested
    // but not followed.
    if (registered[i].load(std::memory_order_relaxed) != nullptr) continue;
    auto copy = std::make_unique<ProtocolDescription>(description);
    // The kind follows from the slot, 100 for slot 0 up to 107 for slot 7, so no two live
    // registrations share one. It is set before the store below makes the copy visible.
    copy->kind = static_cast<ProtocolKind>(kFirstRegisteredKind + static_cast<int>(i));
    registered[i].store(copy.get(), std::memory_order_release);
    // Moving the unique_ptr leaves the description at the same address, so the pointer just
    // published stays good.
    registration.description_ = std::move(copy);
    registration.slot_ = i;
    break;
  }
  return registration;
}

// The moved-from object keeps its slot number but has no description, so its Release returns at
// once and does not empty the slot now owned here.
ProtocolRegistration::ProtocolRegistration(ProtocolRegistration&& other) noexcept
    : description_(std::move(other.description_)), slot_(other.slot_) {}

ProtocolRegistration& ProtocolRegistration::operator=(ProtocolRegistration&& other) noexcept {
  if (this != &other) {
    // The registration held so far is withdrawn before the new one is taken over; otherwise its
    // slot would go on pointing at a deleted description. The self-check above keeps an object
    // from withdrawing itself.
    Release();
    description_ = std::move(other.description_);
    slot_ = other.slot_;
  }
  return *this;
}

ProtocolRegistration::~ProtocolRegistration() { Release(); }

void ProtocolRegistration::Release() {
  if (!description_) return;
  const std::lock_guard lock(registering);
  // The slot is emptied before the description is deleted, so a lookup that starts later cannot
  // pick up a dead pointer.
  registered[slot_].store(nullptr, std::memory_order_release);
  description_.reset();
}

namespace {

// Names past the vocabulary: slot i holds the name of id kFieldCount + i.
// Lookups read the slots without a lock (each is published whole, its
// strings before it); interning takes `interning` so that one name never
// gets two ids.
struct InternedField {
  std::string name;
  std::string title;
};
std::array<std::atomic<const InternedField*>, kMostInternedFields> interned{};
std::atomic<std::size_t> internedCount{0};
std::mutex interning;  // guards the claiming of slots in `interned`

const InternedField* Interned(Field field) {
  const auto id = static_cast<std::size_t>(field);
  if (id < kFieldCount || id - kFieldCount >= internedCount.load(std::memory_order_acquire)) return nullptr;
  return interned[id - kFieldCount].load(std::memory_order_acquire);
}

std::optional<Field> FindInterned(std::string_view name) {
  const std::size_t count = internedCount.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < count; ++i) {
    const InternedField* f = interned[i].load(std::memory_order_acquire);
    if (f != nullptr && f->name == name) return static_cast<Field>(kFieldCount + i);
  }
  return std::nullopt;
}

}  // namespace

std::string_view FieldName(Field field) {
  const auto id = static_cast<std::size_t>(field);
  if (id < kFieldCount) return kFieldNames[id];
  const InternedField* f = Interned(field);
  return f != nullptr ? std::string_view(f->name) : std::string_view();
}

std::string_view FieldTitle(Field field) {
  const auto id = static_cast<std::size_t>(field);
  if (id < kFieldCount) return kFieldTitles[id];
  const InternedField* f = Interned(field);
  if (f == nullptr) return {};
  return f->title.empty() ? std::string_view(f->name) : std::string_view(f->title);
}

std::optional<Field> FieldByName(std::string_view name) {
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    if (kFieldNames[i] == name) return static_cast<Field>(i);
  }
  return FindInterned(name);
}

bool IsFieldName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

std::optional<Field> InternField(std::string_view name, std::string_view title) {
  if (!IsFieldName(name)) return std::nullopt;
  if (const std::optional<Field> known = FieldByName(name)) return known;
  const std::lock_guard lock(interning);
  if (const std::optional<Field> known = FindInterned(name)) return known;
  const std::size_t count = internedCount.load(std::memory_order_relaxed);
  if (count == interned.size()) return std::nullopt;
  // Never freed: an id, once given, names its field for the whole run.
  interned[count].store(new InternedField{std::string(name), std::string(title)}, std::memory_order_release);
  internedCount.store(count + 1, std::memory_order_release);
  return static_cast<Field>(kFieldCount + count);
}

std::vector<FieldValue> DecodeFields(const ProtocolDescription& protocol, Direction direction, const Frame& frame) {
  const FrameShape& shape = protocol.Shape(direction);
  if (!shape.maskByte) return Decode(protocol, direction, frame);
  Frame plain = frame;
  UnmaskFrame(shape, plain);
  return Decode(protocol, direction, plain);
}

// For a frame that Unmasked has already been through: DecodeFields would apply the unmasking a
// second time.
std::vector<FieldValue> DecodePlainFields(const ProtocolDescription& protocol, Direction direction,
                                          const Frame& frame) {
  return Decode(protocol, direction, frame);
}

std::size_t DecodeFieldValues(const ProtocolDescription& protocol, Direction direction, const Frame& plain,
                              std::span<std::int32_t> values) {
  CountFrameWork(FrameWork::Decode);
  const FrameShape& shape = protocol.Shape(direction);
  std::size_t n = 0;
  for (const FieldRow& row : protocol.fields) {
    // Raw, as the record keeps them: its writers scale them (AppendFieldValue).
    if (row.direction == direction && n < values.size())
      values[n++] = static_cast<std::int32_t>(ReadRaw(row, shape, plain));
  }
  return n;
}

std::optional<int> ValueOf(const std::vector<FieldValue>& decoded, Field field) {
  for (const FieldValue& v : decoded) {
    if (v.field == field) return v.value;
  }
  return std::nullopt;
}

bool SetField(Frame& frame, const ProtocolDescription& protocol, Direction direction, Field field, double value) {
  for (const FieldRow& row : protocol.fields) {
    if (row.direction == direction && row.field == field) {
      WriteRow(row, protocol.Shape(direction), frame, RawOfValue(row, value));
      return true;
    }
  }
  return false;
}

bool FieldRange::Holds(double value) const {
  if (!std::isfinite(value)) return false;
  // The ends are products of doubles: a value typed as the end may lie a
  // rounding past it.
  const double slack = step * 1e-6;
  if (value < min - slack || value > max + slack) return false;
  const double steps = (value - min) / step;
  return std::abs(steps - std::round(steps)) <= 1e-4;
}

FieldRange RangeOf(const FieldRow& row) {
  // The raw values the row's bits hold (a counter-masked row writes its
  // whole byte, unsigned), as values.
  const std::uint32_t mask = FieldMask(row);
  std::int64_t low = 0;
  std::int64_t high = mask >> std::countr_zero(mask);
  if (row.sign == Sign::Signed && row.counterMask == nullptr) {
    const std::int64_t top = std::int64_t{1} << (std::popcount(mask) - 1);
    low = -top;
    high = top - 1;
  }
  double first = ValueOfRaw(row, low);
  double last = ValueOfRaw(row, high);
  if (first > last) std::swap(first, last);
  return {.min = first, .max = last, .step = std::abs(row.scale), .decimals = DecimalsOf(row)};
}

std::string RangeValueText(const FieldRange& range, double value) {
  char text[400];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, range.decimals);
  if (ec != std::errc()) return std::to_string(value);
  std::string out(text, end);
  if (range.decimals > 0) {
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
  }
  if (out == "-0") out = "0";
  return out;
}

std::optional<double> FieldValueIn(const ProtocolDescription& protocol, Direction direction, const Frame& plain,
                                   Field field) {
  for (const FieldRow& row : protocol.fields) {
    if (row.direction == direction && row.field == field)
      return ValueOfRaw(row, ReadRaw(row, protocol.Shape(direction), plain));
  }
  return std::nullopt;
}

std::vector<FieldInfo> FieldInfos(const ProtocolDescription& protocol, Direction direction) {
  std::vector<FieldInfo> infos;
  for (const FieldRow& row : protocol.fields) {
    if (row.direction == direction)
      infos.push_back({row.field, FieldName(row.field), row.title.empty() ? FieldTitle(row.field) : row.title, RangeOf(row)});
  }
  return infos;
}

std::optional<FieldInfo> FindFieldInfo(const ProtocolDescription& protocol, Direction direction,
                                       std::string_view name) {
  for (const FieldInfo& info : FieldInfos(protocol, direction)) {
    if (info.name == name) return info;
  }
  return std::nullopt;
}

bool ChecksumHolds(const ProtocolDescription& protocol, Direction direction, const Frame& frame) {
  const std::size_t length = FrameLengthOf(protocol.Shape(direction), frame);
  if (length == kNoFrameLength) return protocol.Shape(direction).checksum == Checksum::None;
  return ChecksumHolds(protocol, direction, frame, length);
}

bool ChecksumHolds(const ProtocolDescription& protocol, Direction direction, const Frame& frame, std::size_t length) {
  const FrameShape& shape = protocol.Shape(direction);
  if (shape.checksum == Checksum::None) return true;
  CountFrameWork(FrameWork::Checksum);
  return ChecksumMatches(shape.checksum, std::span<const std::uint8_t>(frame.data(), std::min(length, frame.size())));
}

bool WriteControlField(Frame& frame, const ProtocolDescription& protocol, Direction direction, Field field,
                       double value) {
  if (SetField(frame, protocol, direction, field, value)) return true;
  for (const FieldRow& row : protocol.unsentFields) {
    if (row.direction == direction && row.field == field) {
      WriteRow(row, protocol.Shape(direction), frame, RawOfValue(row, value));
      return true;
    }
  }
  return false;
}

const char* ItemText(const ProtocolDescription& protocol, LinkRole role) {
  return role == LinkRole::Controller ? protocol.controllerItemText : protocol.displayItemText;
}

std::vector<const ProtocolDescription*> ComboProtocols(LinkRole role) {
  std::vector<const ProtocolDescription*> listed;
  for (const ProtocolDescription* d : Protocols()) {
    if (ItemText(*d, role) != nullptr) listed.push_back(d);
  }
  return listed;
}

// `index` counts the protocols listed for this role, not the places in kProtocols. A negative
// index, such as a box's -1 for no selection, is caught before the cast would turn it into a huge
// number.
const ProtocolDescription* ComboProtocol(LinkRole role, int index) {
  const std::vector<const ProtocolDescription*> listed = ComboProtocols(role);
  if (index < 0 || static_cast<std::size_t>(index) >= listed.size()) return nullptr;
  return listed[static_cast<std::size_t>(index)];
}

int ComboIndex(LinkRole role, ProtocolKind kind) {
  const std::vector<const ProtocolDescription*> listed = ComboProtocols(role);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (listed[i]->kind == kind) return static_cast<int>(i);
  }
  return -1;
}

std::vector<std::string_view> SendingProtocolNames() {
  std::vector<std::string_view> names;
  for (const ProtocolDescription* d : Protocols()) {
    if (d->framesSent) names.push_back(d->commandLineName);
  }
  return names;
}

std::size_t FrameLength(const ProtocolDescription& protocol, Direction direction) {
  return protocol.Shape(direction).length;
}

// Looks at the decoded table alone, so the test mode has no fields although it has unsent rows.
bool HasFields(const ProtocolDescription& protocol, Direction direction) {
  return std::any_of(protocol.fields.begin(), protocol.fields.end(),
                     [direction](const FieldRow& row) { return row.direction == direction; });
}

bool Masked(const ProtocolDescription& protocol, Direction direction) {
  return protocol.Shape(direction).maskByte.has_value();
}

Frame Unmasked(const ProtocolDescription& protocol, Direction direction, const Frame& wire) {
  Frame plain = wire;
  UnmaskFrame(protocol.Shape(direction), plain);
  return plain;
}

// The pointer leads into `protocol` itself and is good only as long as that description lives.
const SpeedControl* SpeedControlOf(const ProtocolDescription& protocol) {
  return protocol.speedControl ? &*protocol.speedControl : nullptr;
}

std::optional<int> ControlValue(const ProtocolDescription& protocol, const RequestControls& c, Field field) {
  // The trackbars first: Halten RS's maximum speed goes to power_limit.
  if (protocol.maxSpeedField == field) return c.maxSpeed;
  if (protocol.maxPowerField == field) return c.maxPower;
  switch (field) {
    case Field::GearCode: return c.gearCode;
    case Field::ZeroStart: return c.zeroStart != 0 ? 1 : 0;
    case Field::Cruise: return c.cruise != 0 ? 1 : 0;
    case Field::SoftStart: return c.softStart != 0 ? 1 : 0;
    case Field::EbsLevel: return c.ebsLevel;
    case Field::Throttle: return c.throttle;
    default: return std::nullopt;
  }
}

std::optional<int> ControlValue(const ProtocolDescription& protocol, const ResponseControls& c, Field field) {
  if (protocol.speedControl && protocol.speedControl->field == field)
    return protocol.speedControl->ValueOf(c.speedPosition);
  switch (field) {
    case Field::Power: return c.power;
    case Field::Brake: return c.brake != 0 ? 1 : 0;
    case Field::CruiseConfirm: return c.cruiseConfirm != 0 ? 1 : 0;
    case Field::ErrE06: return c.errE06 != 0 ? 1 : 0;
    case Field::ErrE07: return c.errE07 != 0 ? 1 : 0;
    case Field::ErrE08: return c.errE08 != 0 ? 1 : 0;
    case Field::ErrE09: return c.errE09 != 0 ? 1 : 0;
    case Field::ErrE11: return c.errE11 != 0 ? 1 : 0;
    default: return std::nullopt;
  }
}

bool ControlSupplies(const ProtocolDescription& protocol, Direction direction, Field field) {
  return direction == Direction::Request ? ControlValue(protocol, RequestControls{}, field).has_value()
                                         : ControlValue(protocol, ResponseControls{}, field).has_value();
}

namespace {

// A protocol with no compose table that sends frames starts from its
// table: the start bytes and the defaults, less the checksum (the controls
// then write their fields over it).
std::optional<std::string> DefaultText(const ProtocolDescription& protocol, Direction direction) {
  const FrameShape& shape = protocol.Shape(direction);
  if (!protocol.framesSent || shape.startCount == 0) return std::nullopt;
  std::string text = FormatHex(DefaultFrame(protocol, direction), shape.length - ChecksumSize(shape.checksum.kind));
  if (!text.empty()) text.pop_back();
  return text;
}

template <typename Controls>
std::optional<std::string> Compose(const ProtocolDescription& protocol, Direction direction,
                                   const ComposeTable& compose, const Controls& controls) {
  if (compose.text.empty()) return DefaultText(protocol, direction);
  Frame frame{};
  std::copy(compose.text.begin(), compose.text.end(), frame.begin());
  const FrameShape& shape = protocol.Shape(direction);
  for (const FieldRow& row : compose.fields) {
    // Every row has a control (the file reader refuses one without).
    if (const std::optional<int> value = ControlValue(protocol, controls, row.field))
      WriteRow(row, shape, frame, RawOfValue(row, *value));
  }
  std::string text = FormatHex(frame, compose.text.size());
  text.pop_back();
  return text;
}

}  // namespace

std::optional<std::string> ComposeRequestText(const ProtocolDescription& protocol, const RequestControls& controls) {
  return Compose(protocol, Direction::Request, protocol.composeRequest, controls);
}

std::optional<std::string> ComposeResponseText(const ProtocolDescription& protocol,
                                               const ResponseControls& controls) {
  return Compose(protocol, Direction::Response, protocol.composeResponse, controls);
}

}  // namespace scooter
