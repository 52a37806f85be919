#pragma once
// What one job copies: its files, found before the first byte moves (a
// folder job walks its tree and, for an upload, makes the remote folders),
// and the copy of one of them in the job's direction.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "remote/remote_session.hpp"
#include "transfer/retry.hpp"
#include "transfer/transfer_progress.hpp"
#include "transfer/transfer_queue.hpp"
#include "transfer/tree_walk.hpp"

namespace vt {

struct JobFiles {
    std::vector<FileCopy> files;
    // The size the server gave for a single-file download, if any.
    std::optional<std::uint64_t> announced;
    // The remote folders a folder upload makes, by depth: the parent of every
    // folder of a level is in the level before. Empty once they are made.
    std::vector<std::vector<std::string>> dirLevels;
};

// Gathers the job's files over `session` and sets the progress total.
// `skipped` receives what a folder download left out and why. A folder
// upload also makes its remote folders, unless `leaveDirs` leaves them in
// `dirLevels` for the caller to make (see makeDir).
Result<JobFiles> gatherFiles(const TransferJob& job, RemoteSession& session, TransferProgress& progress,
                             std::vector<std::string>& skipped, bool leaveDirs = false);

// Makes one remote folder of an upload. Folders that exist already are no
// obstacle, so failures are ignored; a folder that truly cannot be made shows
// up as the failing upload.
void makeDir(RemoteSession& session, const std::string& dir);

// Names the file in the progress account and copies it over the slot's
// connection, which a dropped link replaces through `open` (see
// withRetries); the slot may be empty afterwards.
Status copyOne(const TransferJob& job, std::unique_ptr<RemoteSession>& connection, const SessionOpener& open,
               EventSink& events, const FileCopy& f, TransferProgress& progress,
               std::optional<std::uint64_t> announced);

// Empty files never reach the progress callback, so the flag is also read
// before each file starts: a folder of many empty files can still be stopped.
Status stopIfCancelled(const TransferJob& job);

}  // namespace vt
