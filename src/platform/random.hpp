#pragma once
// Bytes from the operating system's cryptographic random source.
#include <expected>
#include <span>

namespace vt::platform {

// Fills out completely, or gives the errno of the failure.
std::expected<void, int> fillRandom(std::span<unsigned char> out);

}  // namespace vt::platform
