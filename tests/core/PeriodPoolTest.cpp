#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "core/PeriodPool.h"

namespace velk {
namespace {

constexpr std::uintptr_t kChunk = 64 * 1024;

bool Resident(const void* address) {
  const auto page = reinterpret_cast<std::uintptr_t>(address) & ~std::uintptr_t(4095);
  unsigned char in = 0;
  if (mincore(reinterpret_cast<void*>(page), 4096, &in) != 0) return false;
  return (in & 1) != 0;
}

TEST(PeriodPoolTest, PiecesOfEverySizeHoldTheirBytes) {
  std::pmr::memory_resource* pool = PeriodPool();
  struct Piece {
    unsigned char* p;
    std::size_t size;
    std::size_t alignment;
  };
  std::vector<Piece> pieces;
  // Every class edge, a piece larger than any class and over-aligned pieces, which the heap
  // serves.
  for (std::size_t size :
       {1, 15, 16, 17, 255, 256, 257, 1023, 1024, 1025, 5632, 8192, 8193, 100000}) {
    for (std::size_t alignment : {std::size_t(8), std::size_t(16), std::size_t(64)}) {
      auto* p = static_cast<unsigned char*>(pool->allocate(size, alignment));
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignment, 0u) << size << "/" << alignment;
      pieces.push_back({p, size, alignment});
    }
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::memset(pieces[i].p, static_cast<int>(i + 1), pieces[i].size);
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    for (std::size_t b = 0; b < pieces[i].size; ++b) {
      ASSERT_EQ(pieces[i].p[b], static_cast<unsigned char>(i + 1)) << "piece " << i;
    }
  }
  for (const auto& piece : pieces) pool->deallocate(piece.p, piece.size, piece.alignment);
}

TEST(PeriodPoolTest, APieceLetGoIsTheNextOneGivenForItsSize) {
  if (!PeriodPoolKeepsPieces()) GTEST_SKIP() << "pieces are heap pieces under the sanitizer";
  std::pmr::memory_resource* pool = PeriodPool();
  void* keep = pool->allocate(200);
  void* first = pool->allocate(200);
  pool->deallocate(first, 200);
  void* again = pool->allocate(200);
  EXPECT_EQ(again, first);
  pool->deallocate(again, 200);
  pool->deallocate(keep, 200);
}

// Rows wait in the pool until a flush writes them; a chunk whose pieces are all gone must not
// keep its pages, or the memory of a period's rows would stay with the process for good.
TEST(PeriodPoolTest, AChunkWhosePiecesAllGoGivesItsPagesBack) {
  if (!PeriodPoolKeepsPieces()) GTEST_SKIP() << "pieces are heap pieces under the sanitizer";
  std::pmr::memory_resource* pool = PeriodPool();
  // A size nothing else in this process takes: its first chunk is this test's alone.
  constexpr std::size_t kSize = 3584;
  std::vector<unsigned char*> pieces;
  unsigned char* first = static_cast<unsigned char*>(pool->allocate(kSize));
  pieces.push_back(first);
  const std::uintptr_t chunk = reinterpret_cast<std::uintptr_t>(first) & ~(kChunk - 1);
  // Fill the chunk.
  for (;;) {
    auto* p = static_cast<unsigned char*>(pool->allocate(kSize));
    if ((reinterpret_cast<std::uintptr_t>(p) & ~(kChunk - 1)) != chunk) {
      pool->deallocate(p, kSize);
      break;
    }
    pieces.push_back(p);
  }
  ASSERT_GT(pieces.size(), 10u);
  for (auto* p : pieces) std::memset(p, 0x5a, kSize);
  unsigned char* last = pieces.back();
  ASSERT_TRUE(Resident(last + kSize - 1));

  for (std::size_t i = 1; i < pieces.size(); ++i) pool->deallocate(pieces[i], kSize);
  // One piece left: the chunk keeps its pages for the next period's pieces.
  EXPECT_TRUE(Resident(last + kSize - 1));
  pool->deallocate(first, kSize);
  EXPECT_FALSE(Resident(last + kSize - 1));

  // The chunk serves again, from its start, with fresh zeroed pages.
  auto* again = static_cast<unsigned char*>(pool->allocate(kSize));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(again) & ~(kChunk - 1), chunk);
  pool->deallocate(again, kSize);
}

// Pieces come from the oldest chunk with room: what outlives a summary's peak gathers there, and
// a chunk the peak opened drains and gives its pages back once the peak's pieces go, instead of
// being kept by a few pieces of the next period.
TEST(PeriodPoolTest, PiecesComeFromTheOldestChunkWithRoom) {
  if (!PeriodPoolKeepsPieces()) GTEST_SKIP() << "pieces are heap pieces under the sanitizer";
  std::pmr::memory_resource* pool = PeriodPool();
  // A size nothing else in this process takes.
  constexpr std::size_t kSize = 3072;
  auto chunkOf = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p) & ~(kChunk - 1); };
  // Two full chunks, the pieces of each in the order they were cut, and one piece in a third.
  std::vector<std::vector<void*>> chunks{{pool->allocate(kSize)}};
  while (chunks.size() < 3) {
    void* p = pool->allocate(kSize);
    if (chunkOf(p) != chunkOf(chunks.back().front())) chunks.emplace_back();
    chunks.back().push_back(p);
  }
  std::vector<void*>& older = chunks[0];
  std::vector<void*>& newer = chunks[1];
  for (void* p : newer) std::memset(p, 0x5a, kSize);

  // A piece of each full chunk goes, the newer chunk's last; the next piece still comes from the
  // older one.
  pool->deallocate(older[1], kSize);
  pool->deallocate(newer[1], kSize);
  newer.erase(newer.begin() + 1);
  older[1] = pool->allocate(kSize);
  EXPECT_EQ(chunkOf(older[1]), chunkOf(older[0]));

  // The peak's pieces go: the newer chunk gives its pages back.
  const unsigned char* tail = static_cast<unsigned char*>(newer.back()) + kSize - 1;
  ASSERT_TRUE(Resident(tail));
  for (void* p : newer) pool->deallocate(p, kSize);
  EXPECT_FALSE(Resident(tail));
  for (void* p : older) pool->deallocate(p, kSize);
  for (void* p : chunks[2]) pool->deallocate(p, kSize);
}

TEST(PeriodPoolTest, ThreadsTakingAndGivingBackNeverShareAPiece) {
  std::pmr::memory_resource* pool = PeriodPool();
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([pool, t, &failures] {
      std::mt19937 random(static_cast<unsigned>(t));
      std::vector<std::pair<unsigned char*, std::size_t>> held;
      for (int i = 0; i < 20000; ++i) {
        if (held.size() < 64 && (held.empty() || random() % 3 != 0)) {
          const std::size_t size = 1 + random() % 2000;
          auto* p = static_cast<unsigned char*>(pool->allocate(size));
          std::memset(p, t + 1, size);
          held.emplace_back(p, size);
        } else {
          const std::size_t k = random() % held.size();
          auto [p, size] = held[k];
          for (std::size_t b = 0; b < size; ++b) {
            if (p[b] != static_cast<unsigned char>(t + 1)) {
              ++failures[t];
              break;
            }
          }
          pool->deallocate(p, size);
          held[k] = held.back();
          held.pop_back();
        }
      }
      for (auto [p, size] : held) pool->deallocate(p, size);
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST(PeriodPoolTest, ContainersAndSharedObjectsUseIt) {
  std::vector<int, PeriodAllocator<int>> numbers;
  for (int i = 0; i < 1000; ++i) numbers.push_back(i);
  EXPECT_EQ(numbers[999], 999);
  auto text = std::allocate_shared<std::string>(PeriodAllocator<std::string>(), 40, 'x');
  EXPECT_EQ(*text, std::string(40, 'x'));
  EXPECT_TRUE(PeriodAllocator<int>() == PeriodAllocator<char>());
}

}  // namespace
}  // namespace velk
