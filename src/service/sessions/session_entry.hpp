#pragma once
// One open session in the registry. Shared, so a command can keep using it
// after it let go of the registry lock.
#include <memory>

#include "core/poison_mutex.hpp"
#include "core/wire.hpp"
#include "remote/remote_session.hpp"
#include "transfer/transfer_queue.hpp"

namespace vt {

struct SessionEntry {
    std::shared_ptr<JobSender> jobs;
    ConnParams params;  // saved password filled in, trustHostKey cleared
    SshPaths paths;
    PoisonMutex<std::unique_ptr<RemoteSession>> browse;
};

// The registry lookup: the entry, "Not connected", or the poisoned-lock text.
Result<std::shared_ptr<SessionEntry>> lookupSession(AppState& state, const std::string& id);

}  // namespace vt
