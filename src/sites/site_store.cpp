#include "sites/site_store.hpp"

#include <cerrno>
#include <expected>
#include <filesystem>
#include <string_view>

#include "core/utf8.hpp"
#include "platform/file_io.hpp"
#include "platform/folders.hpp"
#include "sites/password_store.hpp"
#include "sites/site_reader.hpp"

namespace vt {

namespace {

std::string joinPath(const std::string& dir, std::string_view name) {
    return dir.ends_with('/') ? dir + std::string(name) : dir + "/" + std::string(name);
}

}  // namespace

Result<std::vector<Site>> readSiteFile(const std::string& path) {
    auto data = platform::readWholeFile(path);
    if (!data && data.error() == ENOENT) return std::vector<Site>{};
    if (!data) return fail(platform::systemErrorText(data.error()));
    if (lossyUtf8(*data) != *data) return fail("stream did not contain valid UTF-8");
    auto sites = readSiteList(*data);
    if (!sites) return fail(sites.error().text());
    return std::move(*sites);
}

Status writeSiteFile(const std::string& dir, const std::vector<Site>& sites) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(platform::systemErrorText(ec.value()));

    const std::string path = joinPath(dir, kSiteFileName);
    if (auto st = platform::replaceFileDurably(path, encodeSiteFile(sites)); !st)
        return fail(platform::systemErrorText(st.error()));
    return {};
}

Result<std::vector<Site>> loadSites() {
    auto dir = platform::appDataDir();
    if (!dir) return fail(dir.error());
    return readSiteFile(joinPath(*dir, kSiteFileName));
}

Status saveSites(const std::vector<Site>& sites) {
    auto dir = platform::appDataDir();
    if (!dir) return fail(dir.error());
    // An unreadable previous list counts as empty: no password is removed on
    // the strength of a file we could not read.
    std::vector<Site> previous = readSiteFile(joinPath(*dir, kSiteFileName)).value_or(std::vector<Site>{});
    if (auto st = writeSiteFile(*dir, sites); !st) return st;

    for (const Site& old : previous) {
        bool keeps = false;
        for (const Site& s : sites)
            if (s.id == old.id) {
                keeps = s.savePassword;
                break;
            }
        if (keeps) continue;
        if (auto st = removeSitePassword(old.id); !st) return st;
    }
    return {};
}

}  // namespace vt
