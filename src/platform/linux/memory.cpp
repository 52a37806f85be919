#include "platform/memory.hpp"

#include <malloc.h>

namespace vt::platform {

void returnFreedMemory() { malloc_trim(0); }

}  // namespace vt::platform
