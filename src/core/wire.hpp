#pragma once
// The records that cross the page/host boundary. Encoders write keys in the
// fixed wire order; decoders (see args.hpp) ignore unknown keys and reject
// duplicates.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vt {

enum class Protocol { Ftp, Ftps, Sftp };
enum class EntryKind { File, Dir, Link };

struct ConnParams {
    Protocol protocol = Protocol::Ftp;
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string password;
    std::optional<std::string> keyPath;
    std::optional<std::string> trustHostKey;
    // The SHA-256 fingerprint of an FTPS certificate the user chose to trust
    // for this host and port.
    std::optional<std::string> trustCertificate;
    std::optional<std::string> siteId;
    bool acceptInvalidCerts = false;
    bool passive = true;
};

struct FileEntry {
    std::string name;
    std::string path;
    EntryKind kind = EntryKind::File;
    std::uint64_t size = 0;
    std::optional<std::int64_t> modified;
};

struct Listing {
    std::string path;
    std::optional<std::string> parent;
    std::vector<FileEntry> entries;
};

struct ConnectResult {
    std::string sessionId;
    std::optional<std::string> welcome;
    std::string cwd;
};

const char* protocolName(Protocol p);
const char* entryKindName(EntryKind k);

Json toJson(const FileEntry& e);
Json toJson(const Listing& l);
// The same, taking the texts over instead of copying them: a listing of a
// large folder is written once and then dropped.
Json toJson(Listing&& l);
Json toJson(const ConnectResult& r);

// Decodes a `params` value of `connect`. The error is the JSON reader's reason
// (the caller wraps it in the argument-error text).
Result<ConnParams> connParamsFromJson(const Json& v);

// Folders first, then names by full Unicode lower-casing, compared as UTF-8
// bytes; stable, so equal names keep the producer's order.
void sortEntries(std::vector<FileEntry>& entries);

// The same order for a producer that sorts before it builds its entries,
// fed one name at a time as it reads them: each name is looked at once,
// while it is still in the cache. `finish` lists the indices of the names
// (in the order they were added) in entry order.
class EntryOrder {
public:
    // Room for `dirs` folders and `others` other entries.
    void reserve(std::size_t dirs, std::size_t others);
    // Starts over, keeping the memory for the next listing.
    void clear();
    // Bytes of memory held for keys, names and the sort.
    std::size_t memoryHeld() const;
    void add(std::string_view name, bool dir);
    // The same for a name the producer has found to be all ASCII.
    void addAscii(std::string_view name, bool dir);
    // Valid until the next clear.
    const std::vector<std::uint32_t>& finish();

    // One entry's place in the order. The first 16 bytes of its lower-cased
    // name are held big-endian and zero-padded in `head`, so most comparisons
    // are one or two integer compares. Zero padding agrees with byte order: a
    // name that ends inside the head compares at or below every longer name
    // it is a prefix of, and the lengths settle the tie. Names longer than the
    // head keep their whole lower-cased text in `tails_` for the rare tie past
    // 16 bytes.
    struct Key {
        std::uint64_t head[2];
        std::uint32_t length;
        std::uint32_t index;
    };

private:
    // The keys of one group, and which head bits differ among them: the sort
    // starts at the first byte that does.
    struct Group {
        std::vector<Key> keys;
        std::uint64_t differ[2] = {0, 0};
    };

    Key& newKey(Group& g);  // numbered in the order names arrive
    void newTail(std::uint32_t index);

    Group dirs_, others_;  // folders come first, so each group is sorted on its own
    std::string tails_;
    std::vector<std::size_t> tailAt_;  // by index, grown only as far as the last entry with a tail
    std::unique_ptr<Key[]> scratch_;   // the sort's second area
    std::size_t scratchSize_ = 0;
    std::vector<std::uint32_t> order_;
};

}  // namespace vt
