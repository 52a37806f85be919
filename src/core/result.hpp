#pragma once
// Failures are values: every call that can fail returns Result<T>, whose error
// is the one human-readable text the user will eventually read.
#include <expected>
#include <string>

namespace vt {

template <class T>
using Result = std::expected<T, std::string>;

// Result<void> helpers keep call sites short.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace vt
