#include "transfer/parallel_runner.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "core/log_event.hpp"
#include "transfer/batch_copy.hpp"
#include "transfer/job_files.hpp"
#include "transfer/transfer_event.hpp"
#include "transfer/transfer_log.hpp"
#include "transfer/transfer_progress.hpp"
#include "transfer/tree_walk.hpp"

namespace vt {
namespace {

bool cancelled(const TransferJob& job) { return job.cancel && job.cancel->load(); }

// The path a job writes below, in a form that compares by prefix.
std::string targetOf(const TransferJob& job) {
    std::string t = job.direction == Direction::Download
                        ? std::filesystem::path(job.localPath).lexically_normal().string()
                        : job.remotePath;
    while (t.size() > 1 && t.back() == '/') t.pop_back();
    return t;
}

bool inside(const std::string& inner, const std::string& outer) {
    if (outer == "/") return true;
    return inner == outer ||
           (inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/');
}

// Two jobs that would write the same files: one's target is the other's or
// lies below it, on the same side of the connection.
bool overlap(const TransferJob& a, const TransferJob& b) {
    if (a.direction != b.direction) return false;
    const std::string ta = targetOf(a), tb = targetOf(b);
    return inside(ta, tb) || inside(tb, ta);
}

}  // namespace

struct ParallelRunner::Running {
    Running(EventSink& events, TransferJob j) : job(std::move(j)), progress(events, job.id, job.cancel) {}

    TransferJob job;
    TransferProgress progress;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    bool gathering = false;
    bool gathered = false;
    // A folder download lists its folders on whichever slots are free; the
    // files start once every folder is listed, so the total is known first.
    bool walks = false;
    std::vector<RemoteFolder> folders;  // still to list
    unsigned listing = 0;
    // A folder upload makes its remote folders a level at a time, each level
    // on every free slot, before its files start.
    bool found = false;  // the gathering is over
    std::size_t level = 0;
    std::size_t nextDir = 0;
    std::vector<std::string> dirsBack;  // of a slot that could not connect
    unsigned making = 0;
    JobFiles work;  // not changed once gathered, so slots read it unlocked
    std::size_t next = 0;
    std::vector<std::size_t> handedBack;  // files of a slot that could not connect
    unsigned inFlight = 0;
    std::optional<Error> failure;  // the first one ends the job
    std::vector<std::string> skipped;
    bool ending = false;  // its final event is on its way

    bool waiting() const {
        if (failure) return false;
        if (!gathered) {
            if (walks) return !folders.empty();
            if (!found) return !gathering;
            return !dirsBack.empty() || nextDir < work.dirLevels[level].size();
        }
        return !handedBack.empty() || next < work.files.size();
    }
    bool complete() const {
        return !ending && inFlight == 0 &&
               (failure || (gathered && handedBack.empty() && next >= work.files.size()));
    }
};

struct ParallelRunner::Unit {
    std::shared_ptr<Running> job;
    std::optional<std::size_t> file;     // a file to copy
    std::optional<RemoteFolder> folder;  // a folder to list
    std::optional<std::string> dir;      // a remote folder to make
    // None: gather the job's files on one connection.
};

ParallelRunner::ParallelRunner(EventSink& events, SessionOpener open, unsigned connections)
    : events_(events), open_(std::move(open)), limit_(connections < 1 ? 1 : connections) {
    try {
        for (unsigned i = 0; i < limit_; ++i) slots_.emplace_back([this] { slotMain(); });
    } catch (const std::system_error&) {
        if (slots_.empty()) throw;
    }
    limit_ = static_cast<unsigned>(slots_.size());
}

ParallelRunner::~ParallelRunner() {
    stop();
    finish();
}

unsigned ParallelRunner::connections() const {
    std::lock_guard lock(mutex_);
    return limit_;
}

bool ParallelRunner::workWaiting() const {
    for (const auto& r : running_)
        if (r->waiting()) return true;
    return false;
}

bool ParallelRunner::mayStart(const TransferJob& job) const {
    if (running_.empty()) return true;
    if (busy_ >= limit_ || workWaiting()) return false;
    for (const auto& r : running_)
        if (overlap(r->job, job)) return false;
    return true;
}

void ParallelRunner::start(TransferJob job) {
    std::unique_lock lock(mutex_);
    // The cancel flag changes without a word to us, so it is looked at now and then.
    while (!stopping_ && !cancelled(job) && !mayStart(job))
        changed_.wait_for(lock, std::chrono::milliseconds(100));
    if (stopping_ || cancelled(job)) {
        lock.unlock();
        emitTransfer(events_, TransferEvent::bare(job.id, TransferState::Cancelled));
        return;
    }
    // Sent before any slot can see the job, so it comes first.
    emitTransfer(events_, TransferEvent::bare(job.id, TransferState::Active));
    logTransferStarted(events_, job);
    auto r = std::make_shared<Running>(events_, std::move(job));
    if (r->job.direction == Direction::Download && r->job.isDir) {
        r->walks = true;
        r->folders.push_back({r->job.remotePath, r->job.localPath, std::nullopt, nullptr});
    }
    running_.push_back(std::move(r));
    changed_.notify_all();
}

void ParallelRunner::finish() {
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : slots_)
        if (t.joinable()) t.join();
}

void ParallelRunner::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const auto& r : running_) {
            if (r->job.cancel) r->job.cancel->store(true);
            r->progress.halt();
        }
    }
    changed_.notify_all();
}

bool ParallelRunner::takeUnit(Unit& unit) {
    for (const auto& r : running_) {
        // A job cancelled between files takes no further file; the files in
        // flight see the flag at their next chunk.
        if (!r->failure && cancelled(r->job)) {
            r->failure = kCancelled;
            r->progress.halt();
        }
        if (!r->waiting()) continue;
        unit.job = r;
        if (!r->gathered && r->walks) {
            // The newest first keeps the walk depth first, and the list short.
            unit.folder = std::move(r->folders.back());
            r->folders.pop_back();
            ++r->listing;
        } else if (!r->gathered && !r->found) {
            r->gathering = true;
        } else if (!r->gathered) {
            if (!r->dirsBack.empty()) {
                unit.dir = std::move(r->dirsBack.back());
                r->dirsBack.pop_back();
            } else {
                unit.dir = r->work.dirLevels[r->level][r->nextDir++];
            }
            ++r->making;
        } else if (!r->handedBack.empty()) {
            unit.file = r->handedBack.back();
            r->handedBack.pop_back();
        } else {
            unit.file = r->next++;
        }
        ++r->inFlight;
        return true;
    }
    return false;
}

void ParallelRunner::runUnit(Unit& unit, std::unique_ptr<RemoteSession>& connection) {
    Running& r = *unit.job;
    std::optional<Error> failure;
    try {
        if (unit.folder) {
            failure = listFolder(r, *unit.folder, *connection);
        } else if (unit.dir) {
            makeDir(*connection, *unit.dir);
            std::lock_guard lock(mutex_);
            --r.making;
            if (r.dirsBack.empty() && r.making == 0 && r.nextDir == r.work.dirLevels[r.level].size()) {
                r.nextDir = 0;
                r.gathered = ++r.level == r.work.dirLevels.size();
            }
        } else if (!unit.file) {
            std::vector<std::string> skipped;
            auto work = gatherFiles(r.job, *connection, r.progress, skipped, true);
            if (work) {
                std::lock_guard lock(mutex_);
                r.work = std::move(*work);
                r.skipped = std::move(skipped);
                r.found = true;
                r.gathered = r.work.dirLevels.empty();
                // The first file stays here, on a connection that is open
                // already; an idle slot would have to open one for it.
                if (r.gathered && !r.failure && !cancelled(r.job) && r.next < r.work.files.size())
                    unit.file = r.next++;
            } else {
                failure = std::move(work.error());
            }
        }
        if (!failure && unit.file) {
            const FileCopy& f = r.work.files[*unit.file];
            // Small files that follow it go along in one batch where the
            // session can pipeline them.
            std::size_t more = 0;
            if (*unit.file + 1 == r.next) {
                std::lock_guard lock(mutex_);
                if (!r.failure && !cancelled(r.job)) {
                    const std::span<const FileCopy> files(r.work.files);
                    more = batchLength(r.job, *connection, files.subspan(*unit.file)) - 1;
                    more = std::min(more, r.work.files.size() - r.next);
                    r.next += more;
                }
            }
            if (more > 0) {
                const std::span<const FileCopy> batch(&f, more + 1);
                if (auto copied = copyBatch(r.job, connection, open_, events_, batch, r.progress); !copied)
                    failure = std::move(copied.error());
            } else if (auto copied =
                           copyOne(r.job, connection, open_, events_, f, r.progress, r.work.announced);
                       !copied) {
                failure = std::move(copied.error());
            }
        }
    } catch (const std::exception& e) {
        failure = Error(std::string("Transfer failed: ") + e.what());
    }
    // A connection that failed is let go without a goodbye, as after a failed
    // job; one that was only told to stop stays usable, unless the stop came
    // while a dropped one waited to be replaced.
    if ((failure && !failure->is(ErrorCode::Cancelled)) || !connection) {
        connection.reset();
        std::lock_guard lock(mutex_);
        --connected_;
    }
    endUnit(unit, std::move(failure));
}

std::optional<Error> ParallelRunner::listFolder(Running& r, const RemoteFolder& folder,
                                                RemoteSession& session) {
    std::vector<FileCopy> files;
    std::vector<RemoteFolder> folders;
    std::vector<std::string> skipped;
    auto listed = visitRemoteFolder(
        session, r.job.localPath, folder,
        [&](FileCopy f) -> Status {
            files.push_back(std::move(f));
            return {};
        },
        [&](RemoteFolder sub) -> Status {
            folders.push_back(std::move(sub));
            return {};
        },
        &skipped);
    std::lock_guard lock(mutex_);
    --r.listing;
    if (!listed) return std::move(listed.error());
    // Folders go on the list in reverse, so the first listed is taken first.
    r.folders.insert(r.folders.end(), std::make_move_iterator(folders.rbegin()),
                     std::make_move_iterator(folders.rend()));
    r.work.files.insert(r.work.files.end(), std::make_move_iterator(files.begin()),
                        std::make_move_iterator(files.end()));
    r.skipped.insert(r.skipped.end(), std::make_move_iterator(skipped.begin()),
                     std::make_move_iterator(skipped.end()));
    if (r.folders.empty() && r.listing == 0 && !r.failure) {
        std::uint64_t total = 0;
        for (const FileCopy& f : r.work.files) total += f.size;
        r.progress.setTotal(total);
        r.gathered = true;
    }
    return std::nullopt;
}

void ParallelRunner::endUnit(Unit& unit, std::optional<Error> failure) {
    const std::shared_ptr<Running> job = unit.job;
    {
        std::lock_guard lock(mutex_);
        --job->inFlight;
        --busy_;
        if (failure && !job->failure) {
            job->failure = std::move(failure);
            job->progress.halt();
        }
    }
    settle(job);
}

// Ends the job once nothing of it is in flight and nothing is left to take.
// It leaves the running jobs only after its final event, so a job waiting on
// its target never shows "active" before this one's end.
void ParallelRunner::settle(const std::shared_ptr<Running>& job) {
    {
        std::lock_guard lock(mutex_);
        if (!job->complete()) {
            changed_.notify_all();
            return;
        }
        job->ending = true;
    }
    Status outcome;
    if (job->failure) outcome = fail(*job->failure);
    const std::uint64_t transferred = job->progress.transferred();
    logTransferEnded(events_, job->job, outcome, transferred,
                     std::chrono::steady_clock::now() - job->started);
    emitTransfer(events_, jobEnd(job->job.id, outcome, transferred, std::move(job->skipped)));
    {
        std::lock_guard lock(mutex_);
        std::erase(running_, job);
    }
    changed_.notify_all();
}

Result<std::unique_ptr<RemoteSession>> ParallelRunner::openConnection() {
    try {
        return open_();
    } catch (const std::exception& e) {
        return fail(std::string("Transfer failed: ") + e.what());
    }
}

// A folder job will want every connection the session may hold: an idle
// slot opens its own while the first connection gathers the job's work,
// instead of once the work is handed out (a login is several round trips).
// Only once one connection stands, so that a server that takes only one
// refuses this slot rather than the one the job waits on.
ParallelRunner::WarmUp ParallelRunner::warmUp(std::unique_lock<std::mutex>& lock,
                                              std::unique_ptr<RemoteSession>& connection) {
    if (connection || stopping_ || connected_ == 0 || connected_ + warming_ >= limit_) return WarmUp::None;
    const auto folderJob = std::ranges::find_if(running_, [](const std::shared_ptr<Running>& r) {
        return r->job.isDir && !r->failure && !cancelled(r->job);
    });
    if (folderJob == running_.end()) return WarmUp::None;
    const std::uint64_t id = (*folderJob)->job.id;
    ++warming_;
    lock.unlock();
    auto opened = openConnection();
    lock.lock();
    --warming_;
    if (opened) {
        connection = std::move(*opened);
        ++connected_;
        changed_.notify_all();
        return WarmUp::Opened;
    }
    // Refused with another connection up: the session goes on with fewer,
    // and this slot ends.
    --limit_;
    const unsigned left = limit_;
    lock.unlock();
    changed_.notify_all();
    logRefusal(id, opened.error().message, left);
    lock.lock();
    return WarmUp::Refused;
}

void ParallelRunner::logRefusal(std::uint64_t job, std::string why, unsigned left) {
    while (!why.empty() && std::isspace(static_cast<unsigned char>(why.back()))) why.pop_back();
    emitLog(events_, {LogKind::Status,
                      "The server refused one more connection (" + why + "); transfers go on over " +
                          std::to_string(left),
                      job});
}

void ParallelRunner::slotMain() {
    std::unique_ptr<RemoteSession> connection;
    std::unique_lock lock(mutex_);
    for (;;) {
        Unit unit;
        if (!takeUnit(unit)) {
            // Jobs cancelled while every slot was busy elsewhere end here.
            std::vector<std::shared_ptr<Running>> ended;
            for (const auto& r : running_)
                if (r->complete()) ended.push_back(r);
            if (!ended.empty()) {
                lock.unlock();
                for (const auto& r : ended) settle(r);
                lock.lock();
                continue;
            }
            if (finishing_ && running_.empty()) break;
            if (const WarmUp w = warmUp(lock, connection); w == WarmUp::Opened)
                continue;
            else if (w == WarmUp::Refused)
                return;
            changed_.wait(lock);
            continue;
        }
        ++busy_;
        if (!connection) {
            lock.unlock();
            auto opened = openConnection();
            lock.lock();
            if (!opened) {
                if (connected_ > 0) {
                    // The server took our other connections and refused this
                    // one (too many connections, channel refused, a startup
                    // limit): the session goes on with fewer, and this slot's
                    // work goes back to the others.
                    if (unit.folder) {
                        unit.job->folders.push_back(std::move(*unit.folder));
                        --unit.job->listing;
                    } else if (unit.dir) {
                        unit.job->dirsBack.push_back(std::move(*unit.dir));
                        --unit.job->making;
                    } else if (unit.file) {
                        unit.job->handedBack.push_back(*unit.file);
                    } else {
                        unit.job->gathering = false;
                    }
                    --unit.job->inFlight;
                    --busy_;
                    --limit_;
                    const unsigned left = limit_;
                    const std::uint64_t id = unit.job->job.id;
                    lock.unlock();
                    changed_.notify_all();
                    logRefusal(id, opened.error().message, left);
                    return;
                }
                lock.unlock();
                endUnit(unit, std::move(opened.error()));
                lock.lock();
                continue;
            }
            connection = std::move(*opened);
            ++connected_;
        }
        lock.unlock();
        runUnit(unit, connection);
        lock.lock();
    }
    const bool goodbye = !stopping_;
    if (connection) --connected_;
    lock.unlock();
    if (connection && goodbye) connection->close();
}

}  // namespace vt
