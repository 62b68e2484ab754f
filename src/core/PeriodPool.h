#pragma once

#include <cstddef>
#include <memory_resource>

namespace velk {

// Memory for what is made again in every summary period: the summarised values, their table
// entries and the summary rows. A piece let go waits in the pool for the next period's instead
// of going back to the heap. Made anew from the heap, between the small pieces the polling
// threads take and give back every second, each period's values and rows would land somewhere
// new and keep touching more of the heap's pages over the first summaries; from the pool they
// take the same places every period. A chunk of the pool whose pieces have all gone gives its
// pages back, so rows written by a flush stop costing memory.
std::pmr::memory_resource* PeriodPool();
// False under the address sanitizer, where every piece is a heap piece of its own so that a use
// after free is still caught.
bool PeriodPoolKeepsPieces();

// A standard allocator over PeriodPool(), for containers and std::allocate_shared.
template <class T>
class PeriodAllocator {
 public:
  using value_type = T;

  PeriodAllocator() noexcept = default;
  template <class U>
  PeriodAllocator(const PeriodAllocator<U>&) noexcept {}  // NOLINT: converting, as allocators are

  T* allocate(std::size_t n) {
    return static_cast<T*>(PeriodPool()->allocate(n * sizeof(T), alignof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    PeriodPool()->deallocate(p, n * sizeof(T), alignof(T));
  }

  template <class U>
  bool operator==(const PeriodAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const PeriodAllocator<U>&) const noexcept {
    return false;
  }
};

}  // namespace velk
