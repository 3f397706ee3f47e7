// The Win32 device on COM ports. scripts/test-windows links them to Linux
// pseudo-terminals and names them in the environment:
//   BENCH_COM_NEAR, BENCH_COM_FAR  two ends of one null-modem cable (socat);
//   BENCH_COM_HANGUP               a port whose far end hangs up once it got a byte.
// The near port is the device under test; the far port plays the other
// device through the same class.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "serial/serial_device.h"
#include "serial/stop_event.h"

namespace scooter {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr auto kLong = 5s;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

class ComPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string nearName = Env("BENCH_COM_NEAR");
    const std::string farName = Env("BENCH_COM_FAR");
    if (nearName.empty() || farName.empty()) GTEST_SKIP() << "no COM pair named: run through scripts/test-windows";
    std::string reason;
    device = SerialDevice::Open(nearName, reason);
    ASSERT_TRUE(device) << nearName << ": " << reason;
    far = SerialDevice::Open(farName, reason);
    ASSERT_TRUE(far) << farName << ": " << reason;
    std::string error;
    ASSERT_TRUE(device->Apply(LineSettings{}, error)) << error;
    ASSERT_TRUE(far->Apply(LineSettings{}, error)) << error;
    // Bytes a test before left in the cable.
    Drain(*device);
    Drain(*far);
  }

  static void Drain(SerialDevice& port) {
    std::uint8_t byte = 0;
    while (port.ReadExact(&byte, 1, 20ms, nullptr) == ReadResult::Complete) {
    }
  }

  void Send(const Bytes& bytes) {
    ASSERT_EQ(far->Write(bytes.data(), bytes.size()), SerialDevice::WriteResult::Done);
    ASSERT_TRUE(far->Flush());
  }

  std::pair<ReadResult, Bytes> Read(std::size_t n, std::chrono::milliseconds timeout, const StopEvent* stop = nullptr) {
    Bytes buffer(n);
    const ReadResult result = device->ReadExact(buffer.data(), n, timeout, stop);
    return {result, buffer};
  }

  std::unique_ptr<SerialDevice> device;
  std::unique_ptr<SerialDevice> far;
};

TEST_F(ComPairTest, SettingsReachTheLineAndComeBack) {
  std::string error;
  for (const unsigned baud : {1200u, 9600u}) {
    const auto settings = ParseDeviceControl(DeviceControlString(baud), error);
    ASSERT_TRUE(settings) << error;
    ASSERT_TRUE(device->Apply(*settings, error)) << baud << ": " << error;
    EXPECT_EQ(device->CurrentRate(), baud);
  }
  EXPECT_FALSE(device->Apply(LineSettings{0, 'N', 8, 1}, error));
  EXPECT_EQ(device->CurrentRate(), 9600u) << "a refused setting leaves the line as it was";
  EXPECT_TRUE(device->RestoreSettings());
}

TEST_F(ComPairTest, TimedReadsCompleteOrTimeOut) {
  auto start = Clock::now();
  EXPECT_EQ(Read(5, 100ms).first, ReadResult::TimedOut);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 100ms);
  EXPECT_LT(waited, 2s) << "a time-out must end the read, also where the driver ignores its own";

  // A frame that comes in pieces is read whole.
  auto later = std::async(std::launch::async, [this] {
    Send({0x36, 0x01});
    std::this_thread::sleep_for(50ms);
    Send({0x02, 0x03, 0x04});
  });
  const auto [result, bytes] = Read(5, kLong);
  later.get();
  EXPECT_EQ(result, ReadResult::Complete);
  EXPECT_EQ(bytes, (Bytes{0x36, 0x01, 0x02, 0x03, 0x04}));

  // Part of a frame and then silence: a time-out, and nothing stays pending
  // to swallow the next bytes.
  Send({0x11});
  EXPECT_EQ(Read(2, 200ms).first, ReadResult::TimedOut);
  Send({0x22, 0x33});
  const auto [next, nextBytes] = Read(2, kLong);
  EXPECT_EQ(next, ReadResult::Complete);
  EXPECT_EQ(nextBytes, (Bytes{0x22, 0x33}));
}

TEST_F(ComPairTest, StopEndsAReadAtOnce) {
  StopEvent stop;
  stop.Set();
  EXPECT_EQ(Read(1, kLong, &stop).first, ReadResult::Stopped) << "set before the read";
  stop.Reset();

  std::promise<void> reading;
  auto stopper = std::async(std::launch::async, [&] {
    reading.get_future().wait();
    std::this_thread::sleep_for(50ms);
    stop.Set();
  });
  reading.set_value();
  const auto start = Clock::now();
  EXPECT_EQ(Read(1, kLong, &stop).first, ReadResult::Stopped);
  EXPECT_LT(Clock::now() - start, 1s);
  stopper.get();

  // The cancelled read left nothing behind: the next bytes arrive whole.
  stop.Reset();
  Send({0x5A, 0xA5});
  const auto [result, bytes] = Read(2, kLong, &stop);
  EXPECT_EQ(result, ReadResult::Complete);
  EXPECT_EQ(bytes, (Bytes{0x5A, 0xA5}));
}

TEST_F(ComPairTest, PurgeDropsWhatCameBefore) {
  Send({0x01, 0x02, 0x03, 0x04});
  ASSERT_EQ(Read(1, kLong).first, ReadResult::Complete);  // the rest is surely in the driver now
  ASSERT_TRUE(device->Purge());
  EXPECT_EQ(Read(3, 100ms).first, ReadResult::TimedOut);

  Send({0x09, 0x08});
  const auto [result, bytes] = Read(2, kLong);
  EXPECT_EQ(result, ReadResult::Complete);
  EXPECT_EQ(bytes, (Bytes{0x09, 0x08}));
}

TEST_F(ComPairTest, WrittenBytesReachTheFarEndUntranslated) {
  Bytes frame(15);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(0xF0 + i);
  frame[3] = '\r';
  frame[4] = '\n';
  frame[5] = 0x11;  // XON: no software flow control either
  ASSERT_EQ(device->Write(frame.data(), frame.size()), SerialDevice::WriteResult::Done);
  EXPECT_TRUE(device->Flush());
  Bytes got(frame.size());
  EXPECT_EQ(far->ReadExact(got.data(), got.size(), kLong, nullptr), ReadResult::Complete);
  EXPECT_EQ(got, frame);

  StopEvent stop;
  stop.Set();
  EXPECT_EQ(device->Write(frame.data(), frame.size(), kLong, &stop), SerialDevice::WriteResult::Stopped);
}

TEST(ComPort, OpenFailuresSayWhy) {
  std::string reason;
  EXPECT_FALSE(SerialDevice::Open("COM199", reason));
  EXPECT_NE(reason.find("устройство не найдено"), std::string::npos) << reason;
}

TEST(ComPort, DeviceGoneEndsTheRead) {
  const std::string name = Env("BENCH_COM_HANGUP");
  if (name.empty()) GTEST_SKIP() << "no hang-up port named: run through scripts/test-windows";
  std::string reason;
  auto device = SerialDevice::Open(name, reason);
  ASSERT_TRUE(device) << name << ": " << reason;
  std::string error;
  ASSERT_TRUE(device->Apply(LineSettings{}, error)) << error;
  const std::uint8_t byte = 0x55;
  ASSERT_EQ(device->Write(&byte, 1), SerialDevice::WriteResult::Done);  // tells the far end to go
  std::uint8_t got = 0;
  const auto start = Clock::now();
  EXPECT_EQ(device->ReadExact(&got, 1, kLong, nullptr), ReadResult::Lost);
  EXPECT_LT(Clock::now() - start, kLong);
}

}  // namespace
}  // namespace scooter
