#include "service/args.hpp"

#include "core/json_reasons.hpp"
#include "core/wire_parse.hpp"

namespace vt::args {

std::string error(const char* key, const char* cmd, const std::string& reason) {
    return std::string("invalid args `") + key + "` for command `" + cmd + "`: " + reason;
}

namespace {

std::string missing(const char* key, const char* cmd) {
    return error(key, cmd, std::string("command ") + cmd + " missing required key " + key);
}

// The value under `key`: absent, or given twice (only values read by
// parseWireJson can hold a key twice), fails with the argument error.
Result<const Json*> lookup(const Json& args, const char* key, const char* cmd) {
    if (!args.is_object()) return fail(missing(key, cmd));
    auto it = args.find(key);
    if (it == args.end()) return fail(missing(key, cmd));
    if (keyCount(args, key) > 1) return fail(error(key, cmd, reason::duplicateField(key)));
    return &*it;
}

// Reads one argument with a reader of the value alone, adding the key and
// command to its reason.
template <class Reader>
auto read(const Json& args, const char* key, const char* cmd, Reader reader)
    -> decltype(reader(std::declval<const Json&>())) {
    auto v = lookup(args, key, cmd);
    if (!v) return fail(v.error());
    auto r = reader(**v);
    if (!r) return fail(error(key, cmd, r.error().message));
    return r;
}

}  // namespace

Result<std::string> string(const Json& args, const char* key, const char* cmd) {
    return read(args, key, cmd, reason::readString);
}

Result<bool> boolean(const Json& args, const char* key, const char* cmd) {
    return read(args, key, cmd, reason::readBool);
}

Result<bool> optionalBoolean(const Json& args, const char* key, const char* cmd) {
    // Absent optional values may also be written as null.
    if (!args.is_object() || !args.contains(key) || args[key].is_null()) return false;
    return boolean(args, key, cmd);
}

Result<std::uint64_t> u64(const Json& args, const char* key, const char* cmd) {
    return read(args, key, cmd, reason::readU64);
}

Result<std::string> oneOf(const Json& args, const char* key, const char* cmd,
                          std::initializer_list<const char*> values) {
    return read(args, key, cmd, [&](const Json& v) { return reason::readVariant(v, values); });
}

Result<ConnParams> connParams(const Json& args, const char* key, const char* cmd) {
    return read(args, key, cmd, connParamsFromJson);
}

Result<const Json*> raw(const Json& args, const char* key, const char* cmd) {
    // Every argument is required and none may be null, records included.
    return read(args, key, cmd, [](const Json& v) -> Result<const Json*> {
        if (v.is_null()) return fail(reason::invalidType(v, "a value"));
        return &v;
    });
}

}  // namespace vt::args
