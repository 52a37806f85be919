#include "core/wire_parse.hpp"

#include <unordered_set>
#include <vector>

namespace vt {
namespace {

// Names that are not valid UTF-8 come back from the page with each raw byte
// B as the lone escape \udcXX, XX = B (see exactText). The JSON library
// refuses lone surrogates, so before parsing each such escape becomes \u0000
// and two hex digits, and a \u0000 of the caller's own becomes \u0000\u0000;
// after parsing, every text is read back through those two rules. A raw U+0000
// cannot stand in a JSON text unescaped, so nothing else can be mistaken for
// them.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of the escape \uXXXX at `t[i]` (the backslash), or -1.
long unitAt(std::string_view t, std::size_t i) {
    if (i + 6 > t.size() || t[i] != '\\' || t[i + 1] != 'u') return -1;
    long v = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        const int d = hexDigit(t[k]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// The text with escaped bytes marked as above, or none when it holds none.
std::optional<std::string> markEscapedBytes(std::string_view t) {
    if (t.find("\\ud") == std::string_view::npos && t.find("\\uD") == std::string_view::npos)
        return std::nullopt;
    std::string out;
    out.reserve(t.size() + 16);
    bool inString = false, marked = false;
    for (std::size_t i = 0; i < t.size();) {
        const char c = t[i];
        if (!inString || c != '\\') {
            if (c == '"') inString = !inString;
            out += c;
            ++i;
            continue;
        }
        const long unit = unitAt(t, i);
        if (unit < 0) {  // a two-character escape, or a broken one the parser will name
            out.append(t.substr(i, 2));
            i += 2;
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const long low = unitAt(t, i + 6);
            const std::size_t n = low >= 0xDC00 && low <= 0xDFFF ? 12 : 6;  // a pair goes through whole
            out.append(t.substr(i, n));
            i += n;
        } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
            out.append("\\u0000");
            out.append(t.substr(i + 4, 2));
            marked = true;
            i += 6;
        } else if (unit == 0) {
            out.append("\\u0000\\u0000");
            i += 6;
        } else {
            out.append(t.substr(i, 6));
            i += 6;
        }
    }
    if (!marked) return std::nullopt;
    return out;
}

void unmarkEscapedBytes(std::string& s) {
    const auto first = s.find('\0');
    if (first == std::string::npos) return;
    std::size_t w = first;
    for (std::size_t r = first; r < s.size();) {
        if (s[r] != '\0') {
            s[w++] = s[r++];
            continue;
        }
        if (r + 1 < s.size() && s[r + 1] == '\0') {
            s[w++] = '\0';
            r += 2;
            continue;
        }
        // Marked by markEscapedBytes, so two hex digits follow.
        s[w++] = static_cast<char>(hexDigit(s[r + 1]) * 16 + hexDigit(s[r + 2]));
        r += 3;
    }
    s.resize(w);
}

// Builds the value from parser events. Members are appended to the object's
// underlying sequence directly, which is what lets a repeated key survive.
class Builder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    Json root;
    std::string error;
    bool marked = false;  // texts carry the marks of markEscapedBytes

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool b) { return put(Json(b)); }
    bool number_integer(number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
    bool string(string_t& s) {
        if (marked) unmarkEscapedBytes(s);
        return put(Json(std::move(s)));
    }
    bool binary(binary_t&) { return fail_("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(string_t& k) {
        if (marked) unmarkEscapedBytes(k);
        auto& members = static_cast<Json::object_t::Container&>(stack_.back()->get_ref<Json::object_t&>());
        members.emplace_back(std::move(k), Json());
        slot_ = &members.back().second;
        return true;
    }
    bool end_object() {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        std::string what = ex.what();
        // Drop the library's "[json.exception.parse_error.101] " tag.
        if (auto p = what.find("] "); what.starts_with("[json.exception") && p != std::string::npos)
            what.erase(0, p + 2);
        return fail_(what);
    }

private:
    std::vector<Json*> stack_;
    Json* slot_ = nullptr;

    bool fail_(std::string text) {
        if (error.empty()) error = std::move(text);
        return false;
    }

    // Where the next value goes: the root, the member just keyed, or the end
    // of the innermost array.
    Json* place(Json v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Json& top = *stack_.back();
        if (top.is_array()) {
            auto& items = top.get_ref<Json::array_t&>();
            items.push_back(std::move(v));
            return &items.back();
        }
        *slot_ = std::move(v);
        return slot_;
    }
    bool put(Json v) {
        place(std::move(v));
        return true;
    }
    bool open(Json v) {
        if (static_cast<int>(stack_.size()) >= kMaxWireDepth) return fail_("recursion limit exceeded");
        stack_.push_back(place(std::move(v)));
        return true;
    }
};

}  // namespace

Result<Json> parseWireJson(std::string_view text) {
    Builder b;
    const std::optional<std::string> markedText = markEscapedBytes(text);
    if (markedText) {
        text = *markedText;
        b.marked = true;
    }
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json, true,
                             false);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    if (!ok) return fail(b.error.empty() ? "invalid JSON" : b.error);
    return std::move(b.root);
}

std::optional<std::string> duplicateKey(const Json& obj) {
    if (!obj.is_object()) return std::nullopt;
    const auto& members = obj.get_ref<const Json::object_t&>();
    // Small objects are the rule; a quadratic scan beats hashing there.
    if (members.size() <= 16) {
        for (auto i = members.begin(); i != members.end(); ++i)
            for (auto j = members.begin(); j != i; ++j)
                if (j->first == i->first) return i->first;
        return std::nullopt;
    }
    std::unordered_set<std::string_view> seen;
    for (const auto& [k, v] : members)
        if (!seen.insert(k).second) return k;
    return std::nullopt;
}

std::size_t keyCount(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return 0;
    std::size_t n = 0;
    for (const auto& [k, v] : obj.get_ref<const Json::object_t&>())
        if (k == key) ++n;
    return n;
}

}  // namespace vt
