#pragma once
// Counts one request in for as long as it runs, so a route that analyses in
// the request itself can refuse work beyond a limit (503) instead of piling
// up on the HTTP pool. Thread-safe; lives on the handler's stack.

#include <atomic>

namespace tessaly::server {

class ConcurrencySlot {
 public:
  ConcurrencySlot(std::atomic<int>& running, int limit) : running_(running) {
    taken_ = running_.fetch_add(1) < limit;
  }
  ~ConcurrencySlot() { running_.fetch_sub(1); }
  ConcurrencySlot(const ConcurrencySlot&) = delete;
  ConcurrencySlot& operator=(const ConcurrencySlot&) = delete;
  bool taken() const { return taken_; }

 private:
  std::atomic<int>& running_;
  bool taken_ = false;
};

}  // namespace tessaly::server
