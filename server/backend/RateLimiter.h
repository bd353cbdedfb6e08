#pragma once
// Counts attempts per client address in a sliding window. Thread-safe.

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "server/http/ServerOptions.h"

namespace tessaly::server {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RateLimiter(RateLimitRule rule) : rule_(rule) {}

  // Records an attempt by `client` at `now` and returns true when it is within
  // the rule; a refused attempt is not recorded (so waiting always helps).
  bool tryAcquire(const std::string& client, Clock::time_point now = Clock::now());

 private:
  void forgetIdleClients(Clock::time_point now);

  RateLimitRule rule_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<Clock::time_point>> attempts_;
  Clock::time_point lastSweep_{};
};

}  // namespace tessaly::server
