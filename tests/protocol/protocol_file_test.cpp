// Protocol files: the built-in protocols are their own files' descriptions,
// a file with every key reads as written, and each kind of mistake is
// refused with its file, line and key.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>

#include "protocol/hex_text.h"
#include "protocol/protocol_file.h"
#include "util/builtin_protocols.h"

namespace scooter {
namespace {

// Hands back a view into the built-in table, not a copy. An unknown name gives an empty view
// instead of a failure, so a misspelt name shows up later, in the parse or the comparison that
// uses the text.
std::string_view BuiltInText(std::string_view name) {
  for (const BuiltInProtocolFile& f : BuiltInProtocolFiles()) {
    if (f.name == name) return f.text;
  }
  return {};
}

// EXPECT_EQ on two C strings compares addresses, so optional texts go through here to be compared
// by their characters. Null becomes "(none)" because a std::string must not be built from a null
// pointer; as a result, a text that really reads "(none)" would count as equal to no text.
std::string Str(const char* s) { return s == nullptr ? std::string("(none)") : std::string(s); }

// Compares two optional mask tables by content, so tables stored at different addresses still
// match. The helpers here return void because ASSERT leaves by a plain return; that ends the
// helper and not the test that called it.
void ExpectSameTable(const std::array<std::uint8_t, 128>* a, const std::array<std::uint8_t, 128>* b,
                     const std::string& what) {
  ASSERT_EQ(a == nullptr, b == nullptr) << what;
  // The assertion above has made both pointers null or both set, so testing one is enough before
  // both are dereferenced.
  if (a != nullptr) {
    EXPECT_EQ(*a, *b) << what;
  }
}

// Compares row by row in table order, so the same rows in another order count as a difference.
void ExpectSameRows(std::span<const FieldRow> a, std::span<const FieldRow> b, const std::string& what) {
  // The loop runs to a's size and indexes b with the same i, so unequal sizes have to stop the
  // helper first.
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Labels each failure with the table, the index and the field's name, such as "fields[0]
    // throttle". The name is taken from b, the expected side.
    const std::string row = what + "[" + std::to_string(i) + "] " + std::string(FieldName(b[i].field));
    EXPECT_EQ(a[i].field, b[i].field) << row;
    EXPECT_EQ(a[i].direction, b[i].direction) << row;
    EXPECT_EQ(a[i].byte, b[i].byte) << row;
    EXPECT_EQ(a[i].width, b[i].width) << row;
    EXPECT_EQ(a[i].order, b[i].order) << row;
    // What is compared is the mask FieldMask yields and not the stored bits member, so two rows
    // that differ only in how they state the same mask pass.
    EXPECT_EQ(FieldMask(a[i]), FieldMask(b[i])) << row;
    EXPECT_EQ(a[i].sign, b[i].sign) << row;
    // Scales and offsets are compared exactly, with no tolerance. That works because both sides
    // are read from the same decimal text.
    EXPECT_EQ(a[i].scale, b[i].scale) << row;
    EXPECT_EQ(a[i].offset, b[i].offset) << row;
    EXPECT_EQ(a[i].logged, b[i].logged) << row;
    EXPECT_EQ(a[i].title, b[i].title) << row;
    EXPECT_EQ(a[i].unit, b[i].unit) << row;
    EXPECT_EQ(a[i].defaultValue, b[i].defaultValue) << row;
    ExpectSameTable(a[i].counterMask, b[i].counterMask, row + " counter mask");
  }
}

// Uses EXPECT throughout, so a single run lists each difference between two shapes instead of
// stopping at the first.
void ExpectSameShape(const FrameShape& a, const FrameShape& b, const std::string& what) {
  EXPECT_EQ(a.startCount, b.startCount) << what;
  // Start bytes count only up to startCount. What the array holds beyond that is no part of the
  // shape and is left out of the comparison.
  EXPECT_TRUE(std::equal(a.start.begin(), a.start.begin() + static_cast<std::ptrdiff_t>(a.startCount), b.start.begin()))
      << what;
  EXPECT_EQ(a.length, b.length) << what;
  EXPECT_EQ(a.counter, b.counter) << what;
  EXPECT_EQ(a.checksum, b.checksum) << what;
  EXPECT_EQ(a.maskByte, b.maskByte) << what;
  ExpectSameTable(a.maskTable, b.maskTable, what + " mask table");
  // The form of std::equal that takes both ends also compares the lengths, so a list that is
  // merely the beginning of the other one fails.
  EXPECT_TRUE(std::equal(a.maskedBytes.begin(), a.maskedBytes.end(), b.maskedBytes.begin(), b.maskedBytes.end()))
      << what;
  EXPECT_EQ(a.gearCodeEachFrame, b.gearCodeEachFrame) << what;
  EXPECT_EQ(a.lengthByte, b.lengthByte) << what;
}

void ExpectSameWaits(const HuntWaits& a, const HuntWaits& b, const std::string& what) {
  EXPECT_EQ(a.first, b.first) << what;
  EXPECT_EQ(a.second, b.second) << what;
  EXPECT_EQ(a.rest, b.rest) << what;
}

// Compares everything one role's timing holds: the waits, the frame and notify intervals, the
// pause between sent frames, the capture settings and the template size. A member added to
// RoleTiming needs a line here, or a difference in it goes unnoticed.
void ExpectSameTiming(const RoleTiming& a, const RoleTiming& b, const std::string& what) {
  ExpectSameWaits(a.singleRead, b.singleRead, what + " single read");
  ExpectSameWaits(a.continuousHunt, b.continuousHunt, what + " continuous hunt");
  EXPECT_EQ(a.continuousFrame, b.continuousFrame) << what;
  EXPECT_EQ(a.rxNotifyEvery, b.rxNotifyEvery) << what;
  EXPECT_EQ(a.txNotifyEvery, b.txNotifyEvery) << what;
  EXPECT_EQ(a.txPause, b.txPause) << what;
  ExpectSameWaits(a.captureHunt, b.captureHunt, what + " capture hunt");
  EXPECT_EQ(a.captureFrame, b.captureFrame) << what;
  EXPECT_EQ(a.capture.frameCount, b.capture.frameCount) << what;
  // Building strings from both prefixes makes this a comparison of characters instead of
  // addresses.
  EXPECT_EQ(std::string(a.capture.namePrefix), std::string(b.capture.namePrefix)) << what;
  EXPECT_EQ(a.templateBytes, b.templateBytes) << what;
}

// One expected built-in protocol: the name its file is stored under, the kind it is registered as
// and the id that finds it. A row's index has to match the protocol's index in both
// BuiltInProtocolFiles() and BuiltInProtocols(), because the test walks all three with one
// counter.
struct BuiltInCase {
  const char* file;
  ProtocolKind kind;
  const char* id;
};
// In the protocol combo boxes' order.
const BuiltInCase kBuiltIn[] = {
    {"test.toml", kTestModeKind, "test"},
    {"halten-rs.toml", kHaltenRsKind, "halten"},
    {"qs-s4.toml", kQsS4Kind, "qs-s4"},
};

// The registry's built-in protocols are what their files say, key for key,
// each under its kind.
TEST(BuiltInProtocolFiles, AreTheBuiltInDescriptionsKeyForKey) {
  // Both sizes are asserted before the loop, since it indexes both lists by the row number. A
  // built-in protocol added without a row in kBuiltIn stops the test here.
  ASSERT_EQ(BuiltInProtocolFiles().size(), std::size(kBuiltIn));
  ASSERT_EQ(BuiltInProtocols().size(), std::size(kBuiltIn));
  for (std::size_t i = 0; i < std::size(kBuiltIn); ++i) {
    const BuiltInCase& c = kBuiltIn[i];
    SCOPED_TRACE(c.file);
    EXPECT_EQ(BuiltInProtocolFiles()[i].name, c.file);
    // Parses the file's text afresh, so that a is what the file says now and b is what the
    // registry serves.
    const ProtocolFileResult r = ParseProtocolText(BuiltInText(c.file), c.file);
    // Reporting the parser's errors first puts the reason in the log before the next assertion
    // ends the test without one.
    for (const ProtocolFileError& e : r.errors) ADD_FAILURE() << e.Text();
    ASSERT_TRUE(r.protocol);
    const ProtocolDescription& a = r.protocol->Description();
    const ProtocolDescription& b = *BuiltInProtocols()[i];
    // The kind is checked on the registry's description alone; the freshly parsed one is not
    // compared for it.
    EXPECT_EQ(b.kind, c.kind);
    // Compared by address: looking up by kind and by id must both lead to the very object in the
    // list, not to an equal copy.
    EXPECT_EQ(FindProtocol(c.kind), &b);
    EXPECT_EQ(FindProtocol(c.id), &b);
    EXPECT_EQ(a.commandLineName, b.commandLineName);
    EXPECT_EQ(a.logName, b.logName);
    EXPECT_EQ(a.title, b.title);
    EXPECT_EQ(Str(a.controllerItemText), Str(b.controllerItemText));
    EXPECT_EQ(Str(a.displayItemText), Str(b.displayItemText));
    EXPECT_EQ(a.openBaud, b.openBaud);
    EXPECT_EQ(a.commandBaud, b.commandBaud);
    EXPECT_EQ(a.framesSent, b.framesSent);
    ExpectSameShape(a.request, b.request, "request");
    ExpectSameShape(a.response, b.response, "response");
    ExpectSameRows(a.fields, b.fields, "fields");
    ExpectSameRows(a.unsentFields, b.unsentFields, "unsent fields");
    ExpectSameTiming(a.controller, b.controller, "controller");
    ExpectSameTiming(a.display, b.display, "display");
    EXPECT_EQ(a.maxSpeedField, b.maxSpeedField);
    EXPECT_EQ(a.maxPowerField, b.maxPowerField);
    // Both sides must agree on having a speed control before either optional is dereferenced
    // below.
    ASSERT_EQ(a.speedControl.has_value(), b.speedControl.has_value());
    if (a.speedControl) {
      EXPECT_EQ(a.speedControl->field, b.speedControl->field);
      EXPECT_EQ(a.speedControl->scale, b.speedControl->scale);
      EXPECT_EQ(a.speedControl->offset, b.speedControl->offset);
      EXPECT_EQ(a.speedControl->atZero, b.speedControl->atZero);
    }
    // The tuples hold pointers, so the compose tables are compared in place and the request and
    // response tables share one loop body.
    for (const auto& [x, y, what] : {std::tuple{&a.composeRequest, &b.composeRequest, "request compose"},
                                     std::tuple{&a.composeResponse, &b.composeResponse, "response compose"}}) {
      // Turning the bytes into hex text makes a mismatch readable in the test output.
      EXPECT_EQ(FormatHex(x->text), FormatHex(y->text)) << what;
      ExpectSameRows(x->fields, y->fields, what);
    }
    EXPECT_EQ(a.composeClearsCruiseConfirm, b.composeClearsCruiseConfirm);
    EXPECT_TRUE(IsConsistent(a));
  }
}

// The texts the windows compose from the built-in files, as the composers
// the protocols once had in code gave them. Out-of-range values are held as a
// window's bytes are: a byte takes the low 8 bits, the throttle the low 16,
// the V/T position 0..1024.
struct ComposeCase {
  // One set of controls with the text each protocol makes of it. Having both texts side by side
  // shows which controls a protocol has no place for: maxPower and throttle, for instance, never
  // change the Halten text.
  const char* name;
  RequestControls request;
  const char* halten;
  const char* qsS4;
};
// In the Halten text the gear code is added to 7B in byte 5: gear 5 gives 80, and gear 90 gives
// 10B, cut to 0B. Byte 6 collects the boxes, zero start 02, cruise 04 and soft start 08, so all
// three make 0E. In the QS-S4 text the gear stands unchanged in byte 4, and the throttle fills
// bytes 16 and 17, high byte first: 1000 is 03 E8 and 12345 hex is cut to 23 45. Cruise adds 40 to
// the last byte, turning 0C into 4C.
const ComposeCase kRequestCompose[] = {
    {"all_zero",
     {},
     "01 03 00 00 00 7B 00 00 00 80 00 00 00 00",
     "01 14 01 01 00 00 1E 00 6B 00 00 00 00 00 02 1C 00 00 0C"},
    {"gear_5_soft_start_ebs_1_speed_90",
     {.gearCode = 5, .softStart = 1, .ebsLevel = 1, .maxSpeed = 90},
     "01 03 00 00 00 80 08 5A 00 80 01 00 00 00",
     "01 14 01 01 05 00 1E 00 6B 01 01 00 5A 00 02 1C 00 00 0C"},
    {"every_box_and_trackbar",
     {.gearCode = 0x0F,
      .zeroStart = 1,
      .cruise = 1,
      .softStart = 1,
      .ebsLevel = 2,
      .maxSpeed = 100,
      .maxPower = 80,
      .throttle = 1000},
     "01 03 00 00 00 8A 0E 64 00 80 02 00 00 00",
     "01 14 01 01 0F 40 1E 00 6B 02 01 00 64 50 02 1C 03 E8 4C"},
    {"values_past_their_bytes",
     {.gearCode = 0x90, .cruise = 1, .ebsLevel = 300, .maxSpeed = -1, .maxPower = 256, .throttle = 0x12345},
     "01 03 00 00 00 0B 04 FF 00 80 2C 00 00 00",
     "01 14 01 01 90 00 1E 00 6B 2C 00 00 FF 00 02 1C 23 45 4C"},
    {"gear_ff_zero_start_throttle_minus_1",
     {.gearCode = 0xFF, .zeroStart = 1, .maxSpeed = 255, .maxPower = 255, .throttle = -1},
     "01 03 00 00 00 7A 02 FF 00 80 00 00 00 00",
     "01 14 01 01 FF 40 1E 00 6B 00 00 00 FF FF 02 1C FF FF 0C"},
};
// The controller's counterpart of ComposeCase: one set of response controls and the two texts
// expected from it.
struct ResponseComposeCase {
  const char* name;
  ResponseControls response;
  const char* halten;
  const char* qsS4;
};
// The speed position ends up differently in the two texts. Halten carries the position itself in
// bytes 7 and 8, so 512 is 02 00 and 2000 is held to 1024, 04 00. QS-S4 carries 2049 - 2 x
// position in bytes 8 and 9: 1 gives 2047 (07 FF), 512 gives 1025 (04 01), 1024 gives 1, and
// standstill gives 6000 (17 70). The cruise confirm box changes neither text, and E09 and E11
// leave the Halten text alone, although its response has fields of those names.
const ResponseComposeCase kResponseCompose[] = {
    {"all_zero", {}, "36 00 00 00 00 00 00 00 00 00 00 75 31 5E", "02 0E 01 00 00 00 00 00 17 70 00 00 0C"},
    {"brake_power_5",
     {.brake = 1, .power = 5},
     "36 00 00 00 20 00 00 00 00 00 05 75 31 5E",
     "02 0E 01 00 20 00 00 05 17 70 00 00 0C"},
    {"every_box_full_speed",
     {.brake = 1,
      .cruiseConfirm = 1,
      .errE06 = 1,
      .errE07 = 1,
      .errE08 = 1,
      .errE09 = 1,
      .errE11 = 1,
      .speedPosition = 1024,
      .power = 100},
     "36 00 00 58 20 00 00 04 00 00 64 75 31 5E",
     "02 0E 01 78 30 00 00 64 00 01 00 00 0C"},
    {"e06_slowest_power_255",
     {.errE06 = 1, .speedPosition = 1, .power = 255},
     "36 00 00 40 00 00 00 00 01 00 FF 75 31 5E",
     "02 0E 01 08 00 00 00 FF 07 FF 00 00 0C"},
    {"e09_e11_past_the_trackbars",
     {.errE09 = 1, .errE11 = 1, .speedPosition = 2000, .power = 300},
     "36 00 00 00 00 00 00 04 00 00 2C 75 31 5E",
     "02 0E 01 10 10 00 00 2C 00 01 00 00 0C"},
    {"cruise_confirm_e07_below_standstill",
     {.cruiseConfirm = 1, .errE07 = 1, .speedPosition = -5},
     "36 00 00 10 00 00 00 00 00 00 00 75 31 5E",
     "02 0E 01 40 00 00 00 00 17 70 00 00 0C"},
    {"e08_half_speed_power_37",
     {.errE08 = 1, .speedPosition = 512, .power = 37},
     "36 00 00 08 00 00 00 02 00 00 25 75 31 5E",
     "02 0E 01 20 00 00 00 25 04 01 00 00 0C"},
};

// Runs both tables through both sending protocols. These texts are fixed expectations, so a change
// to a built-in file's compose table or speed curve has to be matched by a change here.
TEST(BuiltInProtocolFiles, ComposeTheWindowsTextsAsBefore) {
  for (const ComposeCase& c : kRequestCompose) {
    SCOPED_TRACE(c.name);
    // The composers return an optional; a missing text compares unequal to the expected one, so it
    // fails the check and nothing is dereferenced.
    EXPECT_EQ(ComposeRequestText(HaltenRs(), c.request), c.halten);
    EXPECT_EQ(ComposeRequestText(QsS4(), c.request), c.qsS4);
  }
  for (const ResponseComposeCase& c : kResponseCompose) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ComposeResponseText(HaltenRs(), c.response), c.halten);
    EXPECT_EQ(ComposeResponseText(QsS4(), c.response), c.qsS4);
  }
  // Index 2 is the row with every box set in both tables. Even then the result is no text at all,
  // which is different from an empty one.
  EXPECT_EQ(ComposeRequestText(TestMode(), kRequestCompose[2].request), std::nullopt) << "the test mode sends nothing";
  EXPECT_EQ(ComposeResponseText(TestMode(), kResponseCompose[2].response), std::nullopt);
}

// Every key of a protocol file at once, around a made-up 4800-baud line.
constexpr std::string_view kDemo = R"(
id = "demo-4800"
title = "Demo 4800"
baud = 4800

[request]
start = "A5 5A"
length = 11
checksum = "sum8"
period_ms = 120

[[request.field]]
name = "throttle"
title = "Курок"
byte = 2
width = 2
order = "be"
bits = 0x03FF
signed = false
scale = 1
offset = 0
unit = "%"
default = 0

[[request.field]]
name = "tilt"
byte = 4
width = 4
order = "le"
signed = true
scale = 0.01
unit = "°"
default = -1.5

[response]
start = "C3"
length = { byte = 1, add = 4 }
checksum = { kind = "sum16le-inv", from = 2 }
period_ms = 90

[[response.field]]
name = "temperature"
byte = 2
offset = -40
unit = "°C"
)";

// Follows kDemo from its text to the description, then on to a default frame, a registration and
// the printed summary. The order inside d.fields matters to the checks: the request's throttle and
// tilt come first, then the response's temperature.
TEST(ProtocolFile, ReadsEveryKeyAsWritten) {
  const ProtocolFileResult r = ParseProtocolText(kDemo, "demo.toml");
  for (const ProtocolFileError& e : r.errors) ADD_FAILURE() << e.Text();
  ASSERT_TRUE(r.protocol);
  const ProtocolDescription& d = r.protocol->Description();
  EXPECT_EQ(d.commandLineName, "demo-4800");
  EXPECT_EQ(d.title, "Demo 4800");
  EXPECT_EQ(Str(d.controllerItemText), "Demo 4800") << "the combo item defaults to the title";
  EXPECT_EQ(d.openBaud, 4800);
  EXPECT_EQ(d.commandBaud, 4800);
  EXPECT_EQ(d.request.startCount, 2u);
  EXPECT_EQ(d.request.start[1], 0x5A);
  EXPECT_EQ(d.request.length, 11u);
  // A checksum given as a plain string starts at byte 0. The table form used by the response sets
  // its own start with from.
  EXPECT_EQ(d.request.checksum, (Checksum{ChecksumKind::Sum8, 0}));
  EXPECT_EQ(d.display.txPause, std::chrono::milliseconds{120}) << "the display sends requests";
  EXPECT_EQ(d.controller.txPause, std::chrono::milliseconds{90});
  EXPECT_EQ(d.controller.capture.frameCount, 600u) << "a capture as a built-in protocol's of the role";
  EXPECT_EQ(std::string(d.controller.capture.namePrefix), "bk");
  ASSERT_EQ(d.fields.size(), 3u);
  const FieldRow& throttle = d.fields[0];
  EXPECT_EQ(throttle.field, Field::Throttle) << "a vocabulary name keeps its id";
  EXPECT_EQ(throttle.title, "Курок");
  EXPECT_EQ(throttle.bits, 0x03FFu);
  EXPECT_EQ(throttle.unit, "%");
  const FieldRow& tilt = d.fields[1];
  // "tilt" is not a name the program knows beforehand, so the check goes through FieldName instead
  // of an enumerator.
  EXPECT_EQ(FieldName(tilt.field), "tilt");
  EXPECT_EQ(tilt.width, 4);
  EXPECT_EQ(tilt.order, ByteOrder::Little);
  EXPECT_EQ(tilt.sign, Sign::Signed);
  EXPECT_EQ(tilt.scale, 0.01);
  EXPECT_EQ(tilt.defaultValue, -1.5);
  EXPECT_EQ(d.response.lengthByte, (LengthByte{1, 4}));
  // Bytes 0 to 4: the start byte C3, the length byte, the one-byte temperature and a checksum of
  // two bytes make 5. With a length byte, this member holds the shortest frame the fields allow.
  EXPECT_EQ(d.response.length, 5u) << "start, length byte, temperature and two checksum bytes";
  EXPECT_EQ(d.response.checksum, (Checksum{ChecksumKind::Sum16LeInv, 2}));
  EXPECT_EQ(d.fields[2].offset, -40);
  EXPECT_EQ(DefaultFrame(d, Direction::Response)[1], 1) << "the shortest frame, 5 bytes, tells 5 - 4";
  // The registration is declared after r and so ends before it. This order matters, because the
  // registered copy still refers to tables that r.protocol owns.
  const ProtocolRegistration registered = RegisterProtocol(d);
  EXPECT_TRUE(static_cast<bool>(registered)) << "a length that travels in the frame runs on a link as any other";

  // The summary leaves out keys at their defaults, such as scale 1 and offset 0, and also the
  // titles, the default values and the periods. Byte order is printed for the two wide fields but
  // not for the one-byte temperature. The text is compared whole, so a change in spacing fails
  // too.
  EXPECT_EQ(DescribeProtocol(d),
            "id: demo-4800\n"
            "title: Demo 4800\n"
            "baud: 4800\n"
            "request: start A5 5A length 11, checksum sum8\n"
            "  throttle: byte 2 width 2 be bits 0x3FF unit %\n"
            "  tilt: byte 4 width 4 le signed scale 0.01 unit °\n"
            "response: start C3 length byte 1 + 4, checksum sum16le-inv from byte 2\n"
            "  temperature: byte 2 width 1 offset -40 unit °C\n");
}

// A correct two-direction file to break one key of at a time.
constexpr std::string_view kGood = R"(id = "good"
baud = 9600
[request]
start = "AA"
length = 4
checksum = "xor"
[[request.field]]
name = "power"
byte = 1
[response]
start = "BB"
length = 4
)";

// `from` replaced by `to`.
std::string Replace(std::string_view text, std::string_view from, std::string_view to) {
  std::string s(text);
  // The last one: the response's keys come after the request's.
  const auto at = s.rfind(from);
  // When the text to replace is missing, the result is no protocol file at all. The case then
  // fails on its expected line, key or reason instead of quietly testing the unchanged file.
  if (at == std::string::npos) return "(not found: " + std::string(from) + ")";
  return s.replace(at, from.size(), to);
}

// One faulty file and the first error expected from it. Line counts from 1, and 0 means the file
// as a whole. An empty key means the error belongs to no key, and an empty reason matches whatever
// the parser says.
struct BrokenCase {
  const char* name;
  std::string text;
  std::size_t line;
  const char* key;
  const char* reason;  // a part of it
};

std::vector<BrokenCase> BrokenCases() {
  // The request has 4 bytes with its xor checksum in byte 3, so a field at byte 4 is past the
  // frame, and one at byte 2 with width 2 covers the checksum. A length byte holds at most 255, so
  // with add = -240 the longest frame is 15 bytes and a length byte at 30 can never be inside it.
  return {
      {"field_past_the_frame", Replace(kGood, "byte = 1", "byte = 4"), 9, "request.field[0].byte", "past the frame"},
      {"field_over_the_checksum", Replace(kGood, "byte = 1", "byte = 2\nwidth = 2"), 9, "request.field[0].byte",
       "over the checksum"},
      {"unknown_checksum", Replace(kGood, "\"xor\"", "\"crc32\""), 6, "request.checksum", "unknown checksum"},
      {"bad_hex_start", Replace(kGood, "\"AA\"", "\"AA 5G\""), 4, "request.start", "\"5G\" is not a byte in hex"},
      {"five_start_bytes", Replace(kGood, "\"AA\"", "\"01 02 03 04 05\""), 4, "request.start", "more than 4"},
      {"length_byte_past_the_frame", Replace(kGood, "length = 4\n", "length = { byte = 30, add = -240 }\n"), 12,
       "response.length.byte", "past the frame"},
      {"length_byte_on_the_counter",
       Replace(kGood, "length = 4\n", "length = { byte = 1, add = 3 }\ncounter = 1\n"), 12, "response.length.byte",
       "counter's"},
      {"length_byte_on_a_start_byte", Replace(kGood, "length = 4\n", "length = { byte = 0, add = 2 }\n"), 12,
       "response.length.byte", "start bytes"},
      {"bad_id", Replace(kGood, "\"good\"", "\"Good One\""), 1, "id", "not an id"},
      {"bad_field_name", Replace(kGood, "\"power\"", "\"Power\""), 8, "request.field[0].name", "not a field name"},
      {"field_twice", Replace(kGood, "byte = 1", "byte = 1\n[[request.field]]\nname = \"power\"\nbyte = 2"), 11,
       "request.field[1].name", "twice"},
      {"unknown_key", Replace(kGood, "baud = 9600", "baud = 9600\nbaudrate = 1"), 3, "baudrate", "unknown key"},
      {"width_three", Replace(kGood, "byte = 1", "byte = 1\nwidth = 3"), 10, "request.field[0].width", "not 1, 2 or 4"},
      {"bits_past_the_width", Replace(kGood, "byte = 1", "byte = 1\nbits = 0x100"), 10, "request.field[0].bits",
       "past the field"},
      {"no_baud", Replace(kGood, "baud = 9600\n", ""), 1, "baud", "missing"},
      {"frame_too_long", Replace(kGood, "length = 4\n", "length = 300\n"), 12, "response.length", "not within"},
      {"not_toml", "id = \"x\nbaud = 1", 1, "", ""},
      {"title_too_long", Replace(kGood, "baud = 9600", "baud = 9600\ntitle = \"" + std::string(200, 'x') + "\""), 3,
       "title", "longer than"},
      {"too_many_fields",
       [] {
         std::string s(kGood);
         for (std::size_t i = 0; i <= kMostFieldsPerDirection; ++i)
           s += "[[response.field]]\nname = \"f" + std::to_string(i) + "\"\nbyte = 1\n";
         return s;
       }(),
       13, "response.field", "more than 32"},
      // A letter outside ASCII after a value: refused before it reaches the
      // TOML reader, which has no defined way to reject it.
      {"letter_after_a_value", Replace(kGood, "baud = 9600", "baud = 9600 \u0401"), 2, "",
       "outside ASCII that is not in a string or a comment"},
      {"letter_after_a_multiline_string",
       Replace(kGood, "baud = 9600", "title = \"\"\"Дa\nб\\\"\"\"\" \u0451\nbaud = 9600"), 3, "", "outside ASCII"},
      {"letter_outside_a_string_after_a_number", Replace(kGood, "baud = 9600", "title =0\"Наклон\""), 2, "",
       "expected decimal digit"},
      {"not_utf8", Replace(kGood, "baud = 9600", "baud = 9600\ntitle = \"\xD0\""), 3, "", "not UTF-8"},
      {"table_header_without_a_name", Replace(kGood, "[response]", "[[# a comment"), 10, "",
       "a table header without a name"},
      {"oversized", std::string(kGood) + "# " + std::string(70000, 'x') + "\n", 0, "", "larger than 64 KiB"},
      {"template_bytes_zero", std::string(kGood) + "[display]\ntemplate_bytes = 0\n", 14, "display.template_bytes",
       "not within 1.."},
      {"compose_row_no_control_writes",
       std::string(kGood) +
           "[request.compose]\ntext = \"AA 00 00\"\n[[request.compose.field]]\nname = \"brake\"\nbyte = 1\n",
       16, "request.compose.field[0].name", "no control of the display writes \"brake\""},
      {"compose_row_not_a_control_field",
       std::string(kGood) +
           "[request.compose]\ntext = \"AA 00 00\"\n[[request.compose.field]]\nname = \"tilt\"\nbyte = 1\n",
       16, "request.compose.field[0].name", "not a field a control of the windows writes"},
      {"compose_row_past_the_text",
       std::string(kGood) +
           "[request.compose]\ntext = \"AA 00\"\n[[request.compose.field]]\nname = \"gear_code\"\nbyte = 2\n",
       17, "request.compose.field[0].byte", "past the text's 2 bytes"},
      {"compose_row_key_of_a_field_only",
       std::string(kGood) + "[request.compose]\ntext = \"AA 00\"\n[[request.compose.field]]\nname = "
                            "\"gear_code\"\nbyte = 1\ndefault = 3\n",
       18, "request.compose.field[0].default", "unknown key"},
      {"compose_bad_hex_text", std::string(kGood) + "[response.compose]\ntext = \"BB 0G\"\n", 14,
       "response.compose.text", "\"0G\" is not a byte in hex"},
      {"compose_without_text", std::string(kGood) + "[response.compose]\n", 13, "response.compose.text", "missing"},
      {"speed_control_curve_by_name",
       Replace(kGood, "baud = 9600", "baud = 9600\nspeed_control = { field = \"power\", curve = \"position\" }"), 3,
       "speed_control.curve", "unknown key"},
      {"speed_control_scale_past_an_int",
       Replace(kGood, "baud = 9600", "baud = 9600\nspeed_control = { field = \"power\", scale = 3000000 }"), 3,
       "speed_control.scale", "not within"},
  };
}

// A compose table of a protocol of one's own: a control's value lands in
// its row's bits and byte order, the rest of the text as written; a field
// the compose table lacks is not written even where the frame has it.
TEST(ProtocolFile, ComposeTableWritesTheControlsIntoItsText) {
  // Adds compose tables to kDemo. The throttle row here is little-endian without a mask, while the
  // frame's own row is big-endian with 10 bits, so the checks tell whether the composer follows
  // the compose row or the frame's.
  const std::string text = std::string(kDemo) + R"(
[request.compose]
text = "A5 5A 00 00 F0"

[[request.compose.field]]
name = "throttle"
byte = 2
width = 2
order = "le"

[[request.compose.field]]
name = "cruise"
byte = 4
bits = 0x01

[response.compose]
text = "C3 00 00"

[[response.compose.field]]
name = "brake"
byte = 2
bits = 0x80
)";
  const ProtocolFileResult r = ParseProtocolText(text, "demo.toml");
  for (const ProtocolFileError& e : r.errors) ADD_FAILURE() << e.Text();
  ASSERT_TRUE(r.protocol);
  const ProtocolDescription& d = r.protocol->Description();
  // With all controls at zero the text comes back unchanged, F0 included.
  EXPECT_EQ(ComposeRequestText(d, {}), "A5 5A 00 00 F0");
  // 0x1234 is written low byte first as 34 12, and cruise sets bit 0 of F0 to give F1, leaving the
  // other bits as the text has them.
  EXPECT_EQ(ComposeRequestText(d, {.cruise = 1, .throttle = 0x1234}), "A5 5A 34 12 F1");
  EXPECT_EQ(ComposeResponseText(d, {.brake = 1, .power = 7}), "C3 00 80") << "the power has no row";
  // The shortest response has 5 bytes; without its two checksum bytes 3 are left. The length byte
  // says 5 - 4 = 1. The parse result is a temporary that lives until the end of the full
  // expression, long enough for the text to be composed from it.
  EXPECT_EQ(ComposeResponseText(ParseProtocolText(kDemo, "demo.toml").protocol->Description(), {}), "C3 01 00")
      << "without a compose table: the start bytes, the length and the defaults, less the checksum";
}

// A V/T curve of a file: the position x scale + offset, at_zero at 0, the
// position held to 0..1024; without scale and offset the position itself.
TEST(ProtocolFile, SpeedControlCurve) {
  // The key is the inline table set as speed_control, the position is what the trackbar would
  // give, and the value is the expected result of the curve.
  struct Case {
    const char* key;
    int position;
    int value;
  };
  // The third curve gives -2 x 100 + 2049 = 1849 at 100 and 1 at 1024. At 0 the line would give
  // 2049, but at_zero puts 6000 there, and -3 is held to 0 first and so gives 6000 as well.
  // Without at_zero, position 0 follows the line like any other: 3 x 0 - 7 = -7.
  const Case cases[] = {
      {"{ field = \"temperature\" }", 0, 0},
      {"{ field = \"temperature\" }", 1024, 1024},
      {"{ field = \"temperature\" }", 1500, 1024},
      {"{ field = \"temperature\", scale = 3, offset = -7 }", 0, -7},
      {"{ field = \"temperature\", scale = 3, offset = -7 }", 10, 23},
      {"{ field = \"temperature\", scale = -2, offset = 2049, at_zero = 6000 }", 0, 6000},
      {"{ field = \"temperature\", scale = -2, offset = 2049, at_zero = 6000 }", -3, 6000},
      {"{ field = \"temperature\", scale = -2, offset = 2049, at_zero = 6000 }", 1, 2047},
      {"{ field = \"temperature\", scale = -2, offset = 2049, at_zero = 6000 }", 100, 1849},
      {"{ field = \"temperature\", scale = -2, offset = 2049, at_zero = 6000 }", 1024, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " at " + std::to_string(c.position));
    // Puts speed_control right after baud, before the first table header, because in TOML a key
    // after a header would belong to that table.
    const ProtocolFileResult r = ParseProtocolText(
        Replace(kDemo, "baud = 4800", "baud = 4800\nspeed_control = " + std::string(c.key)), "v.toml");
    for (const ProtocolFileError& e : r.errors) ADD_FAILURE() << e.Text();
    // Checks the protocol and its speed control together, since the next line dereferences both.
    ASSERT_TRUE(r.protocol && r.protocol->Description().speedControl);
    EXPECT_EQ(r.protocol->Description().speedControl->ValueOf(c.position), c.value);
  }
}

// Runs each broken file through the parser and also makes sure that no protocol comes back along
// with an error.
TEST(ProtocolFile, EachMistakeNamesFileLineAndKey) {
  for (const BrokenCase& c : BrokenCases()) {
    SCOPED_TRACE(c.name);
    const ProtocolFileResult r = ParseProtocolText(c.text, "broken.toml");
    EXPECT_FALSE(r.protocol);
    ASSERT_FALSE(r.errors.empty());
    // Just the first error is compared, so one mistake may lead to further ones without failing
    // the case. The order in which the parser reports them therefore matters.
    const ProtocolFileError& e = r.errors.front();
    EXPECT_EQ(e.file, "broken.toml");
    EXPECT_EQ(e.line, c.line) << e.Text();
    EXPECT_EQ(e.key, c.key) << e.Text();
    // Looks for the expected words anywhere in the reason, so the rest of the message may be
    // reworded freely. An empty expectation is found at position 0 in any text.
    EXPECT_NE(e.reason.find(c.reason), std::string::npos) << e.Text();
  }
  EXPECT_TRUE(ParseProtocolText(kGood, "good.toml").protocol) << "the file they break is good";
}

// A program's frame text stores as many bytes as its protocol's file says,
// and without the key as many as the frame it sends has.
TEST(ProtocolFile, TemplateBytesFromTheFileElseTheSentFrame) {
  const ProtocolFileResult r = ParseProtocolText(std::string(kGood) + "[display]\ntemplate_bytes = 3\n", "good.toml");
  for (const ProtocolFileError& e : r.errors) ADD_FAILURE() << e.Text();
  ASSERT_TRUE(r.protocol);
  // TemplateMaxCount looks the protocol up by its kind, which a parsed file first gets from its
  // registration. Both r and registered stay alive until the checks are done.
  const ProtocolRegistration registered = RegisterProtocol(r.protocol->Description());
  ASSERT_TRUE(registered);
  // The display sends requests, which are 4 bytes long here too, so 3 can only come from the key.
  // The controller has no such key and falls back to the frame it sends.
  EXPECT_EQ(TemplateMaxCount(LinkRole::Display, registered.Kind()), 3u);
  EXPECT_EQ(TemplateMaxCount(LinkRole::Controller, registered.Kind()), 4u) << "the response's length";
}

// Letters outside ASCII in strings of every kind, and in comments, read as
// written; quotes and backslashes in literal strings stay as they are.
TEST(ProtocolFile, TextOutsideAsciiInStringsAndComments) {
  const std::string text = Replace(kGood, "baud = 9600",
                                   "baud = 9600 # скорость\n"
                                   "title = 'Тест \"1\" \\ 2'\n"
                                   "controller_item = \"\"\"Мо\\u0434ель 😀\"\"\"\n"
                                   "display_item = \'\'\'Дисплей\nвторой\'\'\'");
  const ProtocolFileResult r = ParseProtocolText(text, "letters.toml");
  for (const ProtocolFileError& e : r.errors) ADD_FAILURE() << e.Text();
  ASSERT_TRUE(r.protocol);
  const ProtocolDescription& d = r.protocol->Description();
  EXPECT_EQ(d.title, "Тест \"1\" \\ 2");
  EXPECT_EQ(std::string(d.controllerItemText), "Модель 😀");
  EXPECT_EQ(std::string(d.displayItemText), "Дисплей\nвторой");
  EXPECT_EQ(d.request.startCount, 1u) << "the lines after the strings read on";
}

// A line of 0 and an empty key are dropped together with their separators, so an error about the
// whole file reads as the file name and the reason.
TEST(ProtocolFile, ErrorTextIsFileLineKeyReason) {
  // The extra parentheses keep the commas inside the braces from being taken as separate macro
  // arguments.
  EXPECT_EQ((ProtocolFileError{"a.toml", 7, "request.start", "no start byte"}).Text(),
            "a.toml:7: request.start: no start byte");
  EXPECT_EQ((ProtocolFileError{"a.toml", 0, "", "larger than 64 KiB"}).Text(), "a.toml: larger than 64 KiB");
}

// Reads a file of the source tree, found through the directory that the build passes in. Binary
// mode keeps the line ends as they are on disk, which the exact comparisons below depend on. A
// file that cannot be opened gives an empty string.
std::string SourceFile(const char* relative) {
  std::ifstream in(std::filesystem::path(BENCH_TOOLS_SOURCE_DIR) / relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every example of docs/protocol-files.md is a good file, and its longest is
// the built-in Halten RS file as it is.
TEST(ProtocolFileDocs, ExamplesReadAndTheHaltenFileIsTheBuiltInOne) {
  const std::string doc = SourceFile("docs/protocol-files.md");
  // A test binary may run on a machine without the source tree; the test is then skipped and not
  // failed.
  if (doc.empty()) GTEST_SKIP() << "the sources are not at " << BENCH_TOOLS_SOURCE_DIR;
  std::vector<std::string> examples;
  // Each turn moves from an opening fence to its closing one. The 8 is the length of the opening
  // fence with its line break, so an example starts with its first TOML line, and the search goes
  // on 3 characters later, behind the closing fence.
  for (std::size_t at = 0; (at = doc.find("```toml\n", at)) != std::string::npos;) {
    at += 8;
    const std::size_t end = doc.find("```", at);
    ASSERT_NE(end, std::string::npos);
    examples.push_back(doc.substr(at, end - at));
    at = end + 3;
  }
  // Without this, a change in the way the document marks its examples could leave the list empty
  // and the loop below would pass having checked nothing.
  ASSERT_GE(examples.size(), 2u);
  for (const std::string& example : examples) {
    const ProtocolFileResult r = ParseProtocolText(example, "docs/protocol-files.md");
    for (const ProtocolFileError& e : r.errors) ADD_FAILURE() << e.Text();
  }
  // The full Halten file must be the last example in the document, because it is picked by
  // position and not by length. An example added after it would fail here.
  EXPECT_EQ(examples.back(), BuiltInText("halten-rs.toml"));
  // Compares the text built into the program with the data file itself, so changing one without
  // the other fails.
  EXPECT_EQ(SourceFile("data/protocols/halten-rs.toml"), BuiltInText("halten-rs.toml"));
}

}  // namespace
}  // namespace scooter
