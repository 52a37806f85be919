#include "platform/memory.hpp"

#include <malloc.h>

namespace vt::platform {

void keepFreedMemoryForReuse() {
    // Blocks below 32 MiB (the largest glibc takes) come from the heap, and
    // up to 64 MiB of free heap is kept. Setting either also stops glibc
    // from moving them as the process goes.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

}  // namespace vt::platform
