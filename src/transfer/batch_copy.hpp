#pragma once
// Small files of a folder job copied several at a time over one connection,
// on a session that can keep their requests in flight together. Each file
// lands as it would alone: through a part file beside the target that takes
// the target's name only when whole (an upload's checked for its size and
// given the old file's permissions first). A file the
// batch could not finish is copied alone afterwards, which reports its
// failure with the usual text (and, after a dropped link, is where any
// retry happens).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/events.hpp"
#include "core/result.hpp"
#include "remote/remote_session.hpp"
#include "transfer/retry.hpp"
#include "transfer/transfer_progress.hpp"
#include "transfer/transfer_queue.hpp"
#include "transfer/tree_walk.hpp"

namespace vt {

// Files below this size may share a batch; a batch holds at most
// kBatchFiles of them and kBatchBytes in all, so its buffers stay small.
inline constexpr std::uint64_t kBatchFileLimit = 1024 * 1024;
inline constexpr std::size_t kBatchFiles = 16;
inline constexpr std::uint64_t kBatchBytes = 1024 * 1024;

// How many files from the front of `files` form the next batch: 0 or 1 when
// a batch is no gain (the job is not a folder, or the first file is large).
std::size_t batchLength(const TransferJob& job, const RemoteSession& session,
                        std::span<const FileCopy> files);

// Copies the files, in batch and then alone where needed (over `connection`,
// which a dropped link has `open` replace); the first failure ends it with
// that file's text.
Status copyBatch(const TransferJob& job, std::unique_ptr<RemoteSession>& connection,
                 const SessionOpener& open, EventSink& events, std::span<const FileCopy> files,
                 TransferProgress& progress);

}  // namespace vt
