#include "simulator/replay_reader.h"

#include <chrono>
#include <utility>

namespace scooter {
namespace {

// How often the reading tells how far it has come.
constexpr std::chrono::milliseconds kProgressEvery{250};

}  // namespace

ReplayFileReader::ReplayFileReader(std::filesystem::path path, LinkRole role, bool all, std::function<void()> tell) {
  progress_.tellEvery = kProgressEvery;
  progress_.tell = tell;
  thread_ = std::thread([this, path = std::move(path), role, all, tell = std::move(tell)] {
    ReplayBounds bounds;
    bounds.stop = &stop_;
    ReplayFile file = ReadReplayFile(path, role, all, bounds, &progress_);
    result_ = std::move(file);
    done_.store(true, std::memory_order_release);
    if (tell) tell();
  });
}

ReplayFileReader::~ReplayFileReader() { Stop(); }

void ReplayFileReader::Stop() {
  stop_.Set();
  if (thread_.joinable()) thread_.join();
}

ReplayFile ReplayFileReader::Take() {
  if (thread_.joinable()) thread_.join();
  return std::move(result_);
}

}  // namespace scooter
