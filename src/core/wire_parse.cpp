#include "core/wire_parse.hpp"

#include <unordered_set>
#include <vector>

namespace vt {
namespace {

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

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool b) { return put(Json(b)); }
    bool number_integer(number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
    bool string(string_t& s) { return put(Json(std::move(s))); }
    bool binary(binary_t&) { return fail_("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(string_t& k) {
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
