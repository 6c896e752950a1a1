/*
 * Runs queued jobs on a fixed set of threads: submit appends under the mutex and wakes one worker,
 * which takes the oldest job. The two shared pools are created on first use.
 */
#include "core/pool.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>

namespace tarnfeld {

ThreadPool::ThreadPool(std::string name_prefix, size_t threads) {
  threads = std::max<size_t>(threads, 1);
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { work(); });
    // Linux refuses a longer thread name outright instead of cutting it.
    std::string name = (name_prefix + std::to_string(i)).substr(0, 15);
    pthread_setname_np(threads_.back().native_handle(), name.c_str());
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under the lock, or a worker between its check and its sleep could miss the wake-up and
    // never be joined.
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void ThreadPool::submit(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void ThreadPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // An empty queue here means stopping_ is set, so queued jobs are run before a worker leaves.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs without the lock, so other workers go on and a job may itself call submit.
    job();
  }
}

size_t online_processors() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

ThreadPool& runtime_pool() {
  // Command tasks block on the database and the file system, so there are at
  // least four of them even on a small machine.
  static ThreadPool pool("tokio-rt-", std::max<size_t>(online_processors(), 4));
  return pool;
}

ThreadPool& blocking_pool() {
  static ThreadPool pool("blocking-", std::max<size_t>(online_processors(), 2));
  return pool;
}

}  // namespace tarnfeld
