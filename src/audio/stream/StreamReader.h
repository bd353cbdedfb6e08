#pragma once
// The reader thread: keeps every open stream cursor decoded ahead. It sleeps
// briefly when all buffers are full. The audio thread never waits for it.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/stream/StreamCursor.h"

namespace tessaly::audio {

class StreamReader {
 public:
  StreamReader();
  ~StreamReader();  // stops the thread
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // Any thread but the reader's.
  void add(std::shared_ptr<StreamCursor> cursor);
  void remove(const StreamCursor* cursor);
  // Wakes the thread at once (after a seek, say).
  void wake();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wakeUp_;
  std::vector<std::shared_ptr<StreamCursor>> cursors_;
  bool woken_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tessaly::audio
