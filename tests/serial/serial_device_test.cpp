// The termios layer against pseudo-terminal pairs: the test plays the far
// device on the master side.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "serial/line_rate.h"
#include "serial/serial_device.h"
#include "serial/stop_event.h"
#include "util/pty_pair.h"

namespace scooter {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using testing::PtyPair;

// Generous bounds: the tests also run under sanitizers on a shared machine.
constexpr auto kPrompt = 500ms;
constexpr auto kLong = 10s;

class SerialDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.Ok());
    std::string reason;
    device = SerialDevice::Open(pty.SlavePath(), reason);
    ASSERT_TRUE(device) << reason;
    std::string error;
    ASSERT_TRUE(device->Apply(LineSettings{9600, 'N', 8, 1}, error)) << error;
  }

  // Reads n bytes with the given wait and hands back what came.
  std::pair<ReadResult, Bytes> Read(std::size_t n, std::chrono::milliseconds timeout, const StopEvent* stop = nullptr) {
    Bytes buffer(n);
    const ReadResult result = device->ReadExact(buffer.data(), n, timeout, stop);
    return {result, buffer};
  }

  PtyPair pty;
  std::unique_ptr<SerialDevice> device;
};

// The slave's settings as the line discipline holds them (termios requests on
// a pty master act on its slave).
termios SlaveSettings(const PtyPair& pty) {
  termios tio{};
  EXPECT_EQ(::tcgetattr(pty.MasterFd(), &tio), 0);
  return tio;
}

TEST_F(SerialDeviceTest, SecondOpenIsRefusedAsBusyUntilTheFirstCloses) {
  std::string reason;
  EXPECT_EQ(SerialDevice::Open(pty.SlavePath(), reason), nullptr);
  EXPECT_NE(reason.find("busy"), std::string::npos) << reason;

  device->Close();
  auto again = SerialDevice::Open(pty.SlavePath(), reason);
  EXPECT_TRUE(again) << "the port stays barred after Close: " << reason;
}

// A port another program holds is refused, however it holds it, with a
// reason that says so: its flock, its TIOCEXCL (which root could pass: the
// kernel lets root open it, and the flag is read to refuse it all the
// same). The holder here is a descriptor of the test's own, as another
// program's would be.
TEST(SerialDeviceOpen, APortHeldByAnotherProgramIsRefusedWithItsReason) {
  struct Hold {
    const char* name;
    void (*take)(int fd);
    std::string reason;
  };
  const std::string busy = " (" + std::string(std::strerror(EBUSY)) + ")";
  const std::string exclusive = "порт занят другой программой: она открыла его только для себя";
  const Hold holds[] = {
      {"flock", [](int fd) { ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0); },
       "порт занят другой программой: она держит его блокировку" + busy},
      {"TIOCEXCL", [](int fd) { ASSERT_EQ(::ioctl(fd, TIOCEXCL), 0); },
       exclusive + (::geteuid() == 0 ? ", и права root этого не отменяют" : "") + busy},
  };
  for (const Hold& hold : holds) {
    SCOPED_TRACE(hold.name);
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    const int holder = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    hold.take(holder);
    for (const auto access : {SerialDevice::Access::ReadWrite, SerialDevice::Access::ReadOnly}) {
      std::string reason;
      EXPECT_EQ(SerialDevice::Open(pty.SlavePath(), reason, access), nullptr);
      EXPECT_EQ(reason, hold.reason);
    }
    ::ioctl(holder, TIOCNXCL);
    ::close(holder);
    std::string reason;
    EXPECT_TRUE(SerialDevice::Open(pty.SlavePath(), reason)) << "let go, the port opens: " << reason;
  }
}

// A listener's device reads, takes settings and purges, and puts nothing on
// the line: a write is refused as Lost and the far end gets no byte.
TEST(SerialDeviceOpen, AReadOnlyDeviceListensAndNeverWrites) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  std::string reason;
  auto device = SerialDevice::Open(pty.SlavePath(), reason, SerialDevice::Access::ReadOnly);
  ASSERT_TRUE(device) << reason;
  ASSERT_TRUE(device->Apply(LineSettings{1200, 'N', 8, 1}, reason)) << reason;
  EXPECT_TRUE(device->Purge());
  const Bytes sent = {0x01, 0x03, 0x0A};
  pty.Send(sent);
  Bytes got(sent.size());
  EXPECT_EQ(device->ReadExact(got.data(), got.size(), kLong, nullptr), ReadResult::Complete);
  EXPECT_EQ(got, sent);
  EXPECT_EQ(device->Write(sent.data(), sent.size(), kPrompt), SerialDevice::WriteResult::Lost);
  EXPECT_TRUE(pty.Receive(1, kPrompt).empty());
  std::string second;
  EXPECT_EQ(SerialDevice::Open(pty.SlavePath(), second), nullptr) << "a listener holds its port as any program does";
  EXPECT_TRUE(device->RestoreSettings());
}

TEST(SerialDeviceOpen, FailureCarriesTheSystemsReason) {
  std::string reason;
  EXPECT_EQ(SerialDevice::Open("/dev/no-such-serial-device", reason), nullptr);
  EXPECT_EQ(reason, "устройство не найдено (No such file or directory)");

  char path[] = "/tmp/serial-not-a-tty-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(SerialDevice::Open(path, reason), nullptr);
  EXPECT_NE(reason.find("это не последовательный порт"), std::string::npos) << reason;

  // A file of one's own that nobody may open: no group or owner to name.
  // (Who is named otherwise: the headless tests, as another user.)
  if (::geteuid() != 0) {
    ::chmod(path, 0);
    EXPECT_EQ(SerialDevice::Open(path, reason), nullptr);
    EXPECT_EQ(reason, "нет прав на порт (Permission denied)");
  }
  ::unlink(path);
}

struct ParseCase {
  const char* name;
  const char* text;
  std::optional<LineSettings> expected;  // nullopt: must be refused
  const char* errorMentions = "";
};

class ParseDeviceControlTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseDeviceControlTest, Parses) {
  const ParseCase& c = GetParam();
  std::string error;
  const auto parsed = ParseDeviceControl(c.text, error);
  EXPECT_EQ(parsed, c.expected);
  if (!c.expected) {
    EXPECT_NE(error.find(c.errorMentions), std::string::npos) << error;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseDeviceControlTest,
    ::testing::Values(
        ParseCase{"halten", "baud=1200 parity=N data=8 stop=1", LineSettings{1200, 'N', 8, 1}},
        ParseCase{"qs_s4", "baud=9600 parity=N data=8 stop=1", LineSettings{9600, 'N', 8, 1}},
        ParseCase{"any_order_any_case_extra_blanks", "  STOP=2\tParity=e  data=7 Baud=115200 ",
                  LineSettings{115200, 'E', 7, 2}},
        ParseCase{"missing_fields_keep_8N1", "baud=600", LineSettings{600, 'N', 8, 1}},
        ParseCase{"highest_rate_odd_parity", "baud=4000000 parity=O data=5", LineSettings{4000000, 'O', 5, 1}},
        // The driver, not a table, decides which rates a line can run at.
        ParseCase{"rate_without_a_speed_code", "baud=14400 parity=N data=8 stop=1", LineSettings{14400, 'N', 8, 1}},
        ParseCase{"zero_rate_hangs_up_so_is_refused", "baud=0", std::nullopt, "\"0\""},
        ParseCase{"rate_not_a_number", "baud=96OO", std::nullopt, "96OO"},
        ParseCase{"signed_rate", "baud=+9600", std::nullopt, "baud"},
        ParseCase{"empty_rate", "baud= parity=N", std::nullopt, "baud"},
        ParseCase{"bad_parity", "baud=1200 parity=X", std::nullopt, "parity"},
        ParseCase{"parity_word", "baud=1200 parity=none", std::nullopt, "parity"},
        ParseCase{"nine_data_bits", "baud=1200 data=9", std::nullopt, "data"},
        ParseCase{"four_data_bits", "baud=1200 data=4", std::nullopt, "data"},
        ParseCase{"one_and_a_half_stop_bits", "baud=1200 stop=1.5", std::nullopt, "stop"},
        ParseCase{"unknown_field", "baud=1200 flow=none", std::nullopt, "unknown field \"flow\""},
        ParseCase{"field_without_value", "baud", std::nullopt, "baud"},
        ParseCase{"field_given_twice", "baud=1200 BAUD=9600", std::nullopt, "twice"},
        ParseCase{"empty", "   ", std::nullopt, "empty"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(DeviceControlString, RoundTripsThroughTheParser) {
  EXPECT_EQ(DeviceControlString(9600), "baud=9600 parity=N data=8 stop=1");
  std::string error;
  EXPECT_EQ(ParseDeviceControl(DeviceControlString(38400), error), (LineSettings{38400, 'N', 8, 1}));
}

class ApplyRateTest : public SerialDeviceTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(ApplyRateTest, TheLineRunsAtTheRateApplied) {
  std::string error;
  ASSERT_TRUE(device->Apply(LineSettings{GetParam(), 'N', 8, 1}, error)) << error;
  EXPECT_EQ(device->CurrentRate(), GetParam());
}

// A pty takes any rate, as many USB adapters do: also those without a
// termios speed code (the second row).
INSTANTIATE_TEST_SUITE_P(Rates, ApplyRateTest,
                         ::testing::Values(600u, 1200u, 9600u, 115200u, 921600u,  //
                                           14400u, 28800u, 56000u, 128000u, 256000u, 1234u));

TEST_F(SerialDeviceTest, ApplySetsRawModeWithoutFlowControl) {
  std::string error;
  ASSERT_TRUE(device->Apply(LineSettings{1200, 'N', 8, 2}, error)) << error;
  const termios tio = SlaveSettings(pty);
  EXPECT_EQ(::cfgetospeed(&tio), B1200);
  EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB), tcflag_t(CSTOPB));
  EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
  EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL), 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_cc[VMIN], 0);
  EXPECT_EQ(tio.c_cc[VTIME], 0);
}

TEST_F(SerialDeviceTest, SettingsTheLineCannotTakeAreRefusedAndLeaveItAlone) {
  // Rate 0 would hang the line up.
  std::string error;
  EXPECT_FALSE(device->Apply(LineSettings{0, 'N', 8, 1}, error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(device->CurrentRate(), 9600u);

  // A pty always runs 8 data bits without parity, as some adapters do: the
  // refusal shows only when the settings are read back.
  EXPECT_FALSE(device->Apply(LineSettings{1200, 'E', 7, 1}, error));
  EXPECT_NE(error.find("parity=E data=7"), std::string::npos) << error;
  EXPECT_EQ(device->CurrentRate(), 9600u);
}

TEST(SerialDeviceRestore, WritesBackTheSettingsFoundAtOpen) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  termios before = SlaveSettings(pty);
  before.c_lflag |= ECHO;  // something Apply is sure to change
  ::cfsetospeed(&before, B2400);
  ::cfsetispeed(&before, B2400);
  ASSERT_EQ(::tcsetattr(pty.MasterFd(), TCSANOW, &before), 0);

  std::string reason;
  auto device = SerialDevice::Open(pty.SlavePath(), reason);
  ASSERT_TRUE(device) << reason;
  ASSERT_TRUE(device->Apply(LineSettings{9600, 'N', 8, 1}, reason)) << reason;
  ASSERT_EQ(device->CurrentRate(), 9600u);

  ASSERT_TRUE(device->RestoreSettings());
  const termios after = SlaveSettings(pty);
  EXPECT_EQ(device->CurrentRate(), 2400u);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

// termios alone cannot write back a rate without a speed code: the port
// found at 28800 goes back to 28800 after 14400, both set by number.
TEST(SerialDeviceRestore, WritesBackARateWithoutASpeedCode) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  ASSERT_EQ(SetLineRate(pty.MasterFd(), 28800), 0);

  std::string reason;
  auto device = SerialDevice::Open(pty.SlavePath(), reason);
  ASSERT_TRUE(device) << reason;
  ASSERT_TRUE(device->Apply(LineSettings{14400, 'N', 8, 1}, reason)) << reason;
  ASSERT_EQ(LineRate(pty.MasterFd()), 14400u);

  ASSERT_TRUE(device->RestoreSettings());
  EXPECT_EQ(LineRate(pty.MasterFd()), 28800u);
}

TEST_F(SerialDeviceTest, ReadCompletesFromBytesArrivingInPieces) {
  const Bytes frame = {0x01, 0x03, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
  // The first piece is there before the read starts, so the read cannot be
  // satisfied by its first read(); the rest trickles in while it waits.
  pty.Send(Bytes(frame.begin(), frame.begin() + 3));
  auto feeder = std::async(std::launch::async, [&] {
    for (std::size_t at = 3; at < frame.size(); at += 3) {
      std::this_thread::sleep_for(10ms);  // pacing only: the result must not depend on it
      pty.Send(Bytes(frame.begin() + at, frame.begin() + std::min(at + 3, frame.size())));
    }
  });
  const auto [result, bytes] = Read(frame.size(), kLong);
  feeder.get();
  EXPECT_EQ(result, ReadResult::Complete);
  EXPECT_EQ(bytes, frame);
}

// A reader of a fast stream takes what the device holds in one call: all of
// it when it fits, never more than `max`, and it waits only for the least
// it asked for.
TEST_F(SerialDeviceTest, ReadAtLeastTakesWhatIsThereUpToItsRoom) {
  Bytes stream(40);
  for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<std::uint8_t>(i);
  pty.Send(stream);
  std::this_thread::sleep_for(50ms);  // all 40 bytes are in the line discipline
  Bytes buffer(64);
  std::size_t got = 0;
  ASSERT_EQ(device->ReadAtLeast(buffer.data(), 4, 30, got, kLong, nullptr), ReadResult::Complete);
  EXPECT_EQ(got, 30u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 30), Bytes(stream.begin(), stream.begin() + 30));
  ASSERT_EQ(device->ReadAtLeast(buffer.data(), 4, 64, got, kLong, nullptr), ReadResult::Complete);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got)),
            Bytes(stream.begin() + 30, stream.end()));

  // Fewer than the least asked for: it waits, and tells what it had.
  pty.Send({0xAA, 0xBB});
  EXPECT_EQ(device->ReadAtLeast(buffer.data(), 4, 64, got, 50ms, nullptr), ReadResult::TimedOut);
  EXPECT_EQ(got, 2u);
}

// A read that took less than it asked for left the driver's queue empty,
// and the next read waits in poll() before it reads. That wait must still
// take what came meanwhile, even with no time to wait at all, and must
// still see a hang-up at once.
TEST_F(SerialDeviceTest, AReadAfterOneThatEmptiedTheQueueStillTakesWhatCame) {
  Bytes buffer(64);
  std::size_t got = 0;
  pty.Send({0x01, 0x02});
  ASSERT_EQ(device->ReadAtLeast(buffer.data(), 2, buffer.size(), got, kLong, nullptr), ReadResult::Complete);
  ASSERT_EQ(got, 2u);

  // A look without a wait: the bytes are taken as soon as the pty has
  // passed them on to the line discipline.
  pty.Send({0x03, 0x04, 0x05});
  ReadResult r = ReadResult::TimedOut;
  for (const auto until = Clock::now() + kLong; r != ReadResult::Complete && Clock::now() < until;)
    r = device->ReadAtLeast(buffer.data(), 1, buffer.size(), got, 0ms, nullptr);
  ASSERT_EQ(r, ReadResult::Complete) << "a read without a wait never looked at the port";
  std::size_t total = got;
  while (total < 3 && device->ReadAtLeast(buffer.data() + total, 1, buffer.size() - total, got, kLong, nullptr) ==
                          ReadResult::Complete)
    total += got;
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 3), Bytes({0x03, 0x04, 0x05}));

  // Nothing there and no time: a time-out, not a loss.
  EXPECT_EQ(device->ReadAtLeast(buffer.data(), 1, buffer.size(), got, 0ms, nullptr), ReadResult::TimedOut);

  pty.Send({0x06});
  ASSERT_EQ(device->ReadAtLeast(buffer.data(), 1, buffer.size(), got, kLong, nullptr), ReadResult::Complete);
  pty.CloseMaster();
  const auto start = Clock::now();
  EXPECT_EQ(device->ReadAtLeast(buffer.data(), 4, buffer.size(), got, kLong, nullptr), ReadResult::Lost);
  EXPECT_LT(Clock::now() - start, kPrompt);
}

// Bytes that trickle in one by one (a slow line) are left to gather in the
// driver until a read's need is there. Whatever it was told for one read,
// the next must still end as soon as its own, smaller need is met, a
// time-out must still hand over the bytes that came, and a hang-up must
// still show at once.
TEST_F(SerialDeviceTest, ASlowLineStillEndsEachReadAtItsOwnNeed) {
  Bytes buffer(64);
  std::size_t got = 0;
  const auto trickle = [&](Bytes bytes) {
    return std::async(std::launch::async, [this, bytes] {
      for (std::uint8_t b : bytes) {
        std::this_thread::sleep_for(3ms);  // pacing only: the result must not depend on it
        pty.Send({b});
      }
    });
  };
  for (int frame = 0; frame < 3; ++frame) {
    Bytes sent(15);
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(frame * 16 + i);
    auto feeder = trickle(sent);
    ASSERT_EQ(device->ReadAtLeast(buffer.data(), sent.size(), buffer.size(), got, kLong, nullptr),
              ReadResult::Complete);
    feeder.get();
    ASSERT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got)), sent);
  }

  // One byte needed after reads of fifteen: it is there, and taken at once.
  pty.Send({0x77});
  auto start = Clock::now();
  ASSERT_EQ(device->ReadAtLeast(buffer.data(), 1, buffer.size(), got, kLong, nullptr), ReadResult::Complete);
  EXPECT_LT(Clock::now() - start, kPrompt);
  EXPECT_EQ(buffer[0], 0x77);

  // Fewer than needed, while they trickle: the time-out tells what came.
  trickle({0x01, 0x02}).get();
  EXPECT_EQ(device->ReadAtLeast(buffer.data(), 4, buffer.size(), got, 100ms, nullptr), ReadResult::TimedOut);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got)), Bytes({0x01, 0x02}));

  auto feeder = trickle({0x03, 0x04, 0x05});
  ASSERT_EQ(device->ReadAtLeast(buffer.data(), 3, buffer.size(), got, kLong, nullptr), ReadResult::Complete);
  feeder.get();
  pty.CloseMaster();
  start = Clock::now();
  EXPECT_EQ(device->ReadAtLeast(buffer.data(), 15, buffer.size(), got, kLong, nullptr), ReadResult::Lost);
  EXPECT_LT(Clock::now() - start, kPrompt);
}

TEST_F(SerialDeviceTest, TimedOutReadLeavesNothingPending) {
  const auto start = Clock::now();
  EXPECT_EQ(Read(4, 50ms).first, ReadResult::TimedOut);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 50ms);
  EXPECT_LT(waited, 50ms + kPrompt);

  // A partial frame is taken with the read that timed out: the next read
  // starts clean with what arrives after it.
  pty.Send({0xAA, 0xBB});
  EXPECT_EQ(Read(4, 50ms).first, ReadResult::TimedOut);

  const Bytes later = {0x11, 0x22, 0x33, 0x44};
  pty.Send(later);
  const auto [result, bytes] = Read(4, kLong);
  EXPECT_EQ(result, ReadResult::Complete);
  EXPECT_EQ(bytes, later);
}

TEST_F(SerialDeviceTest, StopEventEndsAReadInProgress) {
  StopEvent stop;
  std::promise<void> reading;
  auto reader = std::async(std::launch::async, [&] {
    reading.set_value();
    return Read(4, kLong, &stop).first;
  });
  reading.get_future().wait();
  const auto setAt = Clock::now();
  stop.Set();
  ASSERT_EQ(reader.wait_for(kPrompt), std::future_status::ready) << "the read ignored its stop event";
  EXPECT_EQ(reader.get(), ReadResult::Stopped);
  EXPECT_LT(Clock::now() - setAt, kPrompt);

  // Still set: the next read does not even start.
  pty.Send({1, 2, 3, 4});
  EXPECT_EQ(Read(4, kLong, &stop).first, ReadResult::Stopped);
  stop.Reset();
  EXPECT_EQ(Read(4, kLong, &stop).first, ReadResult::Complete);
}

// A read that waits blocks in the driver, and only a signal ends it: its
// deadline's, its stop's, or a settings change's wake-up of the tty.
TEST_F(SerialDeviceTest, AReadBlockedInTheDriverEndsOnTimeOnStopAndThroughANewRate) {
  // A short wait after a long one on the same thread: its own deadline holds,
  // not the long one's that the thread's timer was set to.
  auto late = std::async(std::launch::async, [this] {
    std::this_thread::sleep_for(30ms);  // so that the read waits first
    pty.Send({1, 2, 3, 4});
  });
  ASSERT_EQ(Read(4, kLong).first, ReadResult::Complete);
  late.get();
  auto start = Clock::now();
  EXPECT_EQ(Read(4, 50ms).first, ReadResult::TimedOut);
  EXPECT_LT(Clock::now() - start, 50ms + kPrompt);

  // A stop set at any moment around the read's start, also just before it
  // blocks, ends it.
  for (int round = 0; round < 300; ++round) {
    StopEvent stop;
    std::atomic<bool> going{false};
    auto reader = std::async(std::launch::async, [&] {
      going.store(true);
      return Read(4, kLong, &stop).first;
    });
    while (!going.load()) std::this_thread::yield();
    const auto until = Clock::now() + std::chrono::microseconds(round % 60);
    while (Clock::now() < until) {
    }
    stop.Set();
    if (reader.wait_for(kLong) != std::future_status::ready) {
      pty.Send({0, 0, 0, 0});  // lets the read end, so that the test itself ends
      FAIL() << "round " << round << ": the stop was lost";
    }
    EXPECT_EQ(reader.get(), ReadResult::Stopped);
  }

  // The owner sets a new rate while the read blocks: the read goes on and
  // takes what comes at the new rate.
  std::promise<void> reading;
  auto reader = std::async(std::launch::async, [&] {
    reading.set_value();
    return Read(4, kLong);
  });
  reading.get_future().wait();
  std::this_thread::sleep_for(20ms);  // most likely blocked by now; either way the result is the same
  std::string error;
  ASSERT_TRUE(device->Apply(LineSettings{19200, 'N', 8, 1}, error)) << error;
  std::this_thread::sleep_for(20ms);
  pty.Send({5, 6, 7, 8});
  ASSERT_EQ(reader.wait_for(kLong), std::future_status::ready);
  const auto [result, bytes] = reader.get();
  EXPECT_EQ(result, ReadResult::Complete);
  EXPECT_EQ(bytes, Bytes({5, 6, 7, 8}));
}

TEST_F(SerialDeviceTest, FarEndClosingEndsTheReadAsLost) {
  std::promise<void> reading;
  auto reader = std::async(std::launch::async, [&] {
    reading.set_value();
    return Read(4, kLong).first;
  });
  reading.get_future().wait();
  pty.CloseMaster();
  ASSERT_EQ(reader.wait_for(kPrompt), std::future_status::ready) << "the read did not notice the hang-up";
  EXPECT_EQ(reader.get(), ReadResult::Lost);

  // A hung-up line must not turn the next read into a spin or a long wait.
  const auto start = Clock::now();
  EXPECT_EQ(Read(4, kLong).first, ReadResult::Lost);
  EXPECT_LT(Clock::now() - start, kPrompt);
  const std::uint8_t byte = 0x55;
  EXPECT_EQ(device->Write(&byte, 1, 100ms), SerialDevice::WriteResult::Lost);
}

// The owner asks while a reader waits on the port: asking takes none of the
// reader's bytes, and tells a device gone only once the far end is.
TEST_F(SerialDeviceTest, LostIsAskedBesideAReadAndTakesNothing) {
  std::promise<void> reading;
  auto reader = std::async(std::launch::async, [&] {
    reading.set_value();
    return Read(4, kLong);
  });
  reading.get_future().wait();
  EXPECT_FALSE(device->Lost());
  pty.Send({1, 2, 3, 4});
  EXPECT_FALSE(device->Lost());
  ASSERT_EQ(reader.wait_for(kLong), std::future_status::ready);
  const auto [result, bytes] = reader.get();
  EXPECT_EQ(result, ReadResult::Complete);
  EXPECT_EQ(bytes, (Bytes{1, 2, 3, 4}));

  pty.Send({5});  // waiting, unread, when the far end goes
  EXPECT_FALSE(device->Lost());
  pty.CloseMaster();
  EXPECT_TRUE(device->Lost());
  device->Close();
  EXPECT_FALSE(device->Lost()) << "a closed port has no device to lose";
}

TEST_F(SerialDeviceTest, FullLineTimesOutWithoutCountingAsLost) {
  // Nobody reads the far end: the pty's buffers fill and the write must give
  // up after its time-out without calling the device gone.
  const std::vector<std::uint8_t> lots(1 << 20, 0x55);
  EXPECT_EQ(device->Write(lots.data(), lots.size(), 100ms), SerialDevice::WriteResult::TimedOut);
}

TEST_F(SerialDeviceTest, StopEventEndsAWriteWaitingForRoom) {
  const std::vector<std::uint8_t> lots(1 << 20, 0x55);
  StopEvent stop;
  std::promise<void> writing;
  auto writer = std::async(std::launch::async, [&] {
    writing.set_value();
    return device->Write(lots.data(), lots.size(), kLong, &stop);
  });
  writing.get_future().wait();
  stop.Set();
  ASSERT_EQ(writer.wait_for(kPrompt), std::future_status::ready) << "the write ignored its stop event";
  EXPECT_EQ(writer.get(), SerialDevice::WriteResult::Stopped);
}

TEST_F(SerialDeviceTest, PurgeDropsPendingInput) {
  pty.Send({0x01, 0x02, 0x03, 0x04});
  ASSERT_EQ(Read(1, kLong).first, ReadResult::Complete);  // the rest is surely in the driver now
  ASSERT_TRUE(device->Purge());
  EXPECT_EQ(Read(3, 50ms).first, ReadResult::TimedOut);

  pty.Send({0x09, 0x08});
  const auto [result, bytes] = Read(2, kLong);
  EXPECT_EQ(result, ReadResult::Complete);
  EXPECT_EQ(bytes, (Bytes{0x09, 0x08}));
}

TEST_F(SerialDeviceTest, WrittenBytesReachTheFarEnd) {
  Bytes frame(15);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(0xF0 + i);
  frame[3] = '\r';  // raw mode: no translation on the way out
  frame[4] = '\n';
  ASSERT_EQ(device->Write(frame.data(), frame.size()), SerialDevice::WriteResult::Done);
  EXPECT_TRUE(device->Flush());
  EXPECT_EQ(pty.Receive(frame.size(), kLong), frame);
}

TEST(StopEvent, SetResetAndWait) {
  StopEvent event;
  ASSERT_GE(event.WaitHandle(), 0);
  EXPECT_FALSE(event.IsSet());
  EXPECT_FALSE(event.WaitFor(0ms));

  event.Set();
  event.Set();
  EXPECT_TRUE(event.IsSet());
  pollfd pfd{event.WaitHandle(), POLLIN, 0};
  EXPECT_EQ(::poll(&pfd, 1, 0), 1) << "the wake-up descriptor must be readable while set";
  EXPECT_TRUE(event.WaitFor(kLong));

  event.Reset();  // one Reset clears however many Sets came before
  EXPECT_FALSE(event.IsSet());
  EXPECT_EQ(::poll(&pfd, 1, 0), 0);
  const auto start = Clock::now();
  EXPECT_FALSE(event.WaitFor(30ms));
  EXPECT_GE(Clock::now() - start, 30ms);
}

TEST(StopEvent, WaitForWakesWhenSetFromAnotherThread) {
  StopEvent event;
  std::promise<void> waiting;
  auto waiter = std::async(std::launch::async, [&] {
    waiting.set_value();
    return event.WaitFor(kLong);
  });
  waiting.get_future().wait();
  event.Set();
  ASSERT_EQ(waiter.wait_for(kPrompt), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
}

}  // namespace
}  // namespace scooter
