#pragma once
// Copying one file of a job over the job's connection, carrying on after a
// dropped link: a download lands in a part file that replaces the target only
// when whole and is kept after a failure, so that a later try resumes it; an
// upload continues at the size the server holds, and is checked against the
// size the server holds at the end.
#include <cstdint>
#include <optional>

#include "core/result.hpp"
#include "transfer/retry.hpp"
#include "transfer/transfer_progress.hpp"
#include "transfer/tree_walk.hpp"

namespace vt {

// How much of a kept download is fetched again and compared before the rest
// is appended to it: bytes the server no longer has the same start afresh.
inline constexpr std::uint64_t kResumeOverlap = kChunkSize;

// `announced` is the size the server gave before the download, if any.
Status downloadFile(CopyContext& cx, const FileCopy& f, TransferProgress& progress,
                    std::optional<std::uint64_t> announced);

Status uploadFile(CopyContext& cx, const FileCopy& f, TransferProgress& progress);

}  // namespace vt
