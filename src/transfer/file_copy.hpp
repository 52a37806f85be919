#pragma once
// Copying one file of a job over a connection: a download lands in a part
// file that replaces the target only when whole; an upload is checked
// against the size the server then holds.
#include <cstdint>
#include <memory>
#include <optional>

#include "core/result.hpp"
#include "remote/remote_session.hpp"
#include "transfer/local_files.hpp"
#include "transfer/transfer_progress.hpp"
#include "transfer/tree_walk.hpp"

namespace vt {

// The part file of a download to `target`, its folder made first.
Result<std::unique_ptr<PartFile>> openPartFile(const std::string& target);

// `announced` is the size the server gave before the download, if any.
Status downloadFile(RemoteSession& session, const FileCopy& f, TransferProgress& progress,
                    std::optional<std::uint64_t> announced);

Status uploadFile(RemoteSession& session, const FileCopy& f, TransferProgress& progress);

}  // namespace vt
