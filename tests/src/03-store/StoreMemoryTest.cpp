// What a commit allocates beyond what the store holds already: the next generation is sealed into
// its file through bounded buffers, so a commit of a store of several MiB allocates a small part
// of it, however large it is. Counted through a replacement of the global operator new of this
// test program (not under a sanitizer, which brings its own).
#include <malloc.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "ScopedEnvironment.h"
#include "Store.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RIDAVIZ_COUNTS_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define RIDAVIZ_COUNTS_ALLOCATIONS 0
#endif
#endif
#ifndef RIDAVIZ_COUNTS_ALLOCATIONS
#define RIDAVIZ_COUNTS_ALLOCATIONS 1
#endif

namespace {

// Bytes allocated and not yet freed since counting began (negative once older blocks are freed),
// and the most there were.
std::atomic<bool> counting{false};
std::atomic<long long> live{0};
std::atomic<long long> peak{0};

[[maybe_unused]] void count(long long change) {
  const long long now = live.fetch_add(change) + change;
  long long seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}

// The most bytes `run` had allocated at once beyond what was allocated before it.
template <typename Run>
long long peakAllocation(Run run) {
  live = 0;
  peak = 0;
  counting = true;
  run();
  counting = false;
  return peak.load();
}

}  // namespace

#if RIDAVIZ_COUNTS_ALLOCATIONS
void* operator new(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  if (counting.load(std::memory_order_relaxed)) count(static_cast<long long>(malloc_usable_size(block)));
  return block;
}

namespace {

void release(void* block) {
  if (block != nullptr && counting.load(std::memory_order_relaxed))
    count(-static_cast<long long>(malloc_usable_size(block)));
  std::free(block);
}

}  // namespace

void operator delete(void* block) noexcept { release(block); }

void operator delete(void* block, std::size_t) noexcept { release(block); }
#endif

namespace {

const std::string kPassphrase = "MTAwMA==passphrase-constant-of-32-chars";
constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(StoreMemory, ACommitAllocatesABoundedPartOfALargeStore) {
  if (!RIDAVIZ_COUNTS_ALLOCATIONS) GTEST_SKIP() << "allocations are not counted under a sanitizer";
  RIDAVIZ::Testing::TempDirectory dir;
  Vexa::Store::create(dir.path(), kPassphrase);
  // 16 MiB of values in 512 records of 32 KiB, written in one commit.
  const std::size_t valueSize = std::size_t{32} * 1024;
  const std::size_t count = 512;
  {
    auto store = Vexa::Store::open(dir.path(), kPassphrase);
    Vexa::Changes changes;
    for (std::size_t i = 0; i < count; ++i)
      changes.put("certificates", "key " + std::to_string(i),
                  std::string(valueSize, static_cast<char>('a' + i % 26)));
    store->commit(changes);
  }
  const long long size = static_cast<long long>(count) * static_cast<long long>(valueSize);
  auto store = Vexa::Store::open(dir.path(), kPassphrase);
  ASSERT_EQ(store->get("certificates", "key 7"), std::string(valueSize, 'h'));

  // A change of one value: every record is read, authenticated and sealed again.
  const long long changing = peakAllocation([&] { store->put("lockbox", "user", "password"); });
  // Removing a record also writes the previous generation again.
  const long long removing = peakAllocation([&] { ASSERT_TRUE(store->erase("certificates", "key 3")); });
  // An activity that reads and changes several entries in one commit.
  const long long updating = peakAllocation([&] {
    store->update([&] {
      store->put("certificates", "key 1", std::string(valueSize, 'z'));
      store->erase("certificates", "key 2");
      ASSERT_TRUE(store->get("certificates", "key 4").has_value());
    });
  });

  // Buffers of a few MiB at most; a copy of the store, sealed or decrypted, would be 16 MiB.
  for (long long allocated : {changing, removing, updating})
    EXPECT_LT(allocated, 4 * static_cast<long long>(kMiB));
  EXPECT_LT(changing, size / 4);

  auto reopened = Vexa::Store::open(dir.path(), kPassphrase);
  EXPECT_EQ(reopened->get("lockbox", "user"), std::string("password"));
  EXPECT_FALSE(reopened->contains("certificates", "key 2"));
  EXPECT_FALSE(reopened->contains("certificates", "key 3"));
  EXPECT_EQ(reopened->get("certificates", "key 1"), std::string(valueSize, 'z'));
  EXPECT_EQ(reopened->entries("certificates").size(), count - 2);
  reopened->verifyAll();
}

}  // namespace
