#pragma once
// What the host's JSON writer must write: the JSON library's dump, except for
// the lone surrogates that stand for the bytes of exact names (exactText),
// which go out as their \udcXX escapes. Shared by the writer's tests and its
// fuzz target.
#include <cstdio>
#include <string>

#include "core/json.hpp"
#include "core/utf8.hpp"

namespace vt::test {

inline std::string libraryDump(const Json& v, bool asciiOnly) {
    return v.dump(-1, ' ', asciiOnly, Json::error_handler_t::replace);
}

// The text the library writes, with each lone surrogate of exactText written
// as its \udcXX escape. Such a surrogate starts with 0xED, which is never a
// continuation byte, so the texts on either side of it are written as they
// would be on their own.
inline std::string dumpedText(const std::string& s, bool asciiOnly) {
    std::string out = "\"";
    std::size_t from = 0;
    auto body = [&](std::size_t to) {
        const std::string quoted = libraryDump(Json(s.substr(from, to - from)), asciiOnly);
        out += quoted.substr(1, quoted.size() - 2);
    };
    for (std::size_t i = 0; i < s.size();) {
        const int byte = escapedByteAt(s, i);
        if (byte < 0) {
            ++i;
            continue;
        }
        body(i);
        char esc[16];
        std::snprintf(esc, sizeof esc, "\\u%04x", 0xDC00 + byte);
        out += esc;
        from = i += 3;
    }
    body(s.size());
    return out + "\"";
}

inline std::string dumped(const Json& v, bool asciiOnly) {
    if (v.is_string()) return dumpedText(v.get_ref<const std::string&>(), asciiOnly);
    if (v.is_array()) {
        std::string out = "[";
        for (const Json& item : v) out += (out.size() > 1 ? "," : "") + dumped(item, asciiOnly);
        return out + "]";
    }
    if (v.is_object()) {
        std::string out = "{";
        for (const auto& [key, item] : v.get_ref<const Json::object_t&>())
            out += (out.size() > 1 ? "," : "") + dumpedText(key, asciiOnly) + ":" + dumped(item, asciiOnly);
        return out + "}";
    }
    return libraryDump(v, asciiOnly);
}

}  // namespace vt::test
