// One memory budget for the pixel buffers of every decode in the process.
//
// Eight thumbnail workers, the sharpness and upload workers and the export
// pools decode at the same time; a few photos whose headers claim huge
// pictures could otherwise take all the computer's memory between them.
// Every pixel buffer (PixelBytes) and every large buffer a decoding library
// keeps inside (a BudgetLease taken before the call) is charged here. A
// request waits until the budget has room, and fails at once when it could
// never fit.
//
// Invariant: no wait can last for ever.
// - A request that alone, with what its thread already holds, exceeds the
//   capacity fails at once instead of waiting.
// - A thread that holds nothing waits in arrival order, so a large request
//   is not starved by a stream of small ones; it holds nothing while it
//   waits, so it blocks no one.
// - A thread that already holds budget and asks for more (a decode that
//   allocates its output after the decoder's buffers, a resize of a decoded
//   picture) is served before every thread that holds nothing, in arrival
//   order among such threads. When every holder is such a waiter, none of
//   them can ever be served: the one that came last fails, and the budget
//   it gives back lets the others go on.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "core/result.h"

namespace tarnfeld {

class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t capacity) : capacity_(capacity) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Charges `bytes` to the calling thread, waiting for room as the rules
  // above say. Fails with a message for the user.
  Status take(uint64_t bytes);
  // Gives back bytes that `take` charged to the thread `account`.
  void give_back(uint64_t account, uint64_t bytes);

  uint64_t capacity() const;
  uint64_t in_use() const;
  // The most ever in use since the start or the last reset_peak.
  uint64_t peak() const;
  void reset_peak();
  // Tests use a small budget to show the waiting and failing rules.
  void set_capacity(uint64_t capacity);
  // Threads waiting in `take` now.
  size_t waiting() const;

  // The account of the calling thread: what its requests are charged to.
  static uint64_t this_thread_account();

 private:
  struct Waiter {
    uint64_t bytes;
  };

  bool is_holder(uint64_t account) const;
  bool may_proceed(const Waiter* w, bool grower) const;
  bool stuck_for_ever() const;
  void charge(uint64_t account, uint64_t bytes);

  mutable std::mutex mu_;
  std::condition_variable changed_;
  uint64_t capacity_;
  uint64_t in_use_ = 0;
  uint64_t peak_ = 0;
  std::unordered_map<uint64_t, uint64_t> held_;  // bytes by thread account, only non-zero entries
  std::deque<const Waiter*> growers_;            // waiting threads that hold budget, oldest first
  std::deque<const Waiter*> newcomers_;          // waiting threads that hold none, oldest first
};

// The capacity of the decode budget on a computer with `physical_bytes` of
// memory: a quarter of it, at least 1.5 GiB and at most 4 GiB, and never
// more than half of it. A full-size decode of a 150-megapixel RAW needs some
// 1.9 GB, which a computer of 8 GB thus offers.
uint64_t decode_capacity_for(uint64_t physical_bytes);

// The budget that every decoder uses, sized by decode_capacity_for.
MemoryBudget& decode_budget();

// Budget held for memory that is not one of our own buffers (a decoding
// library's internal buffers, LibRaw's working image), for as long as the
// lease lives.
class BudgetLease {
 public:
  BudgetLease() = default;
  ~BudgetLease() { reset(); }
  BudgetLease(BudgetLease&& other) noexcept;
  BudgetLease& operator=(BudgetLease&& other) noexcept;
  BudgetLease(const BudgetLease&) = delete;
  BudgetLease& operator=(const BudgetLease&) = delete;

  static Result<BudgetLease> take(uint64_t bytes, MemoryBudget& budget = decode_budget());
  void reset();
  // Gives back all but `bytes` of the lease, once the library has freed
  // what the rest stood for. A lease already smaller stays as it is.
  void shrink_to(uint64_t bytes);
  uint64_t bytes() const { return bytes_; }

 private:
  MemoryBudget* budget_ = nullptr;
  uint64_t account_ = 0;
  uint64_t bytes_ = 0;
};

// Thrown by a pixel buffer's allocation that the budget refuses. It is a
// bad_alloc, so code that already survives running out of memory survives
// it; the entry points of the decoders turn it into its message.
class BudgetExceeded : public std::bad_alloc {
 public:
  explicit BudgetExceeded(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// The bytes of a decoded picture, charged to decode_budget() for as long as
// they live. A small header in front of the block remembers the thread they
// were charged to, so a buffer freed on another thread is given back to the
// right account. Growing leaves the new bytes uninitialised: decoders write
// every pixel, and a zero-filling pass over a large picture costs time. A
// refused allocation throws BudgetExceeded.
class PixelBytes {
 public:
  PixelBytes() = default;
  explicit PixelBytes(size_t size) { resize(size); }
  PixelBytes(std::initializer_list<uint8_t> bytes);
  PixelBytes(const PixelBytes& other);
  PixelBytes(PixelBytes&& other) noexcept;
  PixelBytes& operator=(const PixelBytes& other);
  PixelBytes& operator=(PixelBytes&& other) noexcept;
  ~PixelBytes();

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t& operator[](size_t i) { return data_[i]; }
  uint8_t operator[](size_t i) const { return data_[i]; }
  uint8_t* begin() { return data_; }
  uint8_t* end() { return data_ + size_; }
  const uint8_t* begin() const { return data_; }
  const uint8_t* end() const { return data_ + size_; }

  // Keeps the first min(size, size()) bytes; bytes beyond them are
  // uninitialised.
  void resize(size_t size);
  bool operator==(const PixelBytes& other) const;

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Runs `f` (which returns a Result) and turns a refused pixel buffer into
// that Result's failure.
template <class F>
auto within_budget(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const BudgetExceeded& e) {
    return fail(e.message());
  }
}

}  // namespace tarnfeld
