#include "core/wire.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "core/json_reasons.hpp"
#include "core/utf8.hpp"

namespace vt {

const char* protocolName(Protocol p) {
    switch (p) {
        case Protocol::Ftp:
            return "ftp";
        case Protocol::Ftps:
            return "ftps";
        case Protocol::Sftp:
            return "sftp";
    }
    return "ftp";
}

const char* entryKindName(EntryKind k) {
    switch (k) {
        case EntryKind::File:
            return "file";
        case EntryKind::Dir:
            return "dir";
        case EntryKind::Link:
            return "link";
    }
    return "file";
}

namespace {

template <class T>
Json orNull(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// The page reads numbers as doubles, which hold every integer up to 2^53 - 1
// and round above it; a size past that also goes as exact decimal text.
constexpr std::uint64_t kMaxExactInPage = (std::uint64_t{1} << 53) - 1;

// Texts come in by value so a caller done with them can move them in. Names
// and paths are bytes as the disk or the server has them: `path` goes in the
// reversible form of exactText, so every command given it back finds the same
// entry; `name` is for display and goes lossy, with the reversible form beside
// it in `rawName` when the two differ.
Json entryJson(std::string name, std::string path, EntryKind kind, std::uint64_t size,
               std::optional<std::int64_t> modified) {
    Json j = Json::object();
    auto& members = j.get_ref<Json::object_t&>();
    // Exactly seven members: without this the member vector grows to eight
    // or more slots, which for a folder of 100,000 entries is megabytes of nothing.
    members.reserve(7);
    const bool exactName = isUtf8(name);
    Json rawName = exactName ? Json(nullptr) : Json(exactText(name));
    // Appended in wire order; the keys are distinct, so the look-up that
    // operator[] makes before each insert is skipped.
    members.emplace_back("name", exactName ? std::move(name) : lossyUtf8(name));
    members.emplace_back("path", isUtf8(path) ? std::move(path) : exactText(path));
    members.emplace_back("kind", entryKindName(kind));
    members.emplace_back("size", size);
    members.emplace_back("modified", orNull(modified));
    members.emplace_back("rawName", std::move(rawName));
    members.emplace_back("sizeText", size > kMaxExactInPage ? Json(std::to_string(size)) : Json(nullptr));
    return j;
}

// A folder path as the page gets it back, to list or join again.
Json pathJson(std::string path) { return isUtf8(path) ? Json(std::move(path)) : Json(exactText(path)); }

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
        if constexpr (give)
            items.push_back(entryJson(std::move(e.name), std::move(e.path), e.kind, e.size, e.modified));
        else
            items.push_back(entryJson(e.name, e.path, e.kind, e.size, e.modified));
    }
    if constexpr (give) l.entries = {};
    Json j = Json::object();
    if constexpr (give)
        j["path"] = pathJson(std::move(l.path));
    else
        j["path"] = pathJson(l.path);
    j["parent"] = l.parent ? pathJson(*l.parent) : Json(nullptr);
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
    j["cwd"] = pathJson(r.cwd);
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
        static constexpr std::string_view known[] = {"protocol",
                                                     "host",
                                                     "port",
                                                     "user",
                                                     "password",
                                                     "keyPath",
                                                     "trustHostKey",
                                                     "siteId",
                                                     "acceptInvalidCerts",
                                                     "passive",
                                                     "trustCertificate"};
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
        } else if (key == "trustCertificate") {
            st = optionalString(val, p.trustCertificate);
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

using SortKey = EntryOrder::Key;

std::uint64_t loadBigEndian(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

// The head of a name: its first 16 bytes, zero-padded. Names of 9 bytes or
// more are read with two loads that may overlap, never past their end.
void headOf(std::string_view name, std::uint64_t (&head)[2]) {
    const std::size_t n = name.size();
    if (n > 8) {
        head[0] = loadBigEndian(name.data());
        if (n >= 16) {
            head[1] = loadBigEndian(name.data() + 8);
        } else {
            // The last eight bytes, moved up so that byte 8 leads.
            head[1] = loadBigEndian(name.data() + n - 8) << (8 * (16 - n));
        }
        return;
    }
    char bytes[8] = {};
    std::memcpy(bytes, name.data(), n);
    head[0] = loadBigEndian(bytes);
    head[1] = 0;
}

// A-Z to a-z in each byte of a word of ASCII bytes (all below 0x80, so no
// sum carries into the next byte).
std::uint64_t asciiLower(std::uint64_t v) {
    constexpr std::uint64_t ones = 0x0101010101010101, high = 0x8080808080808080;
    const std::uint64_t atLeastA = v + ones * (0x80 - 'A');
    const std::uint64_t aboveZ = v + ones * (0x80 - 'Z' - 1);
    return v | ((atLeastA & ~aboveZ & high) >> 2);
}

// Marks in `differ` the head bits in which `k` differs from `first`.
void noteDifference(std::uint64_t (&differ)[2], const SortKey& k, const SortKey& first) {
    differ[0] |= k.head[0] ^ first.head[0];
    differ[1] |= k.head[1] ^ first.head[1];
}

// Sorts keys by their whole lower-cased names, then by arrival.
class KeySorter {
public:
    KeySorter(const char* tails, const std::vector<std::size_t>& tailAt, std::unique_ptr<SortKey[]>& scratch,
              std::size_t& scratchSize)
        : tails_(tails), tailAt_(tailAt), scratch_(scratch), scratchSize_(scratchSize) {}

    bool before(const SortKey& a, const SortKey& b) const {
        if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
        if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
        if (a.length > 16 && b.length > 16) {
            std::size_t common = std::min(a.length, b.length) - 16;
            const char* pa = tails_ + tailAt_[a.index] + 16;
            const char* pb = tails_ + tailAt_[b.index] + 16;
            if (int c = std::memcmp(pa, pb, common); c != 0) return c < 0;
        }
        if (a.length != b.length) return a.length < b.length;
        return a.index < b.index;
    }

    // `differ` holds the head bits in which some keys differ from the first.
    void sort(SortKey* first, SortKey* last, const std::uint64_t (&differ)[2]) {
        auto less = [this](const SortKey& a, const SortKey& b) { return before(a, b); };
        // Many servers send their listings sorted already.
        if (std::is_sorted(first, last, less)) return;
        const auto n = static_cast<std::size_t>(last - first);
        if (scratchSize_ < n) {  // left uninitialised: every key is written before it is read
            scratch_ = std::make_unique_for_overwrite<SortKey[]>(n);
            scratchSize_ = n;
        }
        radix(first, scratch_.get(), n, firstDifferentByte(differ), false);
    }

private:
    // 16 when no head bit differs.
    static unsigned firstDifferentByte(const std::uint64_t (&differ)[2]) {
        if (differ[0]) return static_cast<unsigned>(std::countl_zero(differ[0])) / 8;
        if (differ[1]) return 8 + static_cast<unsigned>(std::countl_zero(differ[1])) / 8;
        return 16;
    }

    static unsigned byteAt(const SortKey& k, unsigned depth) {
        return static_cast<unsigned>(k.head[depth >> 3] >> (56 - 8 * (depth & 7))) & 0xFF;
    }

    // Most significant byte first over the heads, from byte `depth` on (the
    // bytes before it are alike in all n keys). The keys in `a` end sorted in
    // `a`, or in `other` when `intoOther`; the two areas take turns as the
    // target of each level's spread, so no level copies its keys back.
    // A range whose keys all share their next byte first skips every byte
    // they share (names often start alike; for the whole group the producer's
    // keys already told where they part); small ranges, and ranges whose
    // heads are all equal, are finished by comparison. No two keys are equal
    // (the index settles every tie), so the order is the stable one.
    void radix(SortKey* a, SortKey* other, std::size_t n, unsigned depth, bool intoOther) {
        auto less = [this](const SortKey& x, const SortKey& y) { return before(x, y); };
        auto done = [&] {
            if (intoOther) std::memcpy(other, a, n * sizeof(SortKey));
        };
        if (n <= kSmall) {
            for (std::size_t i = 1; i < n; ++i) {
                SortKey k = a[i];
                std::size_t j = i;
                for (; j > 0 && less(k, a[j - 1]); --j) a[j] = a[j - 1];
                a[j] = k;
            }
            return done();
        }
        // Names use few of the 256 byte values at a place (often only the
        // ten digits), so only the span between the lowest and the highest
        // one seen is summed and walked.
        std::uint32_t count[256] = {};
        unsigned lo = 255, hi = 0;
        auto countAt = [&] {
            for (std::size_t i = 0; i < n; ++i) {
                const unsigned b = byteAt(a[i], depth);
                ++count[b];
                lo = std::min(lo, b);
                hi = std::max(hi, b);
            }
        };
        if (depth < 16) countAt();
        if (depth >= 16 || lo == hi) {
            std::uint64_t differ[2] = {0, 0};
            for (std::size_t i = 1; i < n; ++i) noteDifference(differ, a[i], a[0]);
            depth = firstDifferentByte(differ);
            if (depth == 16) return std::sort(a, a + n, less), done();
            std::fill(std::begin(count), std::end(count), 0);
            lo = 255, hi = 0;
            countAt();
        }
        std::uint32_t next[256];
        std::uint32_t sum = 0;
        for (unsigned b = lo; b <= hi; ++b) next[b] = sum, sum += count[b];
        for (std::size_t i = 0; i < n; ++i) other[next[byteAt(a[i], depth)]++] = a[i];
        // Each bucket now lies in `other`; it ends where this range must.
        std::size_t at = 0;
        for (unsigned b = lo; b <= hi; ++b) {
            if (count[b] == 1 && !intoOther)
                a[at] = other[at];
            else if (count[b] > 1)
                radix(other + at, a + at, count[b], depth + 1, !intoOther);
            at += count[b];
        }
    }

    static constexpr std::size_t kSmall = 32;
    const char* tails_;
    const std::vector<std::size_t>& tailAt_;
    std::unique_ptr<SortKey[]>& scratch_;
    std::size_t& scratchSize_;
};

}  // namespace

void EntryOrder::reserve(std::size_t dirs, std::size_t others) {
    dirs_.keys.reserve(dirs);
    others_.keys.reserve(others);
}

EntryOrder::Key& EntryOrder::newKey(Group& g) {
    const auto index = static_cast<std::uint32_t>(dirs_.keys.size() + others_.keys.size());
    Key& k = g.keys.emplace_back();
    k.index = index;
    return k;
}

void EntryOrder::newTail(std::uint32_t index) {
    if (tailAt_.size() <= index) tailAt_.resize(index + 1);
    tailAt_[index] = tails_.size();
}

// Plain ASCII, by far the common case, is folded here: on ASCII, full Unicode
// lower-casing changes A-Z and nothing else.
void EntryOrder::addAscii(std::string_view name, bool dir) {
    Group& g = dir ? dirs_ : others_;
    Key& k = newKey(g);
    headOf(name, k.head);
    k.head[0] = asciiLower(k.head[0]);
    k.head[1] = asciiLower(k.head[1]);
    k.length = static_cast<std::uint32_t>(name.size());
    noteDifference(g.differ, k, g.keys.front());
    if (name.size() <= 16) return;
    newTail(k.index);
    const std::size_t at = tails_.size();
    tails_.append(name);
    char* p = tails_.data() + at;
    std::size_t left = name.size();
    for (; left >= 8; p += 8, left -= 8) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        v = asciiLower(v);
        std::memcpy(p, &v, 8);
    }
    for (; left > 0; ++p, --left)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + ('a' - 'A'));
}

// Everything else goes through ICU, which may change the length (U+0130 İ
// becomes i and a combining dot).
void EntryOrder::add(std::string_view name, bool dir) {
    if (allAscii(name)) return addAscii(name, dir);
    Group& g = dir ? dirs_ : others_;
    Key& k = newKey(g);
    thread_local icu::UnicodeString wide;
    newTail(k.index);
    const std::size_t at = tails_.size();
    wide =
        icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
    wide.toLower(rootLocale()).toUTF8String(tails_);  // appends
    const std::string_view lower(tails_.data() + at, tails_.size() - at);
    headOf(lower, k.head);
    k.length = static_cast<std::uint32_t>(lower.size());
    noteDifference(g.differ, k, g.keys.front());
}

void EntryOrder::clear() {
    for (Group* g : {&dirs_, &others_}) {
        g->keys.clear();
        g->differ[0] = g->differ[1] = 0;
    }
    tails_.clear();
    tailAt_.clear();
    order_.clear();
}

std::size_t EntryOrder::memoryHeld() const {
    return (dirs_.keys.capacity() + others_.keys.capacity() + scratchSize_) * sizeof(Key) +
           tails_.capacity() + tailAt_.capacity() * sizeof(std::size_t) +
           order_.capacity() * sizeof(std::uint32_t);
}

const std::vector<std::uint32_t>& EntryOrder::finish() {
    KeySorter sorter(tails_.data(), tailAt_, scratch_, scratchSize_);
    for (Group* g : {&dirs_, &others_})
        sorter.sort(g->keys.data(), g->keys.data() + g->keys.size(), g->differ);
    order_.clear();
    order_.reserve(dirs_.keys.size() + others_.keys.size());
    for (const Key& k : dirs_.keys) order_.push_back(k.index);
    for (const Key& k : others_.keys) order_.push_back(k.index);
    return order_;
}

void sortEntries(std::vector<FileEntry>& entries) {
    const std::size_t n = entries.size();
    if (n < 2) return;
    std::size_t dirs = 0;
    for (const auto& e : entries) dirs += e.kind == EntryKind::Dir;
    EntryOrder sorter;
    sorter.reserve(dirs, n - dirs);
    for (const auto& e : entries) sorter.add(e.name, e.kind == EntryKind::Dir);
    const std::vector<std::uint32_t>& order = sorter.finish();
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
