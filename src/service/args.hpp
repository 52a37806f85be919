#pragma once
// Reading command arguments. Each getter fails with the exact argument-error
// text: "invalid args `KEY` for command `CMD`: REASON", where REASON is either
// "command CMD missing required key KEY" or the JSON reader's message (expected
// and found type, unknown enum value with the valid ones, out-of-range number,
// a field given twice, a missing field of a nested record).
#include <cstdint>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/wire.hpp"

namespace vt::args {

Result<std::string> string(const Json& args, const char* key, const char* cmd);
Result<bool> boolean(const Json& args, const char* key, const char* cmd);
// False when absent or null; otherwise as boolean().
Result<bool> optionalBoolean(const Json& args, const char* key, const char* cmd);
Result<std::uint64_t> u64(const Json& args, const char* key, const char* cmd);
// One of `values` (lower case, exact); an unknown value names the valid ones.
Result<std::string> oneOf(const Json& args, const char* key, const char* cmd,
                          std::initializer_list<const char*> values);
Result<ConnParams> connParams(const Json& args, const char* key, const char* cmd);
// The raw value under `key`, for records decoded elsewhere (e.g. `sites`).
Result<const Json*> raw(const Json& args, const char* key, const char* cmd);

// Wraps a reason in the argument-error text.
std::string error(const char* key, const char* cmd, const std::string& reason);

}  // namespace vt::args
