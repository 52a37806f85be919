#pragma once
// How the process's heap gives memory back.
#include <cstddef>

namespace vt::platform {

// Hands the heap's free memory back to the system. A large listing's reply
// (its record and its text, some 30 MB for 60,000 entries) is freed in many
// pieces across the heap, which the allocator otherwise keeps; called by the
// transports once a reply of at least kLargeMessage has gone out.
void returnFreedMemory();

inline constexpr std::size_t kLargeMessage = std::size_t{1} << 20;

}  // namespace vt::platform
