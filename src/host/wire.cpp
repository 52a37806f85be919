#include "host/wire.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>
#include <unordered_set>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "host/json_reasons.hpp"
#include "host/utf8.hpp"

namespace vt {

const char* protocolName(Protocol p) {
    switch (p) {
    case Protocol::Ftp: return "ftp";
    case Protocol::Ftps: return "ftps";
    case Protocol::Sftp: return "sftp";
    }
    return "ftp";
}

const char* entryKindName(EntryKind k) {
    switch (k) {
    case EntryKind::File: return "file";
    case EntryKind::Dir: return "dir";
    case EntryKind::Link: return "link";
    }
    return "file";
}

namespace {

template <class T>
Json orNull(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// Texts come in by value so a caller done with them can move them in.
Json entryJson(std::string name, std::string path, EntryKind kind, std::uint64_t size,
               std::optional<std::int64_t> modified) {
    Json j = Json::object();
    // Exactly five members: without this the member vector grows to eight
    // slots, which for a folder of 100,000 entries is some 15 MB of nothing.
    j.get_ref<Json::object_t&>().reserve(5);
    j["name"] = std::move(name);
    j["path"] = std::move(path);
    j["kind"] = entryKindName(kind);
    j["size"] = size;
    j["modified"] = orNull(modified);
    return j;
}

}  // namespace

Json toJson(const FileEntry& e) { return entryJson(e.name, e.path, e.kind, e.size, e.modified); }

namespace {

// Entries are copied (const listing) or moved (listing given away) straight
// into the record; a copy of the whole listing first would be one more
// allocation per text of a folder that can hold 100,000 entries.
template <class L>
Json listingJson(L&& l) {
    constexpr bool give = !std::is_const_v<std::remove_reference_t<L>>;
    Json entries = Json::array();
    auto& items = entries.get_ref<Json::array_t&>();
    items.reserve(l.entries.size());
    for (auto& e : l.entries) {
        if constexpr (give) items.push_back(entryJson(std::move(e.name), std::move(e.path), e.kind, e.size, e.modified));
        else items.push_back(entryJson(e.name, e.path, e.kind, e.size, e.modified));
    }
    if constexpr (give) l.entries = {};
    Json j = Json::object();
    if constexpr (give) j["path"] = std::move(l.path);
    else j["path"] = l.path;
    j["parent"] = orNull(l.parent);
    j["entries"] = std::move(entries);
    return j;
}

}  // namespace

Json toJson(const Listing& l) { return listingJson(l); }

Json toJson(Listing&& l) { return listingJson(std::move(l)); }

Json toJson(const ConnectResult& r) {
    Json j = Json::object();
    j["sessionId"] = r.sessionId;
    j["welcome"] = orNull(r.welcome);
    j["cwd"] = r.cwd;
    return j;
}

Result<ConnParams> connParamsFromJson(const Json& v) {
    if (!v.is_object()) return fail(reason::invalidType(v, "struct ConnParams"));

    // Members are read in the order they were sent; the first bad one decides
    // the reason, and a key seen a second time is refused before its value
    // is looked at.
    ConnParams p;
    bool hasHost = false, hasPort = false;
    std::unordered_set<std::string_view> seen;
    auto optionalString = [](const Json& x, std::optional<std::string>& out) -> Status {
        if (x.is_null()) {
            out.reset();
            return {};
        }
        auto s = reason::readString(x);
        if (!s) return fail(s.error());
        out = std::move(*s);
        return {};
    };

    for (const auto& [key, val] : v.get_ref<const Json::object_t&>()) {
        static constexpr std::string_view known[] = {"protocol", "host",    "port",         "user",
                                                     "password", "keyPath", "trustHostKey", "siteId",
                                                     "acceptInvalidCerts", "passive"};
        if (std::find(std::begin(known), std::end(known), key) == std::end(known)) continue;
        if (!seen.insert(key).second) return fail(reason::duplicateField(key));

        Status st;
        if (key == "protocol") {
            auto s = reason::readVariant(val, {"ftp", "ftps", "sftp"});
            if (!s) return fail(s.error());
            p.protocol = *s == "ftp" ? Protocol::Ftp : *s == "ftps" ? Protocol::Ftps : Protocol::Sftp;
        } else if (key == "host") {
            auto s = reason::readString(val);
            if (!s) return fail(s.error());
            p.host = std::move(*s);
            hasHost = true;
        } else if (key == "port") {
            auto n = reason::readU16(val);
            if (!n) return fail(n.error());
            p.port = *n;
            hasPort = true;
        } else if (key == "user" || key == "password") {
            auto s = reason::readString(val);
            if (!s) return fail(s.error());
            (key == "user" ? p.user : p.password) = std::move(*s);
        } else if (key == "keyPath") {
            st = optionalString(val, p.keyPath);
        } else if (key == "trustHostKey") {
            st = optionalString(val, p.trustHostKey);
        } else if (key == "siteId") {
            st = optionalString(val, p.siteId);
        } else {
            auto b = reason::readBool(val);
            if (!b) return fail(b.error());
            (key == "passive" ? p.passive : p.acceptInvalidCerts) = *b;
        }
        if (!st) return fail(st.error());
    }
    if (!hasHost) return fail(reason::missingField("host"));
    if (!hasPort) return fail(reason::missingField("port"));
    return p;
}

namespace {

// Lower-casing in the root locale: the order must not depend on the user's
// language (a Turkish locale would turn "I" into a dotless ı).
const icu::Locale& rootLocale() {
    static const icu::Locale root = icu::Locale::getRoot();
    return root;
}

// One entry's place in the order. The first 16 bytes of its lower-cased name
// are held big-endian and zero-padded in `head`, so most comparisons are one
// or two integer compares; the whole name lies in the shared key buffer at
// `at`. Zero padding agrees with byte order: a name that ends inside the head
// compares at or below every longer name it is a prefix of, and the lengths
// settle the tie.
struct SortKey {
    std::uint64_t head[2];
    std::size_t at;
    std::uint32_t length;
    std::uint32_t index;
};

std::uint64_t bigEndian(const char* p, std::size_t n) {
    unsigned char bytes[8] = {};
    std::memcpy(bytes, p, std::min<std::size_t>(n, 8));
    std::uint64_t v = 0;
    for (unsigned char b : bytes) v = v << 8 | b;
    return v;
}

}  // namespace

std::vector<std::uint32_t> entryOrder(std::span<const OrderKey> entries) {
    const std::size_t n = entries.size();

    // The lower-cased names, one after another. Plain ASCII, by far the
    // common case, is folded here: on ASCII, full Unicode lower-casing changes
    // A-Z and nothing else. Everything else goes through ICU, which may change
    // the length (U+0130 İ becomes i and a combining dot).
    std::string keys;
    std::size_t total = 0, dirs = 0;
    for (const auto& e : entries) {
        total += e.name.size();
        dirs += e.dir;
    }
    keys.reserve(total);
    // Folders take the front of `order` and the rest the back, each group in
    // arrival order; each group is then sorted on its own.
    std::vector<SortKey> order(n);
    std::size_t nextDir = 0, nextOther = dirs;
    icu::UnicodeString wide;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view name = entries[i].name;
        const std::size_t at = keys.size();
        if (allAscii(name)) {
            keys.append(name);
            for (std::size_t k = at; k < keys.size(); ++k)
                if (keys[k] >= 'A' && keys[k] <= 'Z') keys[k] = static_cast<char>(keys[k] + ('a' - 'A'));
        } else {
            wide = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
            wide.toLower(rootLocale()).toUTF8String(keys);  // appends
        }
        const std::size_t len = keys.size() - at;
        SortKey& k = order[entries[i].dir ? nextDir++ : nextOther++];
        k.head[0] = bigEndian(keys.data() + at, len);
        k.head[1] = len > 8 ? bigEndian(keys.data() + at + 8, len - 8) : 0;
        k.at = at;
        k.length = static_cast<std::uint32_t>(len);
        k.index = static_cast<std::uint32_t>(i);
    }

    // By name bytes, then by arrival: no two keys are equal, so an unstable
    // sort gives exactly the stable order.
    const char* base = keys.data();
    auto before = [base](const SortKey& a, const SortKey& b) {
        if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
        if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
        if (a.length > 16 && b.length > 16) {
            std::size_t common = std::min(a.length, b.length) - 16;
            if (int c = std::memcmp(base + a.at + 16, base + b.at + 16, common); c != 0) return c < 0;
        }
        if (a.length != b.length) return a.length < b.length;
        return a.index < b.index;
    };
    for (auto [from, to] : {std::pair{order.begin(), order.begin() + static_cast<std::ptrdiff_t>(dirs)},
                            std::pair{order.begin() + static_cast<std::ptrdiff_t>(dirs), order.end()}}) {
        // Many servers send their listings sorted already.
        if (!std::is_sorted(from, to, before)) std::sort(from, to, before);
    }

    std::vector<std::uint32_t> result(n);
    for (std::size_t k = 0; k < n; ++k) result[k] = order[k].index;
    return result;
}

void sortEntries(std::vector<FileEntry>& entries) {
    const std::size_t n = entries.size();
    if (n < 2) return;
    std::vector<std::uint32_t> order;
    {
        std::vector<OrderKey> keys;
        keys.reserve(n);
        for (const auto& e : entries) keys.push_back({e.name, e.kind == EntryKind::Dir});
        order = entryOrder(keys);
    }
    bool moved = false;
    for (std::size_t k = 0; k < n && !moved; ++k) moved = order[k] != k;
    if (!moved) return;

    // Gather into a new vector rather than follow the permutation's cycles in
    // place: the reads are then independent of each other and their cache
    // misses overlap. Only the records are held twice for a moment, not the
    // texts they own.
    std::vector<FileEntry> sorted;
    sorted.reserve(n);
    constexpr std::size_t ahead = 8;
    for (std::size_t k = 0; k < n; ++k) {
        if (k + ahead < n) __builtin_prefetch(&entries[order[k + ahead]]);
        sorted.push_back(std::move(entries[order[k]]));
    }
    entries = std::move(sorted);
}

}  // namespace vt
