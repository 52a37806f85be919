// Small files copied together over one SFTP channel. One file alone costs a
// round trip per step (open, read or write, close, and for an upload the
// rename into place); a batch sends the step for every file at once and
// waits once.
//
// A download takes two rounds: the opens, then the reads with a size check
// and the closes. An upload lands as one file alone does, through a hidden
// sibling that takes the target's name only when whole: the opens of the
// siblings with a stat of each target (for its permissions), then the writes,
// the permissions, a size check and the closes, then the renames.
//
// Only a file that went through whole and checked is marked done. Anything
// else (a refused open, a short read, a file that grew past its listed size,
// a size that does not match, a refused rename) leaves the file to the
// caller's one-by-one copy, which then reports it with the same text as any
// other file. An upload's sibling that did not take the target's name is
// removed first.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "remote/sftp/posix_rename.hpp"
#include "remote/sftp/sftp_request.hpp"
#include "remote/sftp/sftp_session.hpp"
#include "remote/sftp/sftp_wire.hpp"
#include "remote/sftp/ssh_error.hpp"

namespace vt::sftp {

namespace {

// Data per read or write request; every server takes this much.
constexpr std::uint32_t kPiece = 32768;
// A reply of ours is a handle, a status, attributes or one piece of data.
constexpr std::uint32_t kMaxBody = 256 * 1024;

enum class Kind { Open, Stat, Fstat, Read, Write, Setstat, Close, Remove, Rename };

struct Pending {
    std::size_t file;
    Kind kind;
    std::uint64_t offset = 0;
};

struct FileState {
    std::optional<std::string> handle;
    bool failed = false;
    bool closed = false;
    std::optional<std::uint64_t> size;         // as the server gave it with the handle open
    std::map<std::uint64_t, std::string> got;  // read replies by offset
    std::set<std::uint64_t> endAt;             // reads answered with end of file
    std::optional<unsigned> permissions;       // an upload's target's, when it exists
    bool renamed = false;                      // an upload's sibling took the target's name
};

class Batch {
public:
    Batch(LIBSSH2_SESSION* ssh, LIBSSH2_SFTP* sftp, std::uint32_t& nextId, std::span<BatchFile> files)
        : ssh_(ssh), sftp_(sftp), nextId_(nextId), files_(files), state_(files.size()) {}

    Status download(const BatchCancelled& cancelled) {
        std::string out;
        for (std::size_t i = 0; i < files_.size(); ++i) {
            if (!checkNoNul(files_[i].remote)) {
                state_[i].failed = true;
                continue;
            }
            std::string fields;
            wire::putString(fields, files_[i].remote);
            wire::putU32(fields, wire::kOpenRead);
            wire::putU32(fields, 0);
            request(out, wire::kOpen, fields, {i, Kind::Open});
        }
        if (auto ok = round(out); !ok) return ok;

        if (cancelled && cancelled()) {
            closeAll(out);
            if (auto ok = round(out); !ok) return ok;
            return fail(kCancelled);
        }

        for (std::size_t i = 0; i < files_.size(); ++i) {
            if (!state_[i].handle) continue;
            request(out, wire::kFstat, handleField(i), {i, Kind::Fstat});
            // The listed size in pieces, then one read right at its end,
            // which a file of that size answers with end of file.
            std::uint64_t at = 0;
            for (;; at += kPiece) {
                const std::uint64_t from = std::min<std::uint64_t>(at, files_[i].size);
                std::string fields = handleField(i);
                wire::putU64(fields, from);
                wire::putU32(fields, kPiece);
                request(out, wire::kRead, fields, {i, Kind::Read, from});
                if (from == files_[i].size) break;
            }
            request(out, wire::kClose, handleField(i), {i, Kind::Close});
        }
        if (auto ok = round(out); !ok) return ok;
        for (std::size_t i = 0; i < files_.size(); ++i) {
            if (state_[i].handle && !state_[i].failed) files_[i].done = downloaded(i);
        }
        return {};
    }

    // `renameMissing` is set when the server does not know posix-rename.
    Status upload(const BatchCancelled& cancelled, bool& renameMissing) {
        std::string out;
        for (std::size_t i = 0; i < files_.size(); ++i) {
            const BatchFile& f = files_[i];
            if (f.part.empty() || !checkNoNul(f.remote) || !checkNoNul(f.part)) {
                state_[i].failed = true;
                continue;
            }
            std::string target;
            wire::putString(target, f.remote);
            request(out, wire::kStat, target, {i, Kind::Stat});
            std::string fields;
            wire::putString(fields, f.part);
            wire::putU32(fields, wire::kOpenWrite | wire::kOpenCreate | wire::kOpenTruncate);
            wire::putU32(fields, wire::kAttrPermissions);
            wire::putU32(fields, 0644);
            request(out, wire::kOpen, fields, {i, Kind::Open});
        }
        if (auto ok = round(out); !ok) return ok;

        // The siblings the opens made or emptied go, as after a cancelled
        // upload of one file; the targets are untouched.
        if (cancelled && cancelled()) {
            closeAll(out);
            removeParts(out, [](std::size_t) { return true; });
            if (auto ok = round(out); !ok) return ok;
            return fail(kCancelled);
        }

        for (std::size_t i = 0; i < files_.size(); ++i) {
            if (!state_[i].handle) continue;
            const std::string& data = files_[i].data;
            for (std::uint64_t at = 0; at < data.size(); at += kPiece) {
                std::string fields = handleField(i);
                wire::putU64(fields, at);
                wire::putString(fields, std::string_view(data).substr(at, kPiece));
                request(out, wire::kWrite, fields, {i, Kind::Write, at});
            }
            // The old file's permissions; a server that will not set them
            // still gets the file, as when it is sent alone.
            if (state_[i].permissions) {
                std::string fields = handleField(i);
                wire::putU32(fields, wire::kAttrPermissions);
                wire::putU32(fields, *state_[i].permissions);
                request(out, wire::kFsetstat, fields, {i, Kind::Setstat});
            }
            // Answered after the writes: the size the server then holds.
            request(out, wire::kFstat, handleField(i), {i, Kind::Fstat});
            request(out, wire::kClose, handleField(i), {i, Kind::Close});
        }
        if (auto ok = round(out); !ok) return ok;

        const bool stop = cancelled && cancelled();
        for (std::size_t i = 0; i < files_.size(); ++i) {
            if (stop || !state_[i].handle || !uploaded(i)) continue;
            const std::uint32_t id = nextId_++;
            out += posixRenameRequest(id, files_[i].part, files_[i].remote);
            pending_.emplace(id, Pending{i, Kind::Rename});
        }
        removeParts(out, [&](std::size_t i) { return stop || !uploaded(i); });
        if (auto ok = round(out); !ok) return ok;
        if (stop) return fail(kCancelled);

        // A refused rename leaves its sibling, which goes before the file is
        // sent again alone.
        removeParts(out, [&](std::size_t i) { return uploaded(i) && !state_[i].renamed; });
        if (auto ok = round(out); !ok) return ok;
        renameMissing = renameMissing_;
        for (std::size_t i = 0; i < files_.size(); ++i) files_[i].done = state_[i].renamed;
        return {};
    }

private:
    void closeAll(std::string& out) {
        for (std::size_t i = 0; i < files_.size(); ++i)
            if (state_[i].handle) request(out, wire::kClose, handleField(i), {i, Kind::Close});
    }

    // Removes the upload siblings that an open made, for the files `which` picks.
    template <class Which>
    void removeParts(std::string& out, Which which) {
        for (std::size_t i = 0; i < files_.size(); ++i) {
            if (!state_[i].handle || !which(i)) continue;
            std::string fields;
            wire::putString(fields, files_[i].part);
            request(out, wire::kRemove, fields, {i, Kind::Remove});
        }
    }

    std::string handleField(std::size_t i) const {
        std::string fields;
        wire::putString(fields, *state_[i].handle);
        return fields;
    }

    void request(std::string& out, unsigned char type, std::string_view fields, Pending p) {
        const std::uint32_t id = nextId_++;
        std::string body;
        body.push_back(static_cast<char>(type));
        wire::putU32(body, id);
        body.append(fields);
        wire::putPacket(out, body);
        pending_.emplace(id, p);
    }

    // Sends what `out` holds and reads until every request is answered.
    Status round(std::string& out) {
        if (out.empty()) return {};
        if (auto ok = sendPackets(ssh_, sftp_, out); !ok) return ok;
        out.clear();
        const auto ours = [this](std::uint32_t id) { return pending_.contains(id); };
        while (!pending_.empty()) {
            auto reply = receivePacket(ssh_, sftp_, ours, kMaxBody);
            if (!reply) return fail(std::move(reply.error()));
            auto it = pending_.find(reply->id);
            const Pending p = it->second;
            pending_.erase(it);
            answer(p, *reply);
        }
        return {};
    }

    void answer(const Pending& p, const Packet& reply) {
        FileState& s = state_[p.file];
        wire::Reader in(reply.body);
        std::optional<std::uint32_t> status;
        if (reply.type == wire::kStatus) status = in.u32();
        switch (p.kind) {
            case Kind::Open:
                if (reply.type == wire::kHandle) {
                    if (auto h = in.string()) s.handle = std::string(*h);
                }
                if (!s.handle) s.failed = true;
                break;
            case Kind::Stat:
                // No such file, or one that does not say: the sibling keeps
                // the permissions it was made with.
                if (reply.type == wire::kAttrs) s.permissions = permissionsOf(in);
                break;
            case Kind::Fstat:
                // A server that cannot say gives no verdict.
                if (reply.type == wire::kAttrs) {
                    if (auto flags = in.u32(); flags && (*flags & wire::kAttrSize)) s.size = in.u64();
                }
                break;
            case Kind::Read:
                if (reply.type == wire::kData) {
                    if (auto data = in.string()) {
                        s.got.emplace(p.offset, std::string(*data));
                        break;
                    }
                } else if (status == LIBSSH2_FX_EOF) {
                    s.endAt.insert(p.offset);
                    break;
                }
                s.failed = true;
                break;
            case Kind::Write:
                if (status != LIBSSH2_FX_OK) s.failed = true;
                break;
            case Kind::Close:
                s.closed = status == LIBSSH2_FX_OK;
                break;
            case Kind::Rename:
                s.renamed = status == LIBSSH2_FX_OK;
                if (status == LIBSSH2_FX_OP_UNSUPPORTED) renameMissing_ = true;
                break;
            case Kind::Setstat:
            case Kind::Remove:
                break;
        }
    }

    // Whole when the pieces join up from the start and the end of file came
    // right where they stop, no earlier than the size the server gave.
    bool downloaded(std::size_t i) {
        FileState& s = state_[i];
        std::uint64_t end = 0;
        for (const auto& [at, data] : s.got) {
            if (at != end) return false;
            end += data.size();
        }
        if (!s.endAt.contains(end) || (s.size && *s.size > end)) return false;
        std::string& data = files_[i].data;
        data.clear();
        data.reserve(end);
        for (auto& [at, piece] : s.got) data += piece;
        s.got.clear();
        return true;
    }

    // As for one file: every write taken, the file closed without complaint,
    // and the sibling, emptied when opened, holding exactly what was sent.
    bool uploaded(std::size_t i) const {
        const FileState& s = state_[i];
        return !s.failed && s.closed && (!s.size || *s.size == files_[i].data.size());
    }

    // The permission bits in an attributes reply, which come after the size
    // and the owner where those are given.
    static std::optional<unsigned> permissionsOf(wire::Reader& in) {
        auto flags = in.u32();
        if (!flags) return std::nullopt;
        if ((*flags & wire::kAttrSize) && !in.u64()) return std::nullopt;
        if ((*flags & wire::kAttrOwner) && (!in.u32() || !in.u32())) return std::nullopt;
        if (!(*flags & wire::kAttrPermissions)) return std::nullopt;
        auto mode = in.u32();
        if (!mode) return std::nullopt;
        return *mode & 07777;
    }

    LIBSSH2_SESSION* ssh_;
    LIBSSH2_SFTP* sftp_;
    std::uint32_t& nextId_;
    std::span<BatchFile> files_;
    std::vector<FileState> state_;
    std::unordered_map<std::uint32_t, Pending> pending_;
    bool renameMissing_ = false;
};

}  // namespace

Status SftpSession::downloadBatch(std::span<BatchFile> files, const BatchCancelled& cancelled) {
    std::lock_guard lock(mu_);
    if (!sftp_) return fail(sessionText(LIBSSH2_ERROR_SOCKET_DISCONNECT, "session closed"));
    return ended(Batch(ssh_, sftp_, nextRequestId_, files).download(cancelled));
}

Status SftpSession::uploadBatch(std::span<BatchFile> files, const BatchCancelled& cancelled) {
    std::lock_guard lock(mu_);
    if (!sftp_) return fail(sessionText(LIBSSH2_ERROR_SOCKET_DISCONNECT, "session closed"));
    // Without posix-rename a sibling cannot replace an existing target in
    // one step: the files go alone, where the rename finds its way.
    if (noPosixRename_) return {};
    return ended(Batch(ssh_, sftp_, nextRequestId_, files).upload(cancelled, noPosixRename_));
}

Status SftpSession::ended(Status outcome) {
    // Requests of ours may still be on the wire: nothing more can be said on
    // this connection.
    if (!outcome && !outcome.error().is(ErrorCode::Cancelled)) socket_.shutdown();
    return outcome;
}

}  // namespace vt::sftp
