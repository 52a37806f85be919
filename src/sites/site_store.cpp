#include "sites/site_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <filesystem>
#include <string_view>

#include "core/utf8.hpp"
#include "platform/folders.hpp"
#include "sites/password_store.hpp"
#include "sites/site_reader.hpp"

namespace vt {

namespace {

std::string joinPath(const std::string& dir, std::string_view name) {
    return dir.ends_with('/') ? dir + std::string(name) : dir + "/" + std::string(name);
}

// The whole file, or the errno of the failure.
std::expected<std::string, int> readWhole(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    std::string data;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return std::unexpected(err);
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

Status writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(platform::systemErrorText(errno));
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Writes `tmp` completely and flushes it to disk; on failure the partial
// file is removed so nothing half-written is left lying around.
Status writeDurably(const std::string& tmp, std::string_view data) {
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(platform::systemErrorText(errno));
    Status st = writeAll(fd, data);
    // Without fsync the rename can reach the disk before the data does, and
    // a power cut then leaves an empty sites.json behind.
    if (st && ::fsync(fd) != 0) st = fail(platform::systemErrorText(errno));
    if (::close(fd) != 0 && st) st = fail(platform::systemErrorText(errno));
    if (!st) ::unlink(tmp.c_str());
    return st;
}

}  // namespace

Result<std::vector<Site>> readSiteFile(const std::string& path) {
    auto data = readWhole(path);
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
    const std::string tmp = path + ".tmp";
    if (auto st = writeDurably(tmp, encodeSiteFile(sites)); !st) return st;
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(platform::systemErrorText(errno));

    // The rename itself lives in the folder; flush it so the new name
    // survives a power cut. The file is already replaced at this point, so a
    // failure here is not reported as a failed save.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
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
