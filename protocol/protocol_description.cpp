#include "protocol/protocol_description.h"

#include <atomic>
#include <bit>
#include <mutex>

#include "protocol/hex_text.h"

namespace scooter {

namespace {

// By Field's order.
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "gear_code",  "zero_start",  "cruise",       "soft_start", "ebs_level",      "power_limit", "speed_limit",
    "throttle",   "motor_poles", "speed_time",   "speed_period", "power",        "brake",       "cruise_confirm",
    "e06",        "e07",         "e08",          "e09",        "e11",
};

int Shift(const FieldRow& row) { return std::countr_zero(static_cast<unsigned>(row.bits)); }

int ReadRow(const FieldRow& row, const FrameShape& shape, const Frame& frame) {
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
  const FrameShape& shape = protocol.Shape(direction);
  std::vector<FieldValue> values;
  for (const FieldRow& row : protocol.fields) {
    if (row.direction == direction) values.push_back({row.field, ReadRow(row, shape, plain)});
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
  return XorChecksum(std::span<const std::uint8_t>(frame.data(), shape.length)) == 0;
}

}  // namespace scooter
