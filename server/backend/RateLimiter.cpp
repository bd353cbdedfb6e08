#include "server/backend/RateLimiter.h"

namespace tessaly::server {

bool RateLimiter::tryAcquire(const std::string& client, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  forgetIdleClients(now);
  auto& times = attempts_[client];
  while (!times.empty() && now - times.front() >= rule_.window) times.pop_front();
  if (times.size() >= rule_.maxAttempts) return false;
  times.push_back(now);
  return true;
}

// Keeps memory bounded when many addresses pass by: once per window, drop
// the clients whose last attempt has left it.
void RateLimiter::forgetIdleClients(Clock::time_point now) {
  if (now - lastSweep_ < rule_.window) return;
  lastSweep_ = now;
  for (auto it = attempts_.begin(); it != attempts_.end();) {
    if (it->second.empty() || now - it->second.back() >= rule_.window)
      it = attempts_.erase(it);
    else
      ++it;
  }
}

}  // namespace tessaly::server
