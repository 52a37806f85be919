#pragma once
// The session registry and the six commands that work on it: connect,
// disconnect and the remote commands with the reconnect-once rule.
#include <functional>
#include <string>

#include "service/dispatcher.hpp"
#include "service/sessions/session_entry.hpp"

namespace vt::sessions {

// Opens a session (the registry's only way to reach a server); replaceable
// so tests can count opens or fail them.
using Opener = std::function<Result<std::unique_ptr<RemoteSession>>(const ConnParams&, const SshPaths&)>;

// Opens under `abort`, which stays the switch of the session's browse
// connections. The session's transfers use up to `transferConnections`
// worker connections.
Result<ConnectResult> connect(CommandContext& ctx, ConnParams params, const Opener& open,
                              std::shared_ptr<platform::SocketAbort> abort, unsigned transferConnections = 1);
Status disconnect(AppState& state, const std::string& sessionId);

// Runs `op` on the entry's browse connection under the entry lock, opening a
// connection when there is none and reopening once when the operation failed
// and the connection no longer answers.
template <class T>
using BrowseOp = std::function<Result<T>(RemoteSession&)>;
Result<Listing> withBrowse(SessionEntry& entry, const Opener& open, const BrowseOp<Listing>& op);
Status withBrowse(SessionEntry& entry, const Opener& open, const BrowseOp<void>& op);

// The commands, with the opener to use (openSession in the application).
void registerCommands(Dispatcher& d, Opener open);

}  // namespace vt::sessions
