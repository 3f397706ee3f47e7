// Reads a file to play back on a thread of its own, so that the window's
// thread never waits on a file: a FIFO whose writer never comes, or a frame
// log of a gigabyte, leaves the window answering its controls and its close
// button while the read status tells how far the reading has come.
//
// Threads: the owner (the window's thread) makes the reader, asks Done() and
// takes the result; the reading thread writes the result and raises done_
// after it, then tells the owner. `tell` runs on the reading thread with no
// lock held, a few times a second while it reads and once when it is done;
// it must not block (the window's notifier only queues). Stop() and the
// destructor set the stop event, which ends every wait of the reading at
// once, and join the thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <thread>

#include "serial/stop_event.h"
#include "simulator/replay_file.h"

namespace scooter {

class ReplayFileReader {
 public:
  ReplayFileReader(std::filesystem::path path, LinkRole role, bool all, std::function<void()> tell);
  ~ReplayFileReader();  // Stop()
  ReplayFileReader(const ReplayFileReader&) = delete;
  ReplayFileReader& operator=(const ReplayFileReader&) = delete;

  void Stop();
  // The reading is over (to the file's end, refused, or stopped).
  bool Done() const { return done_.load(std::memory_order_acquire); }
  // After Done(): the file as read. Joins the thread, which has finished.
  ReplayFile Take();
  std::uint64_t BytesRead() const { return progress_.bytes.load(); }
  std::uint64_t Size() const { return progress_.size.load(); }  // 0: a pipe

 private:
  StopEvent stop_;
  ReplayProgress progress_;
  ReplayFile result_;             // written by the reading thread before done_ is raised
  std::atomic<bool> done_{false};  // raised once result_ holds the file
  std::thread thread_;
};

}  // namespace scooter
