#pragma once
// Resuming into a target that exists already: the user chose to keep the
// bytes a shorter local file holds and fetch only the rest. The target itself
// is never written to; its bytes start the part file that a download of it
// resumes (see PartFile), so a failed or cancelled job leaves the target as
// it was and only a whole, checked copy replaces it.
#include <atomic>
#include <filesystem>

#include "core/result.hpp"

namespace vt {

// Makes the target's kept part file hold the target's bytes, unless it holds
// as many already (a resumed job that failed and is tried again). A target
// that is missing, or a part file another download of it holds, leaves
// nothing to do. Fails with the path's text, or "Cancelled" when `cancel` is
// set during the copy; either way no part file is left behind.
Status seedPartFromTarget(const std::filesystem::path& target, const std::atomic<bool>* cancel);

}  // namespace vt
