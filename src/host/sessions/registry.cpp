#include "host/sessions/registry.hpp"

#include "host/args.hpp"
#include "platform/folders.hpp"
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

Result<SshPaths> sshPaths() {
    auto appData = platform::appDataDir();
    if (!appData) return fail(std::move(appData.error()));
    SshPaths paths;
    paths.appKnownHosts = *appData + "/known_hosts";
    if (auto home = platform::homeDir()) paths.homeDir = *home;
    return paths;
}

template <class T>
Result<T> reconnectOnce(SessionEntry& entry, const Opener& open, const BrowseOp<T>& op) {
    auto guard = entry.browse.lock();
    if (!guard) return fail(std::move(guard.error()));
    std::unique_ptr<RemoteSession>& browse = **guard;
    if (!browse) {
        auto opened = open(entry.params, entry.paths);
        if (!opened) return fail(std::move(opened.error()));
        browse = std::move(*opened);
    }
    auto first = op(*browse);
    // A server that stayed quiet for the whole idle limit is not dead in a way
    // a fresh login mends; asking again would only double the wait.
    if (first || browse->timedOut() || browse->isAlive()) return first;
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

Result<ConnectResult> connect(CommandContext& ctx, ConnParams params, const Opener& open) {
    auto paths = sshPaths();
    if (!paths) return fail(std::move(paths.error()));
    if (params.password.empty() && params.siteId) {
        auto saved = readSitePassword(*params.siteId);
        if (!saved) return fail(std::move(saved.error()));
        if (*saved) params.password = **saved;
    }

    auto session = open(params, *paths);
    if (!session) return fail(std::move(session.error()));
    auto welcome = (*session)->welcome();
    auto cwd = (*session)->currentDir();
    if (!cwd) return fail(std::move(cwd.error()));  // released without close

    // Only a successful connect uses up a number.
    params.trustHostKey.reset();
    std::string id = "s" + std::to_string(ctx.state.takeId());
    auto entry = std::make_shared<SessionEntry>();
    entry->jobs = startTransferWorker(ctx.events, params, *paths);
    entry->params = std::move(params);
    entry->paths = std::move(*paths);
    **entry->browse.lock() = std::move(*session);  // a fresh lock cannot be poisoned

    auto registry = ctx.state.sessions.lock();
    if (!registry) return fail(std::move(registry.error()));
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
    // Once removed, disconnect succeeds whatever happens to the goodbye. The
    // transfer worker finishes its queue on its own connection.
    if (auto guard = entry->browse.lock()) {
        std::unique_ptr<RemoteSession> browse = std::move(**guard);
        if (browse) browse->close();
    }
    return {};
}

namespace {

Reply nothing(const Status& s) {
    if (!s) return fail(s.error());
    return Json(nullptr);
}

// Looks the session up and runs one operation on its browse connection.
template <class T>
Result<T> onSession(CommandContext& ctx, const std::string& id, const Opener& open, const BrowseOp<T>& op) {
    auto entry = lookupSession(ctx.state, id);
    if (!entry) return fail(std::move(entry.error()));
    return withBrowse(**entry, open, op);
}

}  // namespace

void registerCommands(Dispatcher& d, Opener open) {
    d.add("connect", CommandKind::Async, [open](const Json& args, CommandContext& ctx) -> Reply {
        auto params = args::connParams(args, "params", "connect");
        if (!params) return fail(params.error());
        auto result = connect(ctx, std::move(*params), open);
        if (!result) return fail(result.error());
        return toJson(*result);
    });

    d.add("disconnect", CommandKind::Async, [](const Json& args, CommandContext& ctx) -> Reply {
        auto id = args::string(args, "sessionId", "disconnect");
        if (!id) return fail(id.error());
        return nothing(disconnect(ctx.state, *id));
    });

    d.add("remote_list", CommandKind::Async, [open](const Json& args, CommandContext& ctx) -> Reply {
        auto id = args::string(args, "sessionId", "remote_list");
        if (!id) return fail(id.error());
        auto path = args::string(args, "path", "remote_list");
        if (!path) return fail(path.error());
        auto listing = onSession<Listing>(ctx, *id, open, [&](RemoteSession& s) { return s.list(*path); });
        if (!listing) return fail(listing.error());
        return toJson(std::move(*listing));
    });

    d.add("remote_mkdir", CommandKind::Async, [open](const Json& args, CommandContext& ctx) -> Reply {
        auto id = args::string(args, "sessionId", "remote_mkdir");
        if (!id) return fail(id.error());
        auto path = args::string(args, "path", "remote_mkdir");
        if (!path) return fail(path.error());
        return nothing(onSession<void>(ctx, *id, open, [&](RemoteSession& s) { return s.makeDir(*path); }));
    });

    d.add("remote_delete", CommandKind::Async, [open](const Json& args, CommandContext& ctx) -> Reply {
        auto id = args::string(args, "sessionId", "remote_delete");
        if (!id) return fail(id.error());
        auto path = args::string(args, "path", "remote_delete");
        if (!path) return fail(path.error());
        auto isDir = args::boolean(args, "isDir", "remote_delete");
        if (!isDir) return fail(isDir.error());
        return nothing(onSession<void>(ctx, *id, open, [&](RemoteSession& s) {
            return *isDir ? s.removeTree(*path) : s.removeFile(*path);
        }));
    });

    d.add("remote_rename", CommandKind::Async, [open](const Json& args, CommandContext& ctx) -> Reply {
        auto id = args::string(args, "sessionId", "remote_rename");
        if (!id) return fail(id.error());
        auto from = args::string(args, "from", "remote_rename");
        if (!from) return fail(from.error());
        auto to = args::string(args, "to", "remote_rename");
        if (!to) return fail(to.error());
        return nothing(onSession<void>(ctx, *id, open, [&](RemoteSession& s) { return s.rename(*from, *to); }));
    });
}

}  // namespace sessions
}  // namespace vt
