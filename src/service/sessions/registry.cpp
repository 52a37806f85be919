#include "service/sessions/registry.hpp"

#include <atomic>
#include <thread>

#include "platform/folders.hpp"
#include "service/args.hpp"
#include "service/sessions/browse_queue.hpp"
#include "sites/site_passwords.hpp"

namespace vt {

Result<std::shared_ptr<SessionEntry>> lookupSession(AppState& state, const std::string& id) {
    auto sessions = state.sessions.lock();
    if (!sessions) return fail(std::move(sessions.error()));
    auto it = (**sessions).find(id);
    if (it == (**sessions).end()) return fail("Not connected");
    return it->second;
}

namespace sessions {
namespace {

Result<SshPaths> sshPaths(EventSink& events) {
    auto appData = platform::appDataDir();
    if (!appData) return fail(std::move(appData.error()));
    SshPaths paths;
    paths.appKnownHosts = *appData + "/known_hosts";
    paths.appTrustedCerts = *appData + "/trusted_certificates";
    if (auto home = platform::homeDir()) paths.homeDir = *home;
    // The sink outlives every session and worker.
    paths.log = [&events](LogKind kind, const std::string& text) { emitLog(events, {kind, text, {}}); };
    return paths;
}

template <class T>
Result<T> reconnectOnce(SessionEntry& entry, const Opener& open, const BrowseOp<T>& op) {
    auto guard = entry.browse.lock();
    if (!guard) return fail(std::move(guard.error()));
    std::unique_ptr<RemoteSession>& browse = **guard;
    platform::AbortScope scope(entry.abort);
    if (!browse) {
        auto opened = open(entry.params, entry.paths);
        if (!opened) return fail(std::move(opened.error()));
        browse = std::move(*opened);
    }
    auto first = op(*browse);
    // A server that stayed quiet for the whole idle limit is not dead in a way
    // a fresh login mends; asking again would only double the wait. A session
    // being disconnected is not reopened either.
    if (first || entry.abort->aborted() || browse->timedOut() || browse->isAlive()) return first;
    // The connection is dead (the server dropped it while idle, say): open a
    // fresh one with the saved parameters and try exactly once more.
    auto reopened = open(entry.params, entry.paths);
    if (!reopened) return fail(std::move(reopened.error()));
    browse = std::move(*reopened);  // the dead one goes without a goodbye
    return op(*browse);
}

}  // namespace

Result<Listing> withBrowse(SessionEntry& entry, const Opener& open, const BrowseOp<Listing>& op) {
    return reconnectOnce(entry, open, op);
}

Status withBrowse(SessionEntry& entry, const Opener& open, const BrowseOp<void>& op) {
    return reconnectOnce(entry, open, op);
}

Result<ConnectResult> connect(CommandContext& ctx, ConnParams params, const Opener& open,
                              std::shared_ptr<platform::SocketAbort> abort, unsigned transferConnections) {
    auto paths = sshPaths(ctx.events);
    if (!paths) return fail(std::move(paths.error()));
    if (params.password.empty() && params.siteId) {
        auto saved = readSitePassword(*params.siteId);
        if (!saved) return fail(std::move(saved.error()));
        if (*saved) params.password = **saved;
    }

    std::unique_ptr<RemoteSession> session;
    {
        platform::AbortScope scope(abort);
        auto opened = open(params, *paths);
        if (!opened) return fail(std::move(opened.error()));
        session = std::move(*opened);
    }
    auto welcome = session->welcome();
    auto cwd = session->currentDir();
    if (!cwd) return fail(std::move(cwd.error()));  // released without close

    // Only a successful connect uses up a number.
    params.trustHostKey.reset();
    params.trustCertificate.reset();
    std::string id = "s" + std::to_string(ctx.state.takeId());
    auto entry = std::make_shared<SessionEntry>();
    entry->abort = std::move(abort);
    entry->queue = BrowseQueue::start(entry->abort);
    ctx.state.threads.keep(entry->queue);
    entry->jobs = startTransferWorker(ctx.events, params, *paths, ctx.state.threads, transferConnections);
    entry->params = std::move(params);
    entry->paths = std::move(*paths);
    **entry->browse.lock() = std::move(session);  // a fresh lock cannot be poisoned

    auto registry = ctx.state.sessions.lock();
    if (!registry) {
        entry->queue->stop();
        return fail(std::move(registry.error()));
    }
    (**registry)[id] = std::move(entry);
    return ConnectResult{id, std::move(welcome), std::move(*cwd)};
}

Status disconnect(AppState& state, const std::string& sessionId) {
    std::shared_ptr<SessionEntry> entry;
    {
        auto registry = state.sessions.lock();
        if (!registry) return fail(std::move(registry.error()));
        auto it = (**registry).find(sessionId);
        if (it == (**registry).end()) return {};
        entry = std::move(it->second);
        (**registry).erase(it);
    }
    // Answered at once: a command still running has its sockets shut and
    // fails with its connection text, commands still waiting are answered
    // "Not connected", and the goodbye is said on the session's own thread.
    // The transfer worker finishes its queue on its own connection.
    entry->queue->close([entry] {
        if (auto guard = entry->browse.lock()) {
            std::unique_ptr<RemoteSession> browse = std::move(**guard);
            if (browse) browse->close();
        }
    });
    return {};
}

namespace {

Reply nothing(const Status& s) {
    if (!s) return fail(s.error());
    return Json(nullptr);
}

// The part of a remote command that runs on the session's queue.
using RemoteWork = std::function<Reply(SessionEntry&)>;

// Looks the session up and queues one operation on it. The entry is held
// until the work has run, even if the session is disconnected meanwhile.
void queueOnSession(CommandContext& ctx, const std::string& command, const std::string& id,
                    const Responder& reply, RemoteWork work) {
    auto entry = lookupSession(ctx.state, id);
    if (!entry) return reply(fail(std::move(entry.error())));
    (*entry)->queue->post([entry = *entry, command, reply, work = std::move(work)](bool run) {
        auto outcome = std::make_shared<Reply>(fail("Not connected"));
        try {
            if (run) *outcome = work(*entry);
        } catch (const std::exception& e) {
            *outcome = fail("task `" + command + "` failed: " + e.what());
        } catch (...) {
            *outcome = fail("task `" + command + "` failed");
        }
        return [reply, outcome] { reply(std::move(*outcome)); };
    });
}

// A connect in progress, on a thread of its own so that a silent server
// holds no shared thread; stopping it at shutdown throws its switch.
class ConnectThread final : public SessionThread {
public:
    static std::shared_ptr<ConnectThread> start(
        std::function<void(std::shared_ptr<platform::SocketAbort>)> run) {
        std::shared_ptr<ConnectThread> t(new ConnectThread);
        t->thread_ = std::thread([c = t.get(), run = std::move(run)] {
            run(c->abort_);
            c->finished_ = true;
        });
        return t;
    }
    ~ConnectThread() override {
        if (thread_.joinable()) thread_.detach();
    }
    void stop() override { abort_->abort(); }
    void join() override {
        if (thread_.joinable()) thread_.join();
    }
    bool finished() const override { return finished_; }

private:
    ConnectThread() = default;
    std::shared_ptr<platform::SocketAbort> abort_ = std::make_shared<platform::SocketAbort>();
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

// How many worker connections the session's transfers may use: the
// optional `simultaneousTransfers`, 1 to 10. A caller that leaves it out gets
// one, and with it jobs run strictly one after another.
Result<unsigned> transferConnections(const Json& args) {
    if (!args.is_object() || !args.contains("simultaneousTransfers")) return 1u;
    auto n = args::u64(args, "simultaneousTransfers", "connect");
    if (!n) return fail(n.error());
    if (*n < 1 || *n > kMaxTransferConnections)
        return fail(args::error("simultaneousTransfers", "connect",
                                "expected a number from 1 to " + std::to_string(kMaxTransferConnections)));
    return static_cast<unsigned>(*n);
}

}  // namespace

void registerCommands(Dispatcher& d, Opener open) {
    d.addQueued("connect", [open](const Json& args, CommandContext& ctx, Responder reply) {
        auto params = args::connParams(args, "params", "connect");
        if (!params) return reply(fail(params.error()));
        auto connections = transferConnections(args);
        if (!connections) return reply(fail(connections.error()));
        // The context is copied: it names the state and the events, which
        // outlive every session thread, while the dispatcher may not.
        auto thread = ConnectThread::start(
            [ctx, params = std::move(*params), open, reply, connections = *connections](auto abort) mutable {
                try {
                    auto result = connect(ctx, std::move(params), open, std::move(abort), connections);
                    reply(result ? Reply(toJson(*result)) : Reply(fail(std::move(result.error()))));
                } catch (const std::exception& e) {
                    reply(fail(std::string("task `connect` failed: ") + e.what()));
                }
            });
        ctx.state.threads.keep(std::move(thread));
    });

    // Never waits for the server: see disconnect().
    d.add("disconnect", CommandKind::Sync, [](const Json& args, CommandContext& ctx) -> Reply {
        auto id = args::string(args, "sessionId", "disconnect");
        if (!id) return fail(id.error());
        return nothing(disconnect(ctx.state, *id));
    });

    d.addQueued("remote_list", [open](const Json& args, CommandContext& ctx, Responder reply) {
        auto id = args::string(args, "sessionId", "remote_list");
        if (!id) return reply(fail(id.error()));
        auto path = args::string(args, "path", "remote_list");
        if (!path) return reply(fail(path.error()));
        queueOnSession(ctx, "remote_list", *id, reply, [open, path = *path](SessionEntry& e) -> Reply {
            auto listing =
                withBrowse(e, open, BrowseOp<Listing>([&](RemoteSession& s) { return s.list(path); }));
            if (!listing) return fail(listing.error());
            return toJson(std::move(*listing));
        });
    });

    d.addQueued("remote_mkdir", [open](const Json& args, CommandContext& ctx, Responder reply) {
        auto id = args::string(args, "sessionId", "remote_mkdir");
        if (!id) return reply(fail(id.error()));
        auto path = args::string(args, "path", "remote_mkdir");
        if (!path) return reply(fail(path.error()));
        queueOnSession(ctx, "remote_mkdir", *id, reply, [open, path = *path](SessionEntry& e) {
            return nothing(
                withBrowse(e, open, BrowseOp<void>([&](RemoteSession& s) { return s.makeDir(path); })));
        });
    });

    d.addQueued("remote_delete", [open](const Json& args, CommandContext& ctx, Responder reply) {
        auto id = args::string(args, "sessionId", "remote_delete");
        if (!id) return reply(fail(id.error()));
        auto path = args::string(args, "path", "remote_delete");
        if (!path) return reply(fail(path.error()));
        auto isDir = args::boolean(args, "isDir", "remote_delete");
        if (!isDir) return reply(fail(isDir.error()));
        queueOnSession(
            ctx, "remote_delete", *id, reply, [open, path = *path, isDir = *isDir](SessionEntry& e) {
                return nothing(withBrowse(e, open, BrowseOp<void>([&](RemoteSession& s) {
                                              return isDir ? s.removeTree(path) : s.removeFile(path);
                                          })));
            });
    });

    d.addQueued("remote_rename", [open](const Json& args, CommandContext& ctx, Responder reply) {
        auto id = args::string(args, "sessionId", "remote_rename");
        if (!id) return reply(fail(id.error()));
        auto from = args::string(args, "from", "remote_rename");
        if (!from) return reply(fail(from.error()));
        auto to = args::string(args, "to", "remote_rename");
        if (!to) return reply(fail(to.error()));
        queueOnSession(ctx, "remote_rename", *id, reply, [open, from = *from, to = *to](SessionEntry& e) {
            return nothing(
                withBrowse(e, open, BrowseOp<void>([&](RemoteSession& s) { return s.rename(from, to); })));
        });
    });
}

}  // namespace sessions
}  // namespace vt
