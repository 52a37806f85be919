#pragma once
// Reasons for values that cannot be read as the type a command expects, worded
// the same way everywhere: "invalid type: integer `5`, expected a string",
// "invalid value: integer `-1`, expected u64", "missing field `host`". The
// page shows them inside the argument-error text, so they name both what was
// expected and what was found.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vt::reason {

// How a JSON value is named in a reason: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"abc\"", "sequence", "map".
std::string describe(const Json& v);

std::string invalidType(const Json& v, std::string_view expected);
std::string invalidValue(const Json& v, std::string_view expected);
std::string missingField(std::string_view field);
std::string duplicateField(std::string_view field);
// "unknown variant `x`, expected `a` or `b`" / "... expected one of `a`, `b`, `c`".
std::string unknownVariant(std::string_view value, std::initializer_list<const char*> valid);

// Typed readers of one value; the error is the reason alone.
Result<std::string> readString(const Json& v);
Result<bool> readBool(const Json& v);
Result<std::uint64_t> readU64(const Json& v);
Result<std::uint16_t> readU16(const Json& v);
// A string that must be one of `valid`, compared exactly.
Result<std::string> readVariant(const Json& v, std::initializer_list<const char*> valid);

}  // namespace vt::reason
