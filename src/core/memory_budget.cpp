/*
 * Counts bytes against a shared capacity and makes threads queue when it is full.
 * MemoryBudget::take admits or refuses a request and give_back returns it, both under one mutex,
 * waking the waiters through one condition variable. Leases and pixel buffers sit on top and
 * remember the account they were charged to, so another thread may release them.
 */
#include "core/memory_budget.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace tarnfeld {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kDefaultCapacity = 1536 * kMiB;
constexpr uint64_t kLargestCapacity = 4096 * kMiB;

// Rounds up, so a request one byte over a 1536 MiB limit is shown as 1537 MB rather than as the
// limit itself.
uint64_t whole_mib(uint64_t bytes) { return (bytes + kMiB - 1) / kMiB; }

std::string too_large_message(uint64_t bytes, uint64_t capacity) {
  return "这张照片太大：解码要用 " + std::to_string(whole_mib(bytes)) + " MB 内存，超过了 " +
         std::to_string(whole_mib(capacity)) + " MB 的上限";
}

const char* kCrowdedMessage = "同时解码的大照片太多，内存不够用，这张没有解开，请稍后再试";

uint64_t default_capacity() {
  long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return kDefaultCapacity;
  return decode_capacity_for(static_cast<uint64_t>(pages) * static_cast<uint64_t>(page));
}

}  // namespace

uint64_t decode_capacity_for(uint64_t physical_bytes) {
  // The half is applied last and so overrides the floor: 8 GiB gives a quarter of 2 GiB, which
  // stands, while 2 GiB gives 512 MiB, raised to 1536 and then cut to 1024.
  return std::min(std::clamp(physical_bytes / 4, kDefaultCapacity, kLargestCapacity), physical_bytes / 2);
}

// Numbers come from a counter and are not reused, so budget that outlives its thread is not mixed
// up with a later thread's.
uint64_t MemoryBudget::this_thread_account() {
  static std::atomic<uint64_t> next{1};
  thread_local const uint64_t account = next.fetch_add(1);
  return account;
}

bool MemoryBudget::is_holder(uint64_t account) const { return held_.contains(account); }

// Growers go first, each queue in arrival order, and a request is served
// only when it fits.
bool MemoryBudget::may_proceed(const Waiter* w, bool grower) const {
  if (in_use_ + w->bytes > capacity_) return false;
  if (grower) return growers_.front() == w;
  return growers_.empty() && newcomers_.front() == w;
}

// Every thread that holds budget waits for more: none of them will ever
// give any back.
bool MemoryBudget::stuck_for_ever() const { return !growers_.empty() && growers_.size() >= held_.size(); }

void MemoryBudget::charge(uint64_t account, uint64_t bytes) {
  held_[account] += bytes;
  in_use_ += bytes;
  peak_ = std::max(peak_, in_use_);
}

Status MemoryBudget::take(uint64_t bytes) {
  if (bytes == 0) return {};
  const uint64_t account = this_thread_account();
  std::unique_lock lock(mu_);
  const bool grower = is_holder(account);
  const uint64_t already = grower ? held_[account] : 0;
  // A huge request could wrap the sum to a small number, so `bytes` is also tested alone, and
  // first.
  if (bytes > capacity_ || already + bytes > capacity_) return fail(too_large_message(already + bytes, capacity_));
  // The queue points at this stack object, so both ways out of the loop remove it before
  // returning.
  Waiter me{bytes};
  auto& queue = grower ? growers_ : newcomers_;
  queue.push_back(&me);
  for (;;) {
    if (may_proceed(&me, grower)) break;
    if (grower && stuck_for_ever() && growers_.back() == &me) {
      growers_.pop_back();
      changed_.notify_all();
      return fail(kCrowdedMessage);
    }
    changed_.wait(lock);
  }
  queue.erase(std::find(queue.begin(), queue.end(), &me));
  charge(account, bytes);
  // The next in line may fit as well, and without this call it could sleep on although there is
  // room.
  changed_.notify_all();
  return {};
}

void MemoryBudget::give_back(uint64_t account, uint64_t bytes) {
  if (bytes == 0) return;
  std::lock_guard lock(mu_);
  auto it = held_.find(account);
  if (it != held_.end()) {
    // Clamped, like in_use_ below, since an unsigned count taken below zero would wrap to a huge
    // one.
    it->second -= std::min(it->second, bytes);
    // A zero entry would still count as a holder, both in is_holder and in the size that
    // stuck_for_ever compares.
    if (it->second == 0) held_.erase(it);
  }
  in_use_ -= std::min(in_use_, bytes);
  changed_.notify_all();
}

uint64_t MemoryBudget::capacity() const {
  std::lock_guard lock(mu_);
  return capacity_;
}

uint64_t MemoryBudget::in_use() const {
  std::lock_guard lock(mu_);
  return in_use_;
}

uint64_t MemoryBudget::peak() const {
  std::lock_guard lock(mu_);
  return peak_;
}

void MemoryBudget::reset_peak() {
  std::lock_guard lock(mu_);
  peak_ = in_use_;
}

void MemoryBudget::set_capacity(uint64_t capacity) {
  std::lock_guard lock(mu_);
  capacity_ = capacity;
  changed_.notify_all();
}

size_t MemoryBudget::waiting() const {
  std::lock_guard lock(mu_);
  return growers_.size() + newcomers_.size();
}

MemoryBudget& decode_budget() {
  static MemoryBudget budget(default_capacity());
  return budget;
}

// ---- Leases

BudgetLease::BudgetLease(BudgetLease&& other) noexcept
    : budget_(other.budget_), account_(other.account_), bytes_(other.bytes_) {
  // The source must hold nothing now, or its destructor would give the same bytes back a second
  // time.
  other.bytes_ = 0;
}

BudgetLease& BudgetLease::operator=(BudgetLease&& other) noexcept {
  if (this != &other) {
    reset();
    budget_ = other.budget_;
    account_ = other.account_;
    bytes_ = other.bytes_;
    other.bytes_ = 0;
  }
  return *this;
}

Result<BudgetLease> BudgetLease::take(uint64_t bytes, MemoryBudget& budget) {
  if (Status s = budget.take(bytes); !s) return std::move(s).take_error();
  BudgetLease lease;
  lease.budget_ = &budget;
  lease.account_ = MemoryBudget::this_thread_account();
  lease.bytes_ = bytes;
  return lease;
}

void BudgetLease::reset() {
  if (budget_ && bytes_ > 0) budget_->give_back(account_, bytes_);
  bytes_ = 0;
}

void BudgetLease::shrink_to(uint64_t bytes) {
  if (!budget_ || bytes >= bytes_) return;
  budget_->give_back(account_, bytes_ - bytes);
  bytes_ = bytes;
}

// ---- Pixel buffers

namespace {

// In front of every block: the account it was charged to and its size. 16
// bytes keep the pixels aligned as malloc aligns them.
struct Header {
  uint64_t account;
  uint64_t bytes;
};
constexpr size_t kHeader = 16;
static_assert(sizeof(Header) <= kHeader);

uint8_t* allocate_pixels(size_t bytes) {
  if (bytes == 0) return nullptr;
  if (bytes > SIZE_MAX - kHeader) throw std::bad_array_new_length();
  MemoryBudget& budget = decode_budget();
  // The charge comes before malloc, so a thread waits for room before it uses memory; if malloc
  // fails, the charge is returned. The 16 header bytes are not charged.
  if (Status s = budget.take(bytes); !s) throw BudgetExceeded(s.error());
  void* block = std::malloc(bytes + kHeader);
  if (!block) {
    budget.give_back(MemoryBudget::this_thread_account(), bytes);
    throw std::bad_alloc();
  }
  const Header h{MemoryBudget::this_thread_account(), bytes};
  std::memcpy(block, &h, sizeof h);
  return static_cast<uint8_t*>(block) + kHeader;
}

void free_pixels(uint8_t* p) noexcept {
  if (!p) return;
  void* block = p - kHeader;
  Header h;
  // The header is copied out before the block is freed, and the budget is returned after that, so
  // a woken waiter does not allocate while the old block still exists.
  std::memcpy(&h, block, sizeof h);
  std::free(block);
  decode_budget().give_back(h.account, h.bytes);
}

}  // namespace

PixelBytes::PixelBytes(std::initializer_list<uint8_t> bytes) {
  resize(bytes.size());
  if (!bytes.size()) return;
  std::memcpy(data_, bytes.begin(), bytes.size());
}

PixelBytes::PixelBytes(const PixelBytes& other) {
  resize(other.size_);
  if (size_) std::memcpy(data_, other.data_, size_);
}

PixelBytes::PixelBytes(PixelBytes&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
  other.data_ = nullptr;
  other.size_ = other.capacity_ = 0;
}

PixelBytes& PixelBytes::operator=(const PixelBytes& other) {
  // The copy is finished first, so a refused allocation leaves this buffer as it was.
  if (this != &other) *this = PixelBytes(other);
  return *this;
}

PixelBytes& PixelBytes::operator=(PixelBytes&& other) noexcept {
  if (this != &other) {
    free_pixels(data_);
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  return *this;
}

PixelBytes::~PixelBytes() { free_pixels(data_); }

// Old and new block are both charged during the copy: growing from 100 to 300 bytes needs 400 for
// a moment. Shrinking only lowers size_, so the block and its charge stay.
void PixelBytes::resize(size_t size) {
  if (size > capacity_) {
    uint8_t* grown = allocate_pixels(size);
    if (size_) std::memcpy(grown, data_, size_);
    free_pixels(data_);
    data_ = grown;
    capacity_ = size;
  }
  size_ = size;
}

bool PixelBytes::operator==(const PixelBytes& other) const {
  return size_ == other.size_ && (size_ == 0 || std::memcmp(data_, other.data_, size_) == 0);
}

}  // namespace tarnfeld
