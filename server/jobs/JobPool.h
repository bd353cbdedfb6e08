#pragma once
// A bounded pool of worker threads for analysis jobs. submit() queues work
// (any thread); stop() lets running work notice `stopping()` and end early,
// drops what is still queued and joins the workers.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaly::server {

class JobPool {
 public:
  explicit JobPool(std::size_t workers);
  ~JobPool();
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;

  void submit(std::function<void()> work);
  void stop();
  bool stopping() const { return stopping_.load(); }

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stopping_{false};
};

// Workers for a machine: one core is left to the HTTP threads, at least one.
std::size_t defaultWorkerCount();

}  // namespace tessaly::server
