#pragma once
// SFTP version 3 packets written and read by hand (draft-ietf-secsh-filexfer-02
// §3): a 32-bit length, a type byte, a request id, then big-endian integers
// and length-prefixed strings. Used where libssh2's calls fall short: an
// extension it does not offer, and writes at offsets of our choosing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt::sftp::wire {

inline constexpr unsigned char kOpen = 3;
inline constexpr unsigned char kClose = 4;
inline constexpr unsigned char kRead = 5;
inline constexpr unsigned char kWrite = 6;
inline constexpr unsigned char kFstat = 8;
inline constexpr unsigned char kFsetstat = 10;
inline constexpr unsigned char kRemove = 13;
inline constexpr unsigned char kRealPath = 16;
inline constexpr unsigned char kStat = 17;
inline constexpr unsigned char kExtended = 200;
inline constexpr unsigned char kStatus = 101;
inline constexpr unsigned char kHandle = 102;
inline constexpr unsigned char kData = 103;
inline constexpr unsigned char kName = 104;
inline constexpr unsigned char kAttrs = 105;

// SSH_FXF_* open flags and the size, owner and permissions attribute flags (§5, §6.3).
inline constexpr std::uint32_t kOpenRead = 0x01;
inline constexpr std::uint32_t kOpenWrite = 0x02;
inline constexpr std::uint32_t kOpenCreate = 0x08;
inline constexpr std::uint32_t kOpenTruncate = 0x10;
inline constexpr std::uint32_t kAttrSize = 0x01;
inline constexpr std::uint32_t kAttrOwner = 0x02;
inline constexpr std::uint32_t kAttrPermissions = 0x04;

inline void putU32(std::string& out, std::uint32_t v) {
    const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    out.append(bytes, 4);
}

inline void putU64(std::string& out, std::uint64_t v) {
    putU32(out, static_cast<std::uint32_t>(v >> 32));
    putU32(out, static_cast<std::uint32_t>(v));
}

inline void putString(std::string& out, std::string_view s) {
    putU32(out, static_cast<std::uint32_t>(s.size()));
    out.append(s);
}

// Appends one packet, `body` (its type byte onwards) behind its length.
inline void putPacket(std::string& out, std::string_view body) {
    putU32(out, static_cast<std::uint32_t>(body.size()));
    out.append(body);
}

inline std::uint32_t getU32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Reads integers and strings off the front of a reply's body; each read
// fails (none) rather than run past the end.
class Reader {
public:
    explicit Reader(std::string_view data) : rest_(data) {}

    std::optional<std::uint32_t> u32() {
        if (rest_.size() < 4) return std::nullopt;
        auto v = getU32(reinterpret_cast<const unsigned char*>(rest_.data()));
        rest_.remove_prefix(4);
        return v;
    }
    std::optional<std::uint64_t> u64() {
        auto hi = u32();
        if (!hi) return std::nullopt;
        auto lo = u32();
        if (!lo) return std::nullopt;
        return (std::uint64_t{*hi} << 32) | *lo;
    }
    std::optional<std::string_view> string() {
        auto len = u32();
        if (!len || *len > rest_.size()) return std::nullopt;
        auto s = rest_.substr(0, *len);
        rest_.remove_prefix(*len);
        return s;
    }

private:
    std::string_view rest_;
};

}  // namespace vt::sftp::wire
