#include "jet/storage/bulk_allocator.h"

#include <sys/mman.h>

#include <cstdint>

namespace jet {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

// Bulk blocks take whole huge pages: a list of 1.9 MB touched from start to
// end then costs one fault, not five hundred.
size_t mappedSize(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

}  // namespace

void* allocateBulk(size_t bytes)
{
    if (bytes < kMinBulkBytes)
        return ::operator new(bytes);
    const size_t size = mappedSize(bytes);
    // Mapped a huge page larger, then trimmed to a huge-page boundary at
    // both ends, so that every 2 MB of the block can be one huge page.
    const size_t span = size + kHugePage;
    void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    if (aligned > start)
        ::munmap(raw, aligned - start);
    const size_t tail = (start + span) - (aligned + size);
    if (tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    void* p = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    ::madvise(p, size, MADV_HUGEPAGE);  // ignored where huge pages are off
#endif
    return p;
}

void freeBulk(void* p, size_t bytes)
{
    if (!p)
        return;
    if (bytes < kMinBulkBytes)
        ::operator delete(p);
    else
        ::munmap(p, mappedSize(bytes));
}

}  // namespace jet
