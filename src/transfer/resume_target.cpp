#include "transfer/resume_target.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/local_file.hpp"
#include "remote/copy_loop.hpp"
#include "remote/remote_session.hpp"
#include "transfer/file_copy.hpp"
#include "transfer/local_files.hpp"

namespace vt {
namespace {

// Compares what the server sends from `at` on with the local file's bytes there.
class CompareSink final : public ByteSink {
public:
    CompareSink(platform::LocalFile& local, std::uint64_t at) : local_(local), at_(at) {}

    Status write(std::span<const std::byte> chunk) override {
        mine_.resize(chunk.size());
        auto got = local_.readAt(at_, mine_);
        if (!got || *got != chunk.size() || std::memcmp(mine_.data(), chunk.data(), chunk.size()) != 0) {
            differs_ = true;
            return fail("The file on the server differs from the local one");
        }
        at_ += chunk.size();
        return {};
    }
    std::uint64_t at() const { return at_; }
    bool differs() const { return differs_; }

private:
    platform::LocalFile& local_;
    std::uint64_t at_;
    std::vector<std::byte> mine_;
    bool differs_ = false;
};

// The local file of a resumed upload, ending early once the job is cancelled:
// the server then closes the target with what it got, where a cancelled
// transfer would remove the file it was writing.
class EndOnCancel final : public ByteSource {
public:
    EndOnCancel(LocalSource& source, const std::atomic<bool>* cancel) : source_(source), cancel_(cancel) {}

    Result<std::size_t> read(std::span<std::byte> buf) override {
        if (cancel_ && cancel_->load()) {
            ended_ = true;
            return 0;
        }
        return source_.read(buf);
    }
    bool ended() const { return ended_; }

private:
    LocalSource& source_;
    const std::atomic<bool>* cancel_;
    bool ended_ = false;
};

// Where the upload can carry on: the remote file's size, when it is shorter
// than the local file and its last chunk matches the local bytes there; none
// when the file must be sent whole. Fails only when the link does.
Result<std::optional<std::uint64_t>> continuePoint(RemoteSession& session, const FileCopy& f,
                                                   std::uint64_t size) {
    const std::optional<std::uint64_t> held = session.fileSize(f.target);
    if (!held && !session.isAlive()) return fail(Error{ErrorCode::LinkLost, f.target + ": Connection lost"});
    if (!held || *held == 0 || *held >= size) return std::optional<std::uint64_t>();
    auto local = platform::LocalFile::openForReading(f.source);
    if (!local) return std::optional<std::uint64_t>();  // the upload itself reports it
    const std::uint64_t from = *held - std::min(*held, kResumeOverlap);
    CompareSink sink(*local, from);
    auto read = session.downloadFrom(f.target, from, sink, [](std::uint64_t) { return true; });
    if (!read && !sink.differs() && read.error().is(ErrorCode::LinkLost))
        return fail(std::move(read.error()));
    if (!read || sink.at() != *held) return std::optional<std::uint64_t>();
    return held;
}

}  // namespace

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
    // and the end of the download can take the target's name away. File
    // systems that share blocks between files make it all but free.
    // 0 when copied, -1 when cancelled, else the errno of the failed call.
    auto copy = [&]() -> int {
        if (auto t = part->truncate(); !t) return t.error();
        if (auto perms = platform::regularFilePermissions(target)) (void)part->setPermissions(*perms);
        // In the kernel where it can, else through a buffer.
        std::vector<std::byte> buf;
        for (;;) {
            if (cancel && cancel->load()) return -1;
            if (buf.empty()) {
                auto n = part->copyFrom(*from, 1024 * kChunkSize);
                if (n && *n == 0) break;
                if (n) continue;
                if (n.error() != ENOTSUP) return n.error();
                buf.resize(16 * kChunkSize);
            }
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

Status resumeUpload(CopyContext& cx, const FileCopy& f, TransferProgress& progress) {
    auto source = LocalSource::open(f.source);
    if (!source) return fail(source.error());
    const std::uint64_t size = (*source)->size();
    // A link lost while looking is retried like one lost while sending.
    std::optional<std::uint64_t> held;
    auto looked =
        withRetries(cx, "comparing " + f.target, [&](RemoteSession& session, std::size_t) -> Status {
            auto point = continuePoint(session, f, size);
            if (!point) return fail(std::move(point.error()));
            held = *point;
            return {};
        });
    if (!looked) return looked;
    if (!held) return uploadFile(cx, f, progress);

    // The held bytes count as sent; `at` is how far the server has confirmed
    // the file in one run from its start, which a new try never goes past
    // (SFTP writes may land out of order).
    std::uint64_t at = *held;
    std::uint64_t furthest = *held;
    (void)progress.onChunk(*held);
    EndOnCancel body(**source, cx.cancel.get());
    auto sent =
        withRetries(cx, "sending " + f.source, [&](RemoteSession& session, std::size_t tryNo) -> Status {
            std::uint64_t start = at;
            if (tryNo > 0) {
                const auto now = session.fileSize(f.target);
                if (!now && !session.isAlive())
                    return fail(Error{ErrorCode::LinkLost, f.target + ": Connection lost"});
                if (!now || *now < *held)
                    return fail(f.target + ": The file on the server changed during the upload");
                start = std::min(*now, at);
            }
            if (auto moved = (*source)->seek(start); !moved) return moved;
            at = start;
            // A cancel ends the source instead of failing the transfer, which
            // would remove the target (see EndOnCancel).
            auto done = session.uploadAt(body, f.target, start, [&](std::uint64_t n) {
                at += n;
                if (at > furthest) (void)progress.onChunk(at - std::exchange(furthest, at));
                return true;
            });
            if (!done && (*source)->failure()) return fail(*(*source)->failure());
            if (!done && done.error().message.find(f.target) == std::string::npos)
                return fail(Error{done.error().code, f.target + ": " + done.error().message});
            return done;
        });
    if (!sent) return sent;
    if (body.ended()) return fail(kCancelled);
    return checkWhole(cx.connection ? cx.connection->fileSize(f.target).value_or(at) : at, size);
}

}  // namespace vt
