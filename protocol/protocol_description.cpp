#include "protocol/protocol_description.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <mutex>

#include "protocol/bytes.h"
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

constexpr std::array<std::string_view, kFieldCount> kFieldTitles = {
    "Код передачи",  "Старт с нуля",   "Круиз",        "Плавный старт",    "Уровень EBS",
    "Ограничение мощности", "Ограничение скорости", "Газ", "Полюса мотора", "Скорость (V/T)",
    "Период колеса", "Мощность",       "Тормоз",       "Круиз включён",    "Ошибка E06",
    "Ошибка E07",    "Ошибка E08",     "Ошибка E09",   "Ошибка E11",
};

int Shift(const FieldRow& row) { return std::countr_zero(static_cast<unsigned>(row.bits)); }

}  // namespace

int ReadField(const FieldRow& row, const FrameShape& shape, const Frame& frame) {
  int raw = 0;
  for (std::size_t i = 0; i < row.width; ++i) raw = raw * 256 + frame[row.byte + i];
  if (row.counterMask) {
    // Plain integers, not modulo 256: see FieldRow.
    raw -= (*row.counterMask)[frame[*shape.counter] & 0x7F];
  } else {
    const int bits = row.width == 2 ? 0xFFFF : row.bits;
    const int shift = row.width == 2 ? 0 : Shift(row);
    raw = (raw & bits) >> shift;
    if (row.sign == Sign::Signed) {
      const int top = 1 << (std::popcount(static_cast<unsigned>(bits)) - 1);
      if (raw & top) raw -= 2 * top;
    }
  }
  return raw * row.scale;
}

namespace {

void WriteRow(const FieldRow& row, const FrameShape& shape, Frame& frame, int value) {
  const int raw = value / row.scale;
  if (row.counterMask) {
    frame[row.byte] = static_cast<std::uint8_t>((*row.counterMask)[frame[*shape.counter] & 0x7F] + raw);
  } else if (row.width == 2) {
    frame[row.byte] = static_cast<std::uint8_t>((raw >> 8) & 0xFF);
    frame[row.byte + 1u] = static_cast<std::uint8_t>(raw & 0xFF);
  } else {
    const int bits = (raw << Shift(row)) & row.bits;
    frame[row.byte] = static_cast<std::uint8_t>((frame[row.byte] & ~row.bits) | bits);
  }
}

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
constexpr std::size_t kMostRegistered = 8;
// Kinds the built-in protocols will not take.
constexpr int kFirstRegisteredKind = 100;
std::array<std::atomic<const ProtocolDescription*>, kMostRegistered> registered{};
std::mutex registering;  // guards the claiming and freeing of slots in `registered`

}  // namespace

std::vector<const ProtocolDescription*> Protocols() {
  std::vector<const ProtocolDescription*> all(kProtocols.begin(), kProtocols.end());
  for (const auto& slot : registered) {
    if (const ProtocolDescription* d = slot.load(std::memory_order_acquire)) all.push_back(d);
  }
  return all;
}

const ProtocolDescription* FindProtocol(ProtocolKind kind) {
  for (const ProtocolDescription* d : kProtocols) {
    if (d->kind == kind) return d;
  }
  if (kind == ProtocolKind::None) return nullptr;
  for (const auto& slot : registered) {
    const ProtocolDescription* d = slot.load(std::memory_order_acquire);
    if (d != nullptr && d->kind == kind) return d;
  }
  return nullptr;
}

const ProtocolDescription* FindProtocol(std::string_view commandLineName) {
  for (const ProtocolDescription* d : Protocols()) {
    if (d->commandLineName == commandLineName) return d;
  }
  return nullptr;
}

ProtocolRegistration RegisterProtocol(const ProtocolDescription& description) {
  ProtocolRegistration registration;
  if (!IsConsistent(description)) return registration;
  const std::lock_guard lock(registering);
  if (FindProtocol(description.commandLineName) != nullptr) return registration;
  for (std::size_t i = 0; i < registered.size(); ++i) {
    if (registered[i].load(std::memory_order_relaxed) != nullptr) continue;
    auto copy = std::make_unique<ProtocolDescription>(description);
    copy->kind = static_cast<ProtocolKind>(kFirstRegisteredKind + static_cast<int>(i));
    registered[i].store(copy.get(), std::memory_order_release);
    registration.description_ = std::move(copy);
    registration.slot_ = i;
    break;
  }
  return registration;
}

ProtocolRegistration::ProtocolRegistration(ProtocolRegistration&& other) noexcept
    : description_(std::move(other.description_)), slot_(other.slot_) {}

ProtocolRegistration& ProtocolRegistration::operator=(ProtocolRegistration&& other) noexcept {
  if (this != &other) {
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
  registered[slot_].store(nullptr, std::memory_order_release);
  description_.reset();
}

std::string_view FieldName(Field field) { return kFieldNames[static_cast<std::size_t>(field)]; }

std::string_view FieldTitle(Field field) { return kFieldTitles[static_cast<std::size_t>(field)]; }

std::optional<Field> FieldByName(std::string_view name) {
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    if (kFieldNames[i] == name) return static_cast<Field>(i);
  }
  return std::nullopt;
}

std::vector<FieldValue> DecodeFields(const ProtocolDescription& protocol, Direction direction, const Frame& frame) {
  const FrameShape& shape = protocol.Shape(direction);
  if (!shape.unmask) return Decode(protocol, direction, frame);
  Frame plain = frame;
  shape.unmask(plain);
  return Decode(protocol, direction, plain);
}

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
    if (row.direction == direction && n < values.size()) values[n++] = ReadField(row, shape, plain);
  }
  return n;
}

std::optional<int> ValueOf(const std::vector<FieldValue>& decoded, Field field) {
  for (const FieldValue& v : decoded) {
    if (v.field == field) return v.value;
  }
  return std::nullopt;
}

bool SetField(Frame& frame, const ProtocolDescription& protocol, Direction direction, Field field, int value) {
  for (const FieldRow& row : protocol.fields) {
    if (row.direction == direction && row.field == field) {
      WriteRow(row, protocol.Shape(direction), frame, value);
      return true;
    }
  }
  return false;
}

bool ChecksumHolds(const ProtocolDescription& protocol, Direction direction, const Frame& frame) {
  const FrameShape& shape = protocol.Shape(direction);
  if (shape.checksum == Checksum::None) return true;
  CountFrameWork(FrameWork::Checksum);
  return ChecksumMatches(shape.checksum, std::span<const std::uint8_t>(frame.data(), shape.length));
}

bool WriteControlField(Frame& frame, const ProtocolDescription& protocol, Direction direction, Field field,
                       int value) {
  if (SetField(frame, protocol, direction, field, value)) return true;
  for (const FieldRow& row : protocol.unsentFields) {
    if (row.direction == direction && row.field == field) {
      WriteRow(row, protocol.Shape(direction), frame, value);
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
  for (const ProtocolDescription* d : kProtocols) {
    if (ItemText(*d, role) != nullptr) listed.push_back(d);
  }
  return listed;
}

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
  for (const ProtocolDescription* d : kProtocols) {
    if (d->framesSent) names.push_back(d->commandLineName);
  }
  return names;
}

std::size_t FrameLength(const ProtocolDescription& protocol, Direction direction) {
  return protocol.Shape(direction).length;
}

bool HasFields(const ProtocolDescription& protocol, Direction direction) {
  return std::any_of(protocol.fields.begin(), protocol.fields.end(),
                     [direction](const FieldRow& row) { return row.direction == direction; });
}

bool Masked(const ProtocolDescription& protocol, Direction direction) {
  return protocol.Shape(direction).unmask != nullptr;
}

Frame Unmasked(const ProtocolDescription& protocol, Direction direction, const Frame& wire) {
  Frame plain = wire;
  if (const auto unmask = protocol.Shape(direction).unmask) unmask(plain);
  return plain;
}

const SpeedControl* SpeedControlOf(const ProtocolDescription& protocol) {
  return protocol.speedControl ? &*protocol.speedControl : nullptr;
}

std::optional<std::string> ComposeRequestText(const ProtocolDescription& protocol, const RequestControls& controls) {
  if (protocol.composeRequest == nullptr) return std::nullopt;
  return protocol.composeRequest(controls);
}

std::optional<std::string> ComposeResponseText(const ProtocolDescription& protocol,
                                               const ResponseControls& controls) {
  if (protocol.composeResponse == nullptr) return std::nullopt;
  return protocol.composeResponse(controls);
}

namespace protocol_tables {

std::string HaltenRequestText(const RequestControls& c) {
  std::uint8_t mode = 0;
  if (c.zeroStart != 0) mode |= halten_mode::kZeroStart;
  if (c.cruise != 0) mode |= halten_mode::kCruise;
  if (c.softStart != 0) mode |= halten_mode::kSoftStart;
  return ComposeHaltenRequestText(c.gearCode, mode, LowByte(c.maxSpeed), LowByte(c.ebsLevel));
}

// The composed text puts E06..E08 at other bits than the boxes do when they
// are toggled while frames go out; the displays know both. E09, E11 and the
// cruise confirmation have no place in it.
std::string HaltenResponseText(const ResponseControls& c) {
  std::uint8_t errors = 0;
  if (c.errE06 != 0) errors |= halten_compose::kErrE06;
  if (c.errE07 != 0) errors |= halten_compose::kErrE07;
  if (c.errE08 != 0) errors |= halten_compose::kErrE08;
  const std::uint8_t brake = c.brake != 0 ? halten_compose::kBrake : 0;
  const int speedTime = std::clamp(c.speedPosition, 0, 1024);
  return ComposeHaltenResponseText(errors, brake, static_cast<std::uint16_t>(speedTime), LowByte(c.power));
}

std::string QsS4RequestText(const RequestControls& c) {
  return ComposeQsS4RequestText(c.gearCode, c.zeroStart != 0 ? qs_s4::kZeroStart : 0, LowByte(c.ebsLevel),
                                LowByte(c.softStart), LowByte(c.maxSpeed), LowByte(c.maxPower),
                                static_cast<std::uint16_t>(c.throttle & 0xFFFF),
                                c.cruise != 0 ? qs_s4::kCruiseBase | qs_s4::kCruise : qs_s4::kCruiseBase);
}

std::string QsS4ResponseText(const ResponseControls& c) {
  std::uint8_t errors = 0;
  if (c.errE06 != 0) errors |= qs_s4::kErrE06;
  if (c.errE07 != 0) errors |= qs_s4::kErrE07;
  if (c.errE08 != 0) errors |= qs_s4::kErrE08;
  if (c.errE09 != 0) errors |= qs_s4::kErrE09;
  std::uint8_t brake = 0;
  if (c.brake != 0) brake |= qs_s4::kBrake;
  if (c.errE11 != 0) brake |= qs_s4::kErrE11;
  return ComposeQsS4ResponseText(errors, brake, LowByte(c.power), QsS4SpeedPeriod(c.speedPosition));
}

int SpeedTimeOfPosition(int position) { return position; }
int SpeedPeriodOfPosition(int position) { return QsS4SpeedPeriod(position); }

}  // namespace protocol_tables

}  // namespace scooter
