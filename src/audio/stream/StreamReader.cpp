#include "audio/stream/StreamReader.h"

#include <algorithm>
#include <chrono>

namespace tessaly::audio {

namespace {
// How long the thread rests when every buffer is full; a buffer holds far
// more than this.
constexpr auto kIdlePause = std::chrono::milliseconds(3);
}  // namespace

StreamReader::StreamReader() : thread_([this] { run(); }) {}

StreamReader::~StreamReader() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wakeUp_.notify_all();
  thread_.join();
}

void StreamReader::add(std::shared_ptr<StreamCursor> cursor) {
  {
    std::lock_guard lock(mutex_);
    cursors_.push_back(std::move(cursor));
    woken_ = true;
  }
  wakeUp_.notify_all();
}

void StreamReader::remove(const StreamCursor* cursor) {
  std::lock_guard lock(mutex_);
  std::erase_if(cursors_, [cursor](const auto& c) { return c.get() == cursor; });
}

void StreamReader::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  wakeUp_.notify_all();
}

void StreamReader::run() {
  std::vector<std::shared_ptr<StreamCursor>> snapshot;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (stopping_) return;
      snapshot = cursors_;
      woken_ = false;
    }
    // Round-robin, one chunk per cursor per pass, so no stream starves.
    bool worked = true;
    while (worked) {
      worked = false;
      for (auto& cursor : snapshot) worked = cursor->decodeAhead() || worked;
      std::lock_guard lock(mutex_);
      if (stopping_ || woken_) break;
    }
    snapshot.clear();  // a removed cursor is freed here, off the audio thread
    std::unique_lock lock(mutex_);
    wakeUp_.wait_for(lock, kIdlePause, [this] { return stopping_ || woken_; });
  }
}

}  // namespace tessaly::audio
