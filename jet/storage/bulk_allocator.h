// BulkAllocator: an allocator for the large arrays of a bulk load (index
// entries, key bytes, page batches), which are filled once from start to
// end.
//
// Blocks of at least kMinBulkBytes are mapped straight from the system,
// rounded up to whole 2 MB huge pages and aligned to them, and marked for
// transparent huge pages, so that filling a few hundred megabytes costs a
// few hundred page faults instead of a few hundred thousand; where huge
// pages are unavailable the hint is ignored and the memory behaves as usual.
// Smaller blocks come from operator new.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace jet {

inline constexpr size_t kMinBulkBytes = size_t(1) << 20;

void* allocateBulk(size_t bytes);
void freeBulk(void* p, size_t bytes);

template <typename T>
struct BulkAllocator {
    using value_type = T;

    BulkAllocator() = default;
    template <typename U>
    BulkAllocator(const BulkAllocator<U>&) noexcept
    {
    }

    T* allocate(size_t n) { return static_cast<T*>(allocateBulk(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { freeBulk(p, n * sizeof(T)); }

    template <typename U>
    bool operator==(const BulkAllocator<U>&) const noexcept
    {
        return true;
    }
};

template <typename T>
using BulkVector = std::vector<T, BulkAllocator<T>>;

}  // namespace jet
