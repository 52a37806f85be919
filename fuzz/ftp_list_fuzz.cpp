// libFuzzer target: a LIST data stream into a listing, three ways that must
// agree: line by line, from the raw bytes at once, and from the raw bytes fed
// in pieces as a data connection delivers them; and each line alike with its
// blanks widened. The bytes as MLSD lines too, at once and byte by byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "remote/ftp/list_parser.hpp"

namespace {

bool same(const vt::Listing& a, const vt::Listing& b) {
    if (a.path != b.path || a.parent != b.parent || a.entries.size() != b.entries.size()) return false;
    for (std::size_t i = 0; i < a.entries.size(); ++i) {
        const auto &x = a.entries[i], &y = b.entries[i];
        if (x.name != y.name || x.path != y.path || x.kind != y.kind || x.size != y.size ||
            x.modified != y.modified)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < input.size()) {
        auto nl = input.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? input.size() : nl;
        std::string line(input.substr(pos, end - pos));
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(std::move(line));
    }
    // Blanks are blanks however many: each line with a run of them made 64
    // longer must parse alike (a line whose words lie past its first 64
    // bytes is read another way).
    for (const auto& line : lines) {
        auto blank = line.find(' ');
        if (blank == std::string::npos) continue;
        std::string wide = line;
        wide.insert(blank, 64, ' ');
        auto a = vt::ftp::parseListLine(line, 1'718'452'800'000),
             b = vt::ftp::parseListLine(wide, 1'718'452'800'000);
        if (a.has_value() != b.has_value() || (a && (a->name != b->name || a->kind != b->kind ||
                                                     a->size != b->size || a->modified != b->modified)))
            std::abort();
    }
    // A fixed "now" keeps runs reproducible; one near the epoch and one far
    // out exercise the year arithmetic at both ends.
    for (std::int64_t now :
         {std::int64_t{86'400'000}, std::int64_t{1'718'452'800'000}, std::int64_t{253'402'300'799'000}}) {
        auto byLine = vt::ftp::buildListing("/fuzz", lines, now);
        auto whole = vt::ftp::buildListingFromStream("/fuzz", input, now);
        // Pieces of 1 to 16 bytes, their lengths taken from the input itself.
        vt::ftp::ListingStream stream(now);
        for (std::size_t at = 0, k = 0; at < input.size(); ++k) {
            std::size_t piece = std::min<std::size_t>(input.size() - at,
                                                      1 + static_cast<unsigned char>(input[k % size]) % 16);
            stream.feed(input.substr(at, piece));
            at += piece;
        }
        auto pieces = stream.finish("/fuzz");
        if (!same(byLine, whole) || !same(whole, pieces)) std::abort();
    }
    // The same bytes as MLSD lines: at once and byte by byte alike.
    const std::int64_t now = 1'718'452'800'000;
    auto machine = vt::ftp::buildListingFromStream("/fuzz", input, now, vt::ftp::ListFormat::Mlsd);
    vt::ftp::ListingStream bytes(now, vt::ftp::ListFormat::Mlsd);
    for (char c : input) bytes.feed(std::string_view(&c, 1));
    if (!same(machine, bytes.finish("/fuzz"))) std::abort();
    return 0;
}
