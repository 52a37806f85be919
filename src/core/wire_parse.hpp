#pragma once
// Reading a call that arrives as text. Unlike a plain JSON parse, a key that
// appears twice in one object is not silently collapsed: the object keeps both
// members (the first one is what lookups find), so that the readers in
// args.hpp and wire.hpp can reject the value with "duplicate field `KEY`"
// while still naming the argument that held it.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vt {

// Objects and arrays nested deeper than this are refused: nothing the page
// sends needs it, and deep values would cost stack wherever they are walked.
inline constexpr int kMaxWireDepth = 128;

Result<Json> parseWireJson(std::string_view text);

// The first key that `obj` holds more than once, if any (only values made by
// parseWireJson can hold one). Not recursive.
std::optional<std::string> duplicateKey(const Json& obj);

// How many members of `obj` carry `key`.
std::size_t keyCount(const Json& obj, std::string_view key);

}  // namespace vt
