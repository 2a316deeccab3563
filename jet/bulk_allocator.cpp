/*
 * Hands out large buffers as anonymous private mappings, with a huge-page hint where the system
 * defines one, and smaller ones through operator new. freeBulk must get the same byte count, since
 * that count picks the release path.
 */
#include "jet/bulk_allocator.h"

#include <sys/mman.h>

namespace jet {

void* allocateBulk(size_t bytes)
{
    if (bytes < kMinBulkBytes)
        return ::operator new(bytes);
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    ::madvise(p, bytes, MADV_HUGEPAGE);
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
        ::munmap(p, bytes);
}

}  // namespace jet
