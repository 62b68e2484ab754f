#include "core/PeriodPool.h"

#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <new>

namespace velk {

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define VELK_PERIOD_POOL_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELK_PERIOD_POOL_OFF 1
#endif
#endif

#ifdef VELK_PERIOD_POOL_OFF

// Under the address sanitizer every piece is a heap piece of its own, so that a use after free
// is still caught.
class Pool : public std::pmr::memory_resource {
 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    return ::operator new(bytes, std::align_val_t(alignment));
  }
  void do_deallocate(void* p, std::size_t /*bytes*/, std::size_t alignment) override {
    ::operator delete(p, std::align_val_t(alignment));
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
};

#else

// Size classes: 16-byte steps up to 256 bytes, 64-byte steps up to 1 KB, 512-byte steps up
// to 8 KB. Anything larger or more aligned goes to the heap.
constexpr std::size_t kLargest = 8192;
constexpr std::size_t kAlignment = 16;
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kPage = 4096;

constexpr std::size_t ClassOf(std::size_t bytes) {
  if (bytes <= 256) return (bytes + 15) / 16;              // 1..16
  if (bytes <= 1024) return 16 + (bytes - 256 + 63) / 64;  // 17..28
  return 28 + (bytes - 1024 + 511) / 512;                  // 29..42
}
constexpr std::size_t SizeOf(std::size_t cls) {
  if (cls <= 16) return cls * 16;
  if (cls <= 28) return 256 + (cls - 16) * 64;
  return 1024 + (cls - 28) * 512;
}
constexpr std::size_t kClasses = ClassOf(kLargest) + 1;
static_assert(SizeOf(ClassOf(kLargest)) == kLargest, "the size classes end at the largest piece");

// Pieces of one class are cut from 64 KB chunks mapped apart from the heap (aligned, so a
// piece finds its chunk from its address). A chunk keeps its free pieces in a list, the last
// freed first, so a period reuses the pieces and pages the one before let go; a chunk whose
// last piece goes gives its pages back, so rows that wait for a flush cost nothing once
// written. The heap's own pieces never sit between them.
class Pool : public std::pmr::memory_resource {
 private:
  struct FreePiece {
    FreePiece* next;
  };
  struct Chunk {
    Chunk* prev;
    Chunk* next;
    FreePiece* free;
    char* cut;
    std::size_t live;
    std::size_t size;
    std::size_t serial;  // order of making, across all classes
    bool open;           // in its class's list of chunks with room
  };
  static constexpr std::size_t kHeader = (sizeof(Chunk) + kAlignment - 1) / kAlignment * kAlignment;

  static bool HasRoom(Chunk* c) {
    const char* end = reinterpret_cast<char*>(c) + kChunk;
    return c->free != nullptr || static_cast<std::size_t>(end - c->cut) >= c->size;
  }
  // `head` is the first of a class's chunks with room. The list is kept oldest first, and
  // pieces are cut from its head: the pieces that outlive a period gather in the oldest chunks,
  // and the chunks a summary's peak opened drain and give their pages back once its rows go.
  static void Open(Chunk*& head, Chunk* c) {
    Chunk* before = nullptr;
    Chunk* after = head;
    while (after != nullptr && after->serial < c->serial) {
      before = after;
      after = after->next;
    }
    c->prev = before;
    c->next = after;
    if (after != nullptr) after->prev = c;
    if (before != nullptr) {
      before->next = c;
    } else {
      head = c;
    }
    c->open = true;
  }
  static void Close(Chunk*& head, Chunk* c) {
    if (c->prev != nullptr) c->prev->next = c->next;
    if (c->next != nullptr) c->next->prev = c->prev;
    if (head == c) head = c->next;
    c->prev = c->next = nullptr;
    c->open = false;
  }

  static Chunk* NewChunk(std::size_t size, std::size_t serial) {
    // Mapped twice as large and cut down to an aligned chunk.
    void* raw =
        mmap(nullptr, 2 * kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kChunk - 1) & ~(kChunk - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const std::uintptr_t tail = aligned + kChunk;
    if (start + 2 * kChunk > tail) munmap(reinterpret_cast<void*>(tail), start + 2 * kChunk - tail);
    auto* c = reinterpret_cast<Chunk*>(aligned);
    c->prev = c->next = nullptr;
    c->free = nullptr;
    c->cut = reinterpret_cast<char*>(aligned) + kHeader;
    c->live = 0;
    c->size = size;
    c->serial = serial;
    c->open = false;
    return c;
  }

  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    if (bytes == 0) bytes = 1;
    if (bytes > kLargest || alignment > kAlignment) {
      return ::operator new(bytes, std::align_val_t(alignment));
    }
    const std::size_t cls = ClassOf(bytes);
    std::lock_guard<std::mutex> lock(mutex_);
    Chunk*& head = open_[cls];
    Chunk* c = head;
    if (c == nullptr) {
      c = NewChunk(SizeOf(cls), ++chunks_made_);
      Open(head, c);
    }
    void* piece;
    if (c->free != nullptr) {
      piece = c->free;
      c->free = c->free->next;
    } else {
      piece = c->cut;
      c->cut += c->size;
    }
    ++c->live;
    if (!HasRoom(c)) Close(head, c);
    return piece;
  }

  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
    if (p == nullptr) return;
    if (bytes == 0) bytes = 1;
    if (bytes > kLargest || alignment > kAlignment) {
      ::operator delete(p, std::align_val_t(alignment));
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    Chunk*& head = open_[ClassOf(bytes)];
    auto* c = reinterpret_cast<Chunk*>(reinterpret_cast<std::uintptr_t>(p) & ~(kChunk - 1));
    if (--c->live == 0) {
      // Empty: its pages past the first go back to the system, and it starts again from the
      // top. The mapping stays for the next period.
      madvise(reinterpret_cast<char*>(c) + kPage, kChunk - kPage, MADV_DONTNEED);
      c->free = nullptr;
      c->cut = reinterpret_cast<char*>(c) + kHeader;
    } else {
      auto* piece = static_cast<FreePiece*>(p);
      piece->next = c->free;
      c->free = piece;
    }
    if (!c->open) Open(head, c);
  }

  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }

  std::mutex mutex_;
  std::size_t chunks_made_ = 0;
  // Per class, its chunks with room.
  std::array<Chunk*, kClasses> open_{};
};

#endif

}  // namespace

std::pmr::memory_resource* PeriodPool() {
  // Never destroyed: values and rows may still be let go while the process ends.
  static Pool* const pool = new Pool();
  return pool;
}

bool PeriodPoolKeepsPieces() {
#ifdef VELK_PERIOD_POOL_OFF
  return false;
#else
  return true;
#endif
}

}  // namespace velk
