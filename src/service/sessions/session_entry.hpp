#pragma once
// One open session in the registry. Shared, so a command can keep using it
// after it let go of the registry lock.
#include <memory>

#include "core/poison_mutex.hpp"
#include "core/wire.hpp"
#include "platform/socket_abort.hpp"
#include "remote/remote_session.hpp"
#include "transfer/transfer_queue.hpp"

namespace vt {

namespace sessions {
class BrowseQueue;
}

struct SessionEntry {
    std::shared_ptr<JobSender> jobs;
    ConnParams params;  // saved password filled in, trustHostKey cleared
    SshPaths paths;
    PoisonMutex<std::unique_ptr<RemoteSession>> browse;
    // Every browse connection of the session is opened under this switch, so
    // disconnect can cut a running command short from another thread.
    std::shared_ptr<platform::SocketAbort> abort;
    // The session's remote commands, one after another.
    std::shared_ptr<sessions::BrowseQueue> queue;
};

// The registry lookup: the entry, "Not connected", or the poisoned-lock text.
Result<std::shared_ptr<SessionEntry>> lookupSession(AppState& state, const std::string& id);

}  // namespace vt
