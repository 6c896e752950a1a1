#include "core/memory_budget.h"

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/state.h"
#include "export/export.h"
#include "fixtures/pictures.h"
#include "fixtures/support.h"
#include "online/recognize.h"
#include "pictures/image.h"
#include "pictures/sharp.h"
#include "pictures/thumb.h"

namespace tarnfeld {
namespace {

namespace fs = std::filesystem;

// Runs `f` on a thread of its own; the future is ready when it returns.
template <class F>
std::future<void> on_thread(F f) {
  return std::async(std::launch::async, std::move(f));
}

void wait_until_waiting(const MemoryBudget& budget, size_t n) {
  while (budget.waiting() < n) std::this_thread::yield();
}

// The decode budget at a small capacity for one test.
struct ScopedCapacity {
  uint64_t saved = decode_budget().capacity();
  explicit ScopedCapacity(uint64_t capacity) { decode_budget().set_capacity(capacity); }
  ~ScopedCapacity() { decode_budget().set_capacity(saved); }
};

// Holds a lease on a thread of its own until told to give it back.
struct Holder {
  MemoryBudget& budget;
  std::promise<void> release;
  std::future<void> done;
  std::atomic<bool> taken{false};

  Holder(MemoryBudget& b, uint64_t bytes) : budget(b) {
    std::shared_future<void> go = release.get_future().share();
    done = on_thread([this, bytes, go] {
      auto lease = BudgetLease::take(bytes, budget);
      ASSERT_TRUE(lease.ok()) << lease.error();
      taken = true;
      go.wait();
    });
    while (!taken) std::this_thread::yield();
  }
  void give_back() {
    release.set_value();
    done.get();
  }
};

TEST(MemoryBudget, TheDecodeCapacityGrowsWithTheComputersMemory) {
  constexpr uint64_t GiB = 1024ull * 1024 * 1024;
  const std::pair<uint64_t, uint64_t> cases[] = {
      {2 * GiB, 1 * GiB},                 // never more than half the memory
      {4 * GiB, 3 * GiB / 2},             // at least 1.5 GiB where that is at most half
      {8'000'000'000, 2'000'000'000},     // a quarter: a 150 MP RAW (1.95 GB) fits
      {16 * GiB, 4 * GiB},
      {64 * GiB, 4 * GiB},                // never more than 4 GiB
  };
  for (const auto& [memory, capacity] : cases) EXPECT_EQ(decode_capacity_for(memory), capacity) << memory;
}

TEST(MemoryBudget, ALeaseShrinksToWhatIsStillHeld) {
  MemoryBudget budget(1000);
  Result<BudgetLease> lease = BudgetLease::take(800, budget);
  ASSERT_TRUE(lease.ok());
  lease->shrink_to(300);
  EXPECT_EQ(budget.in_use(), 300u);
  ASSERT_TRUE(budget.take(700).ok()) << "the given-back bytes are free for the same thread";
  lease->shrink_to(500);
  EXPECT_EQ(lease->bytes(), 300u);
  lease->reset();
  budget.give_back(MemoryBudget::this_thread_account(), 700);
  EXPECT_EQ(budget.in_use(), 0u);
}

TEST(MemoryBudget, ARequestWaitsForRoomAndOneLargerThanTheBudgetFailsAtOnce) {
  MemoryBudget budget(100);
  auto too_large = BudgetLease::take(101, budget);
  ASSERT_FALSE(too_large.ok());
  EXPECT_NE(too_large.error().find("超过了"), std::string::npos) << too_large.error();

  Holder holder(budget, 80);
  std::atomic<bool> served{false};
  auto waiter = on_thread([&] {
    auto lease = BudgetLease::take(50, budget);
    EXPECT_TRUE(lease.ok());
    served = true;
  });
  wait_until_waiting(budget, 1);
  EXPECT_FALSE(served);
  holder.give_back();
  waiter.get();
  EXPECT_TRUE(served);
  EXPECT_EQ(budget.in_use(), 0u);
  EXPECT_EQ(budget.peak(), 80u);
}

// Starts a request for `bytes` on a thread of its own and waits until it
// either waits in the budget or has been served. The flag tells which.
std::future<void> request(MemoryBudget& budget, uint64_t bytes, std::atomic<bool>& served) {
  const size_t before = budget.waiting();
  std::future<void> done = on_thread([&budget, bytes, &served] {
    auto lease = BudgetLease::take(bytes, budget);
    EXPECT_TRUE(lease.ok());
    served = true;
  });
  while (budget.waiting() == before && !served) std::this_thread::yield();
  return done;
}

TEST(MemoryBudget, ALargeRequestIsNotOvertakenBySmallOnes) {
  MemoryBudget budget(100);
  Holder holder(budget, 90);
  std::atomic<bool> large_served{false}, small_served{false};
  auto large = request(budget, 50, large_served);
  // Five bytes would fit now, but the larger request came first.
  auto small = request(budget, 5, small_served);
  EXPECT_FALSE(small_served);
  EXPECT_EQ(budget.waiting(), 2u);
  holder.give_back();
  large.get();
  small.get();
  EXPECT_TRUE(large_served && small_served);
}

TEST(MemoryBudget, HoldersAskingForMoreNeverDeadlock) {
  MemoryBudget budget(100);
  // A holds 60 and waits for 30 more; B holds 30 and asks for 20: neither
  // could ever be served, so B, the later one, fails at once and gives its
  // budget back, and A goes on.
  std::promise<void> b_holds;
  std::shared_future<void> b_ready = b_holds.get_future().share();
  std::atomic<bool> a_served{false};
  auto a = on_thread([&] {
    auto first = BudgetLease::take(60, budget);
    ASSERT_TRUE(first.ok());
    b_ready.wait();
    auto more = BudgetLease::take(30, budget);
    EXPECT_TRUE(more.ok());
    a_served = more.ok();
  });
  auto b = on_thread([&] {
    auto first = BudgetLease::take(30, budget);
    ASSERT_TRUE(first.ok());
    b_holds.set_value();
    wait_until_waiting(budget, 1);
    auto more = BudgetLease::take(20, budget);
    EXPECT_FALSE(more.ok());
  });
  b.get();
  a.get();
  EXPECT_TRUE(a_served);
  EXPECT_EQ(budget.in_use(), 0u);

  // A holder whose own total would pass the budget fails at once too.
  auto held = BudgetLease::take(60, budget);
  ASSERT_TRUE(held.ok());
  EXPECT_FALSE(BudgetLease::take(50, budget).ok());
}

TEST(MemoryBudget, HoldersAreServedBeforeNewcomers) {
  MemoryBudget budget(100);
  Holder other(budget, 50);
  std::promise<void> grower_holds;
  std::shared_future<void> grower_ready = grower_holds.get_future().share();
  std::atomic<bool> grower_served{false}, newcomer_served{false};
  auto grower = on_thread([&] {
    auto first = BudgetLease::take(40, budget);
    grower_holds.set_value();
    auto more = BudgetLease::take(40, budget);
    EXPECT_TRUE(more.ok());
    grower_served = true;
  });
  grower_ready.wait();
  wait_until_waiting(budget, 1);
  // Ten bytes would fit now, but a holder waiting for more goes first.
  auto newcomer = request(budget, 10, newcomer_served);
  EXPECT_FALSE(newcomer_served);
  EXPECT_EQ(budget.waiting(), 2u);
  other.give_back();
  grower.get();
  newcomer.get();
  EXPECT_TRUE(grower_served && newcomer_served);
}

TEST(MemoryBudget, PixelBuffersAreChargedAndGivenBackOnAnyThread) {
  MemoryBudget& budget = decode_budget();
  const uint64_t before = budget.in_use();
  auto image = std::make_unique<Image>(Image::make(100, 10, 3));
  EXPECT_EQ(budget.in_use(), before + 3000);
  std::thread([&] { image.reset(); }).join();
  EXPECT_EQ(budget.in_use(), before);
}

// ------------------------------------------------------------ decoders

fs::path hostile(const char* name) { return fs::path(TARNFELD_SOURCE_DIR) / "tests/fixtures/hostile" / name; }

TEST(DecodeBudget, HostileHeadersFailWithoutAllocatingThePicture) {
  for (const char* name : {"webp-declares-12864x12033.webp", "jpeg-declares-20000x20000.jpg"}) {
    for (uint32_t target : {256u, kFullSize}) {
      decode_budget().reset_peak();
      Result<LoadedImage> loaded = load_photo_image(hostile(name).string(), target);
      ASSERT_FALSE(loaded.ok()) << name;
      EXPECT_NE(loaded.error().find("图像数据损坏或不完整"), std::string::npos) << loaded.error();
      EXPECT_LT(decode_budget().peak(), 1u << 20) << name << " at " << target;
    }
  }
}

TEST(DecodeBudget, APictureLargerThanTheBudgetFailsAtOnce) {
  testing::TempDir dir;
  const fs::path png = dir / "big.png";
  testing::write_file(png, testing::png_bytes(testing::pattern_image(1200, 1000, 3)));
  ScopedCapacity small(2'000'000);  // 1200 x 1000 RGB needs 3.6 MB
  Result<LoadedImage> loaded = load_photo_image(png.string(), kFullSize);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "这张照片太大：解码要用 4 MB 内存，超过了 2 MB 的上限");
  EXPECT_EQ(decode_budget().in_use(), 0u);
}

// One photo too large for a small budget, in a library with a cache folder.
struct BudgetLibrary {
  testing::TempDir dir;
  std::shared_ptr<Inner> inner = std::make_shared<Inner>();
  std::string photo;

  BudgetLibrary() {
    fs::create_directories(dir / "photos");
    fs::create_directories(dir / "thumbs2");
    inner->roots = {(dir / "photos").string()};
    inner->thumbs_dir = dir / "thumbs2";
    photo = (dir / "photos" / "big.png").string();
    testing::write_file(photo, testing::png_bytes(testing::pattern_image(1200, 1000, 3)));
  }
};

TEST(DecodeBudget, ThumbnailSharpnessExportAndUploadAllGoThroughIt) {
  BudgetLibrary lib;
  ScopedCapacity small(2'000'000);
  auto refused = [](const std::string& message) { return message.find("超过了 2 MB 的上限") != std::string::npos; };

  Result<std::string> thumb = make_preview_jpeg(*lib.inner, lib.photo, 400, 85, std::nullopt);
  EXPECT_TRUE(!thumb.ok() && refused(thumb.error()));
  Result<std::string> upload = prepare_recognition_image(lib.inner, lib.photo);
  EXPECT_TRUE(!upload.ok() && refused(upload.error()));
  Result<double> sharpness = compute_sharpness_blocking(*lib.inner, lib.photo, std::nullopt);
  EXPECT_TRUE(!sharpness.ok() && refused(sharpness.error()));
  ExportItem item;
  item.path = lib.photo;
  ExportOptions options;
  options.folder = (lib.dir / "out").string();
  options.quality = 90;
  Status exported = export_one_photo(item, (lib.dir / "out" / "big.jpg").string(), options);
  EXPECT_TRUE(!exported.ok() && refused(exported.error()));
  EXPECT_EQ(decode_budget().in_use(), 0u);
}

TEST(DecodeBudget, AThumbnailWaitsForRoomInsteadOfFailing) {
  BudgetLibrary lib;
  ScopedCapacity small(8'000'000);
  Holder holder(decode_budget(), 7'000'000);
  auto thumb = std::async(std::launch::async,
                          [&] { return make_preview_jpeg(*lib.inner, lib.photo, 400, 85, std::nullopt); });
  wait_until_waiting(decode_budget(), 1);
  holder.give_back();
  Result<std::string> jpeg = thumb.get();
  ASSERT_TRUE(jpeg.ok()) << jpeg.error();
  EXPECT_EQ(decode_budget().in_use(), 0u);
}

}  // namespace
}  // namespace tarnfeld
