#include "transfer/file_copy.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "remote/copy_loop.hpp"
#include "transfer/local_files.hpp"

namespace vt {
namespace fs = std::filesystem;
namespace {

// A server's reply need not say which file it refused; the job's message does.
std::string withPath(const std::string& path, const std::string& text) {
    if (text.find(path) != std::string::npos) return text;
    return path + ": " + text;
}

// The failure of a copy, as the job reports it: a cancel untouched, our own
// local failure in preference to whatever the session made of it (and never
// taken for a link failure), else the session's text with the path.
Error copyFailure(const Error& session, const std::optional<std::string>& localFailure,
                  const std::string& remotePath) {
    if (session.is(ErrorCode::Cancelled)) return session;
    if (localFailure) return *localFailure;
    return Error{session.code, withPath(remotePath, session.message)};
}

// Where a file's bytes stand across tries: the job's count grows only past
// the furthest byte reached so far, so bytes fetched again after a cut are
// not counted twice and `transferred` never goes down.
class FilePosition {
public:
    explicit FilePosition(TransferProgress& progress) : progress_(progress) {}

    // The progress callback for a try that starts at byte `start`; a start
    // past the furthest point (a kept part file) counts as reached.
    Progress from(std::uint64_t start) {
        at_ = start;
        if (start > furthest_) {
            (void)progress_.onChunk(start - furthest_);
            furthest_ = start;
        }
        return [this](std::uint64_t n) {
            at_ += n;
            const std::uint64_t fresh = at_ > furthest_ ? at_ - furthest_ : 0;
            furthest_ = std::max(furthest_, at_);
            return progress_.onChunk(fresh);
        };
    }
    std::uint64_t at() const { return at_; }

private:
    TransferProgress& progress_;
    std::uint64_t at_ = 0;
    std::uint64_t furthest_ = 0;
};

// Receives a resumed download from `from` on: the bytes up to the part
// file's end are compared with what it holds, the rest appended.
class ResumeSink final : public ByteSink {
public:
    ResumeSink(PartFile& part, std::uint64_t from) : part_(part), at_(from), held_(part.size()) {}

    Status write(std::span<const std::byte> chunk) override {
        if (at_ < held_) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(held_ - at_, chunk.size()));
            std::vector<std::byte> mine(n);
            auto got = part_.readAt(at_, mine);
            if (!got) return fail(std::move(got.error()));
            if (*got != n || std::memcmp(mine.data(), chunk.data(), n) != 0) {
                differs_ = true;
                return fail("The file changed on the server since the partial download");
            }
            at_ += n;
            chunk = chunk.subspan(n);
        }
        if (chunk.empty()) return {};
        at_ += chunk.size();
        return part_.write(chunk);
    }
    bool differs() const { return differs_; }

private:
    PartFile& part_;
    std::uint64_t at_;
    std::uint64_t held_;
    bool differs_ = false;
};

// Starts the part file over, noting the remote file's time for later tries.
Status startAfresh(PartFile& part, std::optional<std::int64_t> modified) {
    if (auto t = part.truncate(); !t) return t;
    part.noteOrigin(modified);
    return {};
}

// One try of a download into the part file, resuming what it holds. What
// it holds is another file's start when the remote file is now shorter, or
// has another modification time than when the part file was begun. Up to
// kResumeOverlap bytes are compared anyway, so only larger files need the
// time: asked once before the first byte and once before each resume.
Status downloadTry(RemoteSession& session, const FileCopy& f, PartFile& part, FilePosition& position,
                   std::optional<std::uint64_t> announced) {
    std::optional<std::optional<std::int64_t>> asked;
    auto modified = [&] {
        if (!asked) asked = session.fileModified(f.source);
        return *asked;
    };
    // A server that gives no size is taken to give no time either.
    const bool large = announced && *announced > kResumeOverlap;
    if (part.size() > kResumeOverlap && part.origin() && modified() && *modified() != *part.origin())
        if (auto s = startAfresh(part, modified()); !s) return s;
    if (part.size() > 0) {
        const auto now = announced ? announced : session.fileSize(f.source);
        if (now && *now < part.size())
            if (auto s = startAfresh(part, large ? modified() : std::nullopt); !s) return s;
    }
    if (part.size() == 0 && large) part.noteOrigin(modified());
    const std::uint64_t from = part.size() - std::min(part.size(), kResumeOverlap);
    ResumeSink sink(part, from);
    auto done = session.downloadFrom(f.source, from, sink, position.from(from));
    if (!done && (done.error().is(ErrorCode::NoResume) || sink.differs())) {
        // From byte 0 then, on the same connection, into an emptied part file.
        if (auto s = startAfresh(part, large ? modified() : std::nullopt); !s) return s;
        done = session.downloadFrom(f.source, 0, part, position.from(0));
    }
    if (!done) return done;
    return checkWhole(part.size(), announced);
}

// Compares what arrives with the local file's bytes from `from` on, up to
// `length` of them; more than that is refused, which ends the read early.
class TailCompare final : public ByteSink {
public:
    TailCompare(LocalSource& source, std::uint64_t from, std::size_t length)
        : source_(source), from_(from), length_(length) {}

    Status write(std::span<const std::byte> chunk) override {
        if (seen_ == length_) return fail("enough read back");
        const std::size_t n = std::min(chunk.size(), length_ - seen_);
        std::vector<std::byte> mine(n);
        if (auto s = source_.seek(from_ + seen_); !s) return s;
        std::size_t got = 0;
        while (got < n) {
            auto r = source_.read(std::span(mine).subspan(got));
            if (!r) return fail(std::move(r.error()));
            if (*r == 0) break;
            got += *r;
        }
        if (got != n || std::memcmp(mine.data(), chunk.data(), n) != 0) {
            differs_ = true;
            return fail("The file on the server differs from the local one");
        }
        seen_ += n;
        return n == chunk.size() ? Status{} : fail("enough read back");
    }
    bool matched() const { return !differs_ && seen_ == length_; }
    bool differs() const { return differs_; }

private:
    LocalSource& source_;
    std::uint64_t from_;
    std::size_t length_;
    std::size_t seen_ = 0;
    bool differs_ = false;
};

// Whether the kResumeOverlap bytes the server holds before `start` are the
// local file's: another file's bytes, or what the local file held before it
// changed, must not be built on. A server that will not read them back
// leaves the size it gave to be trusted.
Result<bool> sameBefore(RemoteSession& session, const std::string& remote, LocalSource& source,
                        std::uint64_t start) {
    const std::uint64_t from = start - std::min(start, kResumeOverlap);
    TailCompare compare(source, from, static_cast<std::size_t>(start - from));
    auto read = session.downloadFrom(remote, from, compare, [](std::uint64_t) { return true; });
    if (compare.matched()) return true;
    if (compare.differs() || read) return false;
    if (read.error().is(ErrorCode::LinkLost) || read.error().is(ErrorCode::Cancelled))
        return fail(std::move(read.error()));
    if (source.failure()) return fail(*source.failure());
    return true;
}

// Files within this much of what a new job would send again anyway (the
// unsettled end, the chunk read back) are sent again whole rather than
// asking the server first what an earlier job left of them.
inline constexpr std::uint64_t kLookForKeptUpload = 1024 * 1024;

// One try of an upload. It carries on at the size the server holds when an
// earlier try, or an earlier job that failed, left part of the file: but
// never past `confirmed`, the end of the bytes the server confirmed in one
// run from the start on this job's tries, and where this job has none, not
// into the end an earlier run may have left with holes (SFTP writes may land
// out of order); and only over bytes that read back as the local file's. A
// target written in place is built on only past bytes this job confirmed:
// until then it holds the user's old file.
Status uploadTry(RemoteSession& session, const FileCopy& f, LocalSource& source, FilePosition& position,
                 std::size_t tryNo, bool intoPart, std::optional<std::uint64_t>& confirmed) {
    std::uint64_t start = 0;
    const std::uint64_t worthLooking = kLookForKeptUpload + session.unsettledUploadTail() + kResumeOverlap;
    if (intoPart ? tryNo > 0 || source.size() > worthLooking : confirmed.has_value()) {
        if (auto held = session.fileSize(f.target); held && *held <= source.size()) {
            const std::uint64_t settled = *held - std::min(*held, session.unsettledUploadTail());
            start = std::min(*held, confirmed ? *confirmed : settled);
        }
        if (start > 0) {
            auto same = sameBefore(session, f.target, source, start);
            if (!same) return fail(std::move(same.error()));
            if (!*same) start = 0;
        }
    }
    if (auto s = source.seek(start); !s) return s;
    auto done = session.uploadAt(source, f.target, start, position.from(start));
    if (!done && done.error().is(ErrorCode::NoResume) && start > 0) {
        if (auto s = source.seek(0); !s) return s;
        start = 0;
        done = session.uploadAt(source, f.target, 0, position.from(0));
    }
    // A run that got nothing confirmed may not have reached the server (a
    // connection found dead); one from 0 that did may have emptied the file.
    if (position.at() > start)
        confirmed = position.at();
    else if (start == 0)
        confirmed.reset();
    if (!done) return done;
    // A server that lost the end of the data may still report success; what
    // it holds now tells. A size it cannot give is no verdict.
    return checkWhole(session.fileSize(f.target).value_or(position.at()), position.at());
}

// The hidden sibling an upload writes before it takes the target's name.
std::string remotePartName(const std::string& target) {
    const auto slash = target.rfind('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    return target.substr(0, slash == std::string::npos ? 0 : slash + 1) + partFileName(name);
}

// Gives the finished upload the target's name, with the old file's
// permissions. A server whose rename will not replace a file is noted, and
// the old file goes only now that the new one is whole.
Status takeTargetName(RemoteSession& session, const std::string& part, const std::string& target,
                      std::optional<unsigned> permissions) {
    if (permissions) (void)session.setFilePermissions(part, *permissions);
    auto moved = session.rename(part, target);
    if (moved) {
        session.noteRenameReplaces(true);
        return moved;
    }
    if (!session.renameReplaces() && session.fileSize(target)) {
        session.noteRenameReplaces(false);
        if (session.removeFile(target)) moved = session.rename(part, target);
    }
    if (!moved) {
        // A rename cut off by the link is tried again with the rest.
        const ErrorCode code = session.isAlive() ? moved.error().code : ErrorCode::LinkLost;
        return fail(Error{code, withPath(target, moved.error().message)});
    }
    return moved;
}

}  // namespace

Status downloadFile(CopyContext& cx, const FileCopy& f, TransferProgress& progress,
                    std::optional<std::uint64_t> announced) {
    const fs::path target(f.target);
    if (const fs::path parent = target.parent_path(); !parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return fail(pathError(parent, ec.value()));
    }
    auto part = PartFile::create(target);
    if (!part) return fail(part.error());
    FilePosition position(progress);
    auto done = withRetries(cx, "receiving " + f.source, [&](RemoteSession& session, std::size_t) -> Status {
        auto tried = downloadTry(session, f, **part, position, announced);
        if (!tried) return fail(copyFailure(tried.error(), (*part)->failure(), f.source));
        return tried;
    });
    if (!done) {
        // The target keeps its old contents: only a whole file replaces it.
        // What came so far stays for a later try, unless the user stopped it.
        if (done.error().is(ErrorCode::Cancelled))
            (*part)->discard();
        else
            (*part)->keep();
        return done;
    }
    return (*part)->commit();
}

Status uploadFile(CopyContext& cx, const FileCopy& f, TransferProgress& progress) {
    auto source = LocalSource::open(f.source);
    if (!source) return fail(source.error());
    // The old remote file stays whole until the new one is: the bytes go to
    // a hidden sibling first, unless this server's rename cannot replace a
    // file, where they go straight to the target.
    const bool viaPart = cx.connection->renameReplaces() != false;
    const std::optional<unsigned> permissions =
        viaPart ? cx.connection->filePermissions(f.target) : std::nullopt;
    const FileCopy into{f.source, viaPart ? remotePartName(f.target) : f.target, f.size};
    FilePosition position(progress);
    std::optional<std::uint64_t> confirmed;
    return withRetries(cx, "sending " + f.source, [&](RemoteSession& session, std::size_t tryNo) -> Status {
        auto tried = uploadTry(session, into, **source, position, tryNo, viaPart, confirmed);
        if (!tried) return fail(copyFailure(tried.error(), (*source)->failure(), f.target));
        if (!viaPart) return tried;
        return takeTargetName(session, into.target, f.target, permissions);
    });
}

}  // namespace vt
