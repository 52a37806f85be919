#include "transfer/resume_target.hpp"

#include <cerrno>
#include <vector>

#include "platform/local_file.hpp"
#include "remote/remote_session.hpp"
#include "transfer/local_files.hpp"

namespace vt {

Status seedPartFromTarget(const std::filesystem::path& target, const std::atomic<bool>* cancel) {
    auto from = platform::LocalFile::openForReading(target);
    if (!from) return from.error() == ENOENT ? Status{} : fail(pathError(target, from.error()));
    auto held = from->size();
    if (!held) return fail(pathError(target, held.error()));

    const auto partPath = target.parent_path() / partFileName(target.filename().string());
    auto part = platform::LocalFile::openExclusiveForAppend(partPath);
    if (!part) {
        // Another download of the target is running, or something that is no
        // part file sits there: the download starts a part file of its own.
        if (part.error() == EWOULDBLOCK || part.error() == ELOOP || part.error() == EISDIR) return {};
        return fail(pathError(target, part.error()));
    }
    if (auto size = part->size(); size && *size >= *held) return {};

    // A copy rather than a rename, so that no crash or failure between here
    // and the end of the download can take the target's name away.
    // 0 when copied, -1 when cancelled, else the errno of the failed call.
    auto copy = [&]() -> int {
        if (auto t = part->truncate(); !t) return t.error();
        if (auto perms = platform::regularFilePermissions(target)) (void)part->setPermissions(*perms);
        std::vector<std::byte> buf(16 * kChunkSize);
        for (;;) {
            if (cancel && cancel->load()) return -1;
            auto n = from->read(buf);
            if (!n) return n.error();
            if (*n == 0) break;
            if (auto w = part->writeAll(std::span(buf).first(*n)); !w) return w.error();
        }
        if (auto c = part->close(); !c) return c.error();
        return 0;
    };
    const int err = copy();
    if (err == 0) return {};
    if (part->isOpen()) (void)part->truncate();
    platform::removeFile(partPath);
    if (err == -1) return fail(kCancelled);
    return fail(pathError(target, err));
}

}  // namespace vt
