// Uploads over SFTP. The user-facing contract is the chunk loop's: the
// source is read in pieces of at most 64 KiB, progress is reported for each
// piece once the server has acknowledged all of it, and a cancel is honoured
// after each one.
//
// Underneath, the requests are written by hand (SSH_FXP_OPEN, SSH_FXP_WRITE
// with an explicit offset, SSH_FXP_CLOSE) so that a large upload can spread
// its pieces over two SFTP channels of the same connection. One channel moves
// at most the server's window (2 MiB for OpenSSH) per round trip; two open on
// the same file move twice that. The second channel's file is opened without
// truncation once the first channel's open has created or truncated it.
//
// libssh2 runs non-blocking here. It keeps one half-sent packet per
// connection, not per channel: after a call returns EAGAIN having started a
// packet, the next call that may send must be that same call, or the rest of
// the packet is taken for the other call's and both channels are garbled. So
// a call left blocked on sending is repeated, alone, until it gets through.
#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "remote/sftp/sftp_session.hpp"
#include "remote/sftp/sftp_wire.hpp"
#include "remote/sftp/socket_wait.hpp"
#include "remote/sftp/ssh_error.hpp"

namespace vt::sftp {

namespace {

using Clock = std::chrono::steady_clock;

// Data per SSH_FXP_WRITE: every server takes this much (OpenSSH up to
// 256 KiB; the draft asks servers to accept packets of 34000 bytes).
constexpr std::size_t kRequestData = 32768;
// Requests formed but not yet taken by a channel, per channel: enough to
// keep the channel busy between two turns of the loop.
constexpr std::size_t kQueueAhead = 2 * kChunkSize;
// A reply larger than this is not one we can be owed; stray data replies
// to reads libssh2 abandoned are at most about 32 KiB.
constexpr std::uint32_t kMaxReply = 1024 * 1024;

enum class LaneState {
    Opening,  // SSH_FXP_OPEN sent, no answer yet
    Open,     // carries write requests
    Closing,  // SSH_FXP_CLOSE sent, no answer yet
    Closed,   // finished with
    Unused,   // the second channel's open failed: not used for this upload
};

// One SFTP channel carrying this upload's requests.
struct Lane {
    Lane(LIBSSH2_CHANNEL* c, bool secondChannel) : channel(c), second(secondChannel) {}

    LIBSSH2_CHANNEL* channel;
    bool second;  // the second channel, which may be given up before it carried data
    LaneState state = LaneState::Opening;
    std::uint32_t openId = 0;
    std::uint32_t closeId = 0;
    std::string handle;
    std::string out;  // requests formed; out[sent..] not yet taken by the channel
    std::size_t sent = 0;
    std::string in;  // bytes received; in[parsed..] not yet a whole packet
    std::size_t parsed = 0;
    std::size_t unanswered = 0;  // data bytes in write requests without an answer
    std::size_t requests = 0;    // write requests without an answer
    bool carried = false;        // a write request was formed for this lane

    std::size_t unsent() const { return out.size() - sent; }
};

struct Request {
    std::size_t lane;
    std::uint64_t chunk;  // index of the source read the data came from
    std::uint32_t bytes;
};

struct Chunk {
    std::size_t size;
    std::size_t unanswered;  // its write requests without an answer
};

// The call to repeat before any other, when it stopped half-way through
// sending a packet.
enum class Op { None, Write, Read, OpenSecond };

class Upload {
public:
    Upload(LIBSSH2_SESSION* ssh, int fd, LIBSSH2_SFTP* sftp, SecondChannel& second, std::uint32_t& nextId,
           ByteSource& source, const Progress& progress)
        : ssh_(ssh),
          wait_(ssh, fd),
          second_(second),
          nextId_(nextId),
          source_(source),
          progress_(progress),
          stage_(kChunkSize) {
        lanes_.reserve(2);
        lanes_.emplace_back(libssh2_sftp_get_channel(sftp), false);
    }

    // The transfer's outcome, writing from `start` of the remote file on
    // (which is then opened without truncating it). Afterwards clean() says
    // whether every channel was left between two packets with nothing of
    // ours in flight; if not, the connection must not be used again.
    Status run(const std::string& remote, std::uint64_t start);
    bool clean() const { return clean_; }
    std::size_t channelsUsed() const {
        return static_cast<std::size_t>(
            std::ranges::count_if(lanes_, [](const Lane& l) { return l.carried; }));
    }

private:
    Result<bool> turn();
    Result<bool> retryBlocked();
    Result<bool> openSecond();
    Result<bool> flush(std::size_t lane);
    Result<bool> pull(std::size_t lane);
    Status parse(std::size_t lane);
    Status answer(std::size_t lane, unsigned char type, std::uint32_t id, const unsigned char* body,
                  std::size_t size);
    bool feed();
    void finish();
    bool done() const;

    void queueOpen(Lane& lane, std::uint32_t flags);
    void queueChunk(std::size_t lane, std::size_t size);
    void queueClose(Lane& lane);
    void reportChunks();
    void halt(Error why) {
        if (!stop_) stop_ = std::move(why);
    }
    // Notes a call that returned EAGAIN in the middle of sending a packet.
    void blockedIn(Op op, std::size_t lane) {
        if (libssh2_session_block_directions(ssh_) & LIBSSH2_SESSION_BLOCK_OUTBOUND) {
            blocked_ = op;
            blockedLane_ = lane;
        }
    }
    // A failure of the connection or of a channel that carried data: the
    // transfer ends with the session's text and the connection is given up.
    Status broken(Error text) {
        clean_ = false;
        return fail(std::move(text));
    }
    // The second channel failed before any data went through it: the upload
    // goes on through the first alone, and the channel is not tried again.
    bool dropSecond(Lane& lane) {
        if (!lane.second || lane.carried) return false;
        lane.state = LaneState::Unused;
        lane.out.clear();
        lane.sent = 0;
        second_.refused = true;
        return true;
    }
    std::size_t window() const { return shortLink_ ? kShortLinkWriteWindow : kWriteWindow; }

    LIBSSH2_SESSION* ssh_;
    SocketWait wait_;
    SecondChannel& second_;
    std::uint32_t& nextId_;
    ByteSource& source_;
    const Progress& progress_;
    std::string remote_;

    std::vector<Lane> lanes_;
    std::vector<std::byte> stage_;  // one source read
    std::unordered_map<std::uint32_t, Request> requests_;
    std::deque<Chunk> chunks_;      // read from the source and not reported yet
    std::uint64_t firstChunk_ = 0;  // index of chunks_.front()
    std::uint64_t offset_ = 0;      // where the next byte read goes in the remote file
    bool sourceDone_ = false;
    bool secondStarting_ = false;  // libssh2_sftp_init under way
    bool shortLink_ = false;
    Clock::time_point openSent_;
    Op blocked_ = Op::None;
    std::size_t blockedLane_ = 0;
    // Why the transfer stops early: a cancel, an unreadable source or a
    // refused request. The requests already formed are seen through and the
    // handles closed before it returns, so the channels stay usable.
    std::optional<Error> stop_;
    std::optional<std::string> refusedOpen_;  // the server's answer to the first open
    bool clean_ = true;
};

Status Upload::run(const std::string& remote, std::uint64_t start) {
    remote_ = remote;
    offset_ = start;
    queueOpen(lanes_[0], wire::kOpenWrite | wire::kOpenCreate | (start > 0 ? 0 : wire::kOpenTruncate));
    openSent_ = Clock::now();
    while (!done()) {
        auto moved = blocked_ != Op::None ? retryBlocked() : turn();
        if (!moved) return broken(std::move(moved.error()));
        if (*moved) {
            wait_.moved();
            continue;
        }
        // Waiting for answers or window space, or to finish a packet.
        if (auto ok = wait_.wait(blocked_ != Op::None ? platform::kWritable : platform::kReadable); !ok)
            return broken(std::move(ok.error()));
    }
    if (refusedOpen_) return fail(remote + ": " + *refusedOpen_);
    if (stop_) return fail(std::move(*stop_));
    return {};
}

// One round: the second channel's set-up, answers, new requests, sending.
// Stops early when a call is left half-way through sending a packet.
Result<bool> Upload::turn() {
    bool moved = false;
    auto took = [&](const Result<bool>& r) {
        if (r) moved |= *r;
        return r.has_value();
    };
    if (auto r = openSecond(); !took(r)) return r;
    for (std::size_t i = 0; i < lanes_.size() && blocked_ == Op::None; ++i)
        if (auto r = pull(i); !took(r)) return r;
    if (blocked_ != Op::None) return moved;
    moved |= feed();
    finish();
    for (std::size_t i = 0; i < lanes_.size() && blocked_ == Op::None; ++i)
        if (auto r = flush(i); !took(r)) return r;
    return moved;
}

Result<bool> Upload::retryBlocked() {
    Op op = std::exchange(blocked_, Op::None);
    switch (op) {
        case Op::Write:
            return flush(blockedLane_);
        case Op::Read:
            return pull(blockedLane_);
        case Op::OpenSecond:
            return openSecond();
        case Op::None:
            break;
    }
    return false;
}

// Opens the second channel once the upload has read kSecondChannelAfter
// bytes and has more to come; then opens the file on it too. A smaller file
// is over before a second channel would pay for its round trips.
Result<bool> Upload::openSecond() {
    auto wanted = [&] {
        return lanes_.size() == 1 && lanes_[0].state == LaneState::Open && !stop_ && !sourceDone_ &&
               offset_ >= kSecondChannelAfter && !second_.refused;
    };
    bool moved = false;
    if (!second_.sftp) {
        // Once begun, the channel's set-up is seen through even if the
        // upload no longer needs it: libssh2 keeps its state per connection.
        if (!secondStarting_ && !wanted()) return false;
        LIBSSH2_SFTP* sftp = libssh2_sftp_init(ssh_);
        if (!sftp) {
            if (libssh2_session_last_errno(ssh_) == LIBSSH2_ERROR_EAGAIN) {
                secondStarting_ = true;
                blockedIn(Op::OpenSecond, 0);
                return false;
            }
            // Refused (sshd's MaxSessions, for one): one channel it is.
            secondStarting_ = false;
            second_.refused = true;
            return true;
        }
        secondStarting_ = false;
        second_.sftp = sftp;
        moved = true;
    }
    if (!wanted()) return moved;
    lanes_.emplace_back(libssh2_sftp_get_channel(second_.sftp), true);
    queueOpen(lanes_.back(), wire::kOpenWrite);
    return true;
}

Result<bool> Upload::flush(std::size_t index) {
    Lane& lane = lanes_[index];
    bool moved = false;
    while (lane.unsent() > 0) {
        ssize_t n = libssh2_channel_write(lane.channel, lane.out.data() + lane.sent, lane.unsent());
        if (n == LIBSSH2_ERROR_EAGAIN) {
            blockedIn(Op::Write, index);
            break;
        }
        if (n < 0) {
            if (dropSecond(lane)) return true;
            return fail(sessionErrorText(ssh_));
        }
        if (n == 0) break;  // no window space: an adjustment is on its way
        lane.sent += static_cast<std::size_t>(n);
        moved = true;
    }
    if (lane.unsent() == 0) {
        lane.out.clear();
        lane.sent = 0;
    }
    return moved;
}

Result<bool> Upload::pull(std::size_t index) {
    Lane& lane = lanes_[index];
    if (lane.state == LaneState::Closed || lane.state == LaneState::Unused) return false;
    bool moved = false;
    char buf[16384];
    while (true) {
        ssize_t n = libssh2_channel_read(lane.channel, buf, sizeof buf);
        if (n == LIBSSH2_ERROR_EAGAIN) {
            blockedIn(Op::Read, index);
            break;
        }
        if (n < 0 || (n == 0 && libssh2_channel_eof(lane.channel))) {
            if (dropSecond(lane)) return true;
            return fail(n < 0 ? sessionErrorText(ssh_)
                              : sessionText(LIBSSH2_ERROR_CHANNEL_CLOSED, "the SFTP channel was closed"));
        }
        if (n == 0) break;
        if (lane.parsed == lane.in.size()) {
            lane.in.clear();
            lane.parsed = 0;
        }
        lane.in.append(buf, static_cast<std::size_t>(n));
        moved = true;
        if (auto ok = parse(index); !ok) return fail(std::move(ok.error()));
        if (lane.state == LaneState::Closed || lane.state == LaneState::Unused) break;
    }
    return moved;
}

Status Upload::parse(std::size_t index) {
    Lane& lane = lanes_[index];
    while (lane.in.size() - lane.parsed >= 4) {
        const auto* p = reinterpret_cast<const unsigned char*>(lane.in.data()) + lane.parsed;
        std::uint32_t length = wire::getU32(p);
        if (length < 5 || length > kMaxReply)
            return fail(sessionText(LIBSSH2_ERROR_SFTP_PROTOCOL, "malformed SFTP packet"));
        if (lane.in.size() - lane.parsed < 4 + std::size_t{length}) break;
        lane.parsed += 4 + length;
        if (auto ok = answer(index, p[4], wire::getU32(p + 5), p + 9, length - 5); !ok) return ok;
    }
    // Keep the unparsed tail at the front once most of the buffer is spent.
    if (lane.parsed > 64 * 1024) {
        lane.in.erase(0, lane.parsed);
        lane.parsed = 0;
    }
    return {};
}

// One packet from the server: an answer to one of our requests, or a stray
// answer to a read libssh2 gave up on, which is dropped as libssh2 would.
Status Upload::answer(std::size_t index, unsigned char type, std::uint32_t id, const unsigned char* body,
                      std::size_t size) {
    Lane& lane = lanes_[index];
    const bool status = type == wire::kStatus && size >= 4;
    const std::uint32_t code = status ? wire::getU32(body) : 0;
    auto malformed = [] { return fail(sessionText(LIBSSH2_ERROR_SFTP_PROTOCOL, "malformed SFTP answer")); };

    if (lane.state == LaneState::Opening && id == lane.openId) {
        if (type == wire::kHandle && size >= 4 && wire::getU32(body) <= size - 4 &&
            wire::getU32(body) <= 256) {
            lane.handle.assign(reinterpret_cast<const char*>(body) + 4, wire::getU32(body));
            lane.state = LaneState::Open;
            if (index == 0) shortLink_ = Clock::now() - openSent_ < kShortRoundTrip;
            return {};
        }
        if (!status) return malformed();
        // The server will not open the file twice: one channel it is.
        if (dropSecond(lane)) return {};
        lane.state = LaneState::Closed;
        refusedOpen_ = sftpStatusText(code);
        return {};
    }
    if (lane.state == LaneState::Closing && id == lane.closeId) {
        if (!status) return malformed();
        lane.state = LaneState::Closed;
        // The server's answer to the close is the last word on the file (a
        // deferred write error shows up here).
        if (code != LIBSSH2_FX_OK) halt(sftpStatusText(code));
        return {};
    }
    auto it = requests_.find(id);
    if (it == requests_.end() || it->second.lane != index) return {};
    if (!status) return malformed();
    Request request = it->second;
    requests_.erase(it);
    lane.unanswered -= request.bytes;
    lane.requests -= 1;
    // A refused write ends the transfer; the data of requests after it may
    // have been written, but none of it is counted.
    if (code != LIBSSH2_FX_OK) halt(sftpStatusText(code));
    chunks_[request.chunk - firstChunk_].unanswered -= 1;
    reportChunks();
    return {};
}

// Reports, in order, the chunks whose every request the server has
// acknowledged. Nothing is reported once the transfer is stopping.
void Upload::reportChunks() {
    while (!stop_ && !chunks_.empty() && chunks_.front().unanswered == 0) {
        std::size_t size = chunks_.front().size;
        chunks_.pop_front();
        ++firstChunk_;
        if (progress_ && !progress_(size)) halt(kCancelled);
    }
}

// Reads from the source while a channel has room, handing each chunk to the
// channel with the least data unanswered.
bool Upload::feed() {
    bool moved = false;
    while (!stop_ && !sourceDone_) {
        std::size_t best = lanes_.size();
        for (std::size_t i = 0; i < lanes_.size(); ++i) {
            const Lane& l = lanes_[i];
            if (l.state != LaneState::Open || l.unanswered >= window() || l.unsent() >= kQueueAhead) continue;
            if (best == lanes_.size() || l.unanswered < lanes_[best].unanswered) best = i;
        }
        if (best == lanes_.size()) break;
        auto got = source_.read(stage_);
        if (!got) {
            halt(std::move(got.error()));
            break;
        }
        if (*got == 0) {
            sourceDone_ = true;
            break;
        }
        queueChunk(best, *got);
        moved = true;
    }
    return moved;
}

// Closes the handles once every request formed has its answer and nothing
// more will be formed.
void Upload::finish() {
    if (!sourceDone_ && !stop_) return;
    for (const Lane& l : lanes_)
        if (l.state == LaneState::Opening || l.requests > 0 || l.unsent() > 0) return;
    for (Lane& l : lanes_)
        if (l.state == LaneState::Open) queueClose(l);
}

bool Upload::done() const {
    if (secondStarting_) return false;
    return std::ranges::all_of(
        lanes_, [](const Lane& l) { return l.state == LaneState::Closed || l.state == LaneState::Unused; });
}

void Upload::queueOpen(Lane& lane, std::uint32_t flags) {
    lane.openId = nextId_++;
    std::string body;
    body.push_back(static_cast<char>(wire::kOpen));
    wire::putU32(body, lane.openId);
    wire::putString(body, remote_);
    wire::putU32(body, flags);
    wire::putU32(body, wire::kAttrPermissions);
    wire::putU32(body, 0644);
    wire::putPacket(lane.out, body);
}

void Upload::queueChunk(std::size_t index, std::size_t size) {
    Lane& lane = lanes_[index];
    if (lane.sent >= kQueueAhead) {
        lane.out.erase(0, lane.sent);
        lane.sent = 0;
    }
    const std::uint64_t chunk = firstChunk_ + chunks_.size();
    chunks_.push_back({size, 0});
    for (std::size_t at = 0; at < size; at += kRequestData) {
        const auto bytes = static_cast<std::uint32_t>(std::min(kRequestData, size - at));
        const std::uint32_t id = nextId_++;
        // type, id, handle, offset, data length, then the data (§6.4)
        wire::putU32(lane.out, static_cast<std::uint32_t>(1 + 4 + 4 + lane.handle.size() + 8 + 4 + bytes));
        lane.out.push_back(static_cast<char>(wire::kWrite));
        wire::putU32(lane.out, id);
        wire::putString(lane.out, lane.handle);
        wire::putU64(lane.out, offset_ + at);
        wire::putString(lane.out, std::string_view(reinterpret_cast<const char*>(stage_.data()) + at, bytes));
        requests_.emplace(id, Request{index, chunk, bytes});
        chunks_.back().unanswered += 1;
        lane.unanswered += bytes;
        lane.requests += 1;
    }
    lane.carried = true;
    offset_ += size;
}

void Upload::queueClose(Lane& lane) {
    lane.closeId = nextId_++;
    std::string body;
    body.push_back(static_cast<char>(wire::kClose));
    wire::putU32(body, lane.closeId);
    wire::putString(body, lane.handle);
    wire::putPacket(lane.out, body);
    lane.state = LaneState::Closing;
}

}  // namespace

std::size_t SftpSession::lastUploadChannels() {
    std::lock_guard lock(mu_);
    return lastUploadChannels_;
}

Status SftpSession::upload(ByteSource& source, const std::string& remote, const Progress& progress) {
    return uploadAt(source, remote, 0, progress);
}

Status SftpSession::uploadAt(ByteSource& source, const std::string& remote, std::uint64_t offset,
                             const Progress& progress) {
    std::lock_guard lock(mu_);
    if (!sftp_)
        return fail(
            Error{ErrorCode::LinkLost, sessionText(LIBSSH2_ERROR_SOCKET_DISCONNECT, "session closed")});
    if (auto ok = checkNoNul(remote); !ok) return fail(remote + ": " + ok.error().message);
    Upload upload(ssh_, socket_.fd(), sftp_, second_, nextRequestId_, source, progress);
    Status outcome;
    {
        NonBlocking nonBlocking(ssh_);
        outcome = upload.run(remote, offset);
    }
    lastUploadChannels_ = upload.channelsUsed();
    if (!upload.clean()) {
        // A channel may have been left in the middle of a packet: nothing
        // more can be said on this connection.
        socket_.shutdown();
        if (!outcome && !outcome.error().is(ErrorCode::Cancelled)) outcome.error().code = ErrorCode::LinkLost;
        return outcome;
    }
    if (!outcome && outcome.error().is(ErrorCode::Cancelled))
        libssh2_sftp_unlink_ex(sftp_, remote.data(), static_cast<unsigned>(remote.size()));
    return outcome;
}

}  // namespace vt::sftp
