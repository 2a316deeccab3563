/*
 * Sends requests below kMinBulkBytes to operator new and larger ones to a system mapping, and
 * frees by the same size test.
 */
#include "jet/storage/bulk_allocator.h"

#include "os/system.h"

namespace jet {

void* allocateBulk(size_t bytes)
{
    if (bytes < kMinBulkBytes)
        return ::operator new(bytes);
    void* block = os::mapBulk(bytes);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void freeBulk(void* p, size_t bytes)
{
    if (!p)
        return;
    if (bytes < kMinBulkBytes)
        ::operator delete(p);
    else
        os::releaseBulk(p, bytes);
}

}  // namespace jet
