// Named worker pools: the runtime workers that run command tasks, the
// blocking pool for long CPU work, the thumbnail pool and the export pools.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnfeld {

class ThreadPool {
 public:
  // Threads are named "{prefix}{index}" (the kernel keeps 15 bytes of it).
  ThreadPool(std::string name_prefix, size_t threads);
  ~ThreadPool();  // finishes queued jobs, then joins
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues a job. A job must not throw: each task turns its exceptions into
  // its own failure value before they reach the pool.
  void submit(std::function<void()> job);
  size_t size() const { return threads_.size(); }

 private:
  void work();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Online processors, or 0 when they cannot be determined.
size_t online_processors();

// The runtime workers (one per processor) on which every command task runs.
ThreadPool& runtime_pool();
// The pool for long CPU work started from command tasks (sharpness, uploads).
ThreadPool& blocking_pool();

}  // namespace tarnfeld
