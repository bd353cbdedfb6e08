/*
 * Runs queued functions on a fixed set of threads that share one mutex-guarded queue, and joins
 * them on stop() or destruction.
 */
#include "server/jobs/JobPool.h"

#include <algorithm>

namespace tessaly::server {

JobPool::JobPool(std::size_t workers) {
  for (std::size_t i = 0; i < std::max<std::size_t>(1, workers); ++i)
    threads_.emplace_back([this] { run(); });
}

JobPool::~JobPool() {
  stop();
}

void JobPool::submit(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void JobPool::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Dropping queued functions also frees what they captured; for the piano route that breaks the
    // promise and wakes the waiting request.
    queue_.clear();
  }
  wake_.notify_all();
  for (auto& thread : threads_)
    if (thread.joinable()) thread.join();
}

void JobPool::run() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs outside the lock so other workers can dequeue; work must not throw, as nothing here
    // catches.
    work();
  }
}

std::size_t defaultWorkerCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 1 ? cores - 1 : 1;
}

}  // namespace tessaly::server
