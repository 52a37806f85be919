#pragma once
// Resuming into a target that exists already: the user chose to keep the
// bytes a shorter file holds and send only the rest.
//
// A download never writes to the local target: its bytes start the part file
// that a download of it resumes (see PartFile), so a failed or cancelled job
// leaves the target as it was and only a whole, checked copy replaces it.
//
// An upload continues the remote target in place, since no protocol here can
// copy a file on the server: its last chunk is read back and compared first,
// and it is never emptied or removed, so a failed or cancelled job leaves the
// bytes it held, followed by whatever part of the rest had landed.
#include <atomic>
#include <filesystem>

#include "core/result.hpp"
#include "transfer/retry.hpp"
#include "transfer/transfer_progress.hpp"
#include "transfer/tree_walk.hpp"

namespace vt {

// Makes the target's kept part file hold the target's bytes, unless it holds
// as many already (a resumed job that failed and is tried again). A target
// that is missing, or a part file another download of it holds, leaves
// nothing to do. Fails with the path's text, or "Cancelled" when `cancel` is
// set during the copy; either way no part file is left behind.
Status seedPartFromTarget(const std::filesystem::path& target, const std::atomic<bool>* cancel);

// Uploads `f` by continuing its remote target. A target that is missing, not
// shorter than the local file, or whose last chunk differs from the local
// bytes there (or cannot be read back) is replaced whole, as uploadFile does.
Status resumeUpload(CopyContext& cx, const FileCopy& f, TransferProgress& progress);

}  // namespace vt
