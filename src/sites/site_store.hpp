#pragma once
// sites.json in the application-data folder: read whole, replaced whole.
#include <string>
#include <vector>

#include "core/result.hpp"
#include "sites/site.hpp"

namespace vt {

inline constexpr const char* kSiteFileName = "sites.json";

// The site list in `path`; a missing file is the empty list. Failures are
// the system error text, "stream did not contain valid UTF-8", or the
// reader's message with its line and column.
Result<std::vector<Site>> readSiteFile(const std::string& path);

// Replaces `dir`/sites.json with `sites`, creating `dir` as needed. The new
// list goes to sites.json.tmp, is flushed to disk and renamed over the old
// file, and the folder is flushed too, so a crash or power cut leaves the old
// or the new list, never a partial one. A failed rename leaves the temporary
// file behind; a failed write removes it.
Status writeSiteFile(const std::string& dir, const std::vector<Site>& sites);

// The commands' view, in the application-data folder.
Result<std::vector<Site>> loadSites();
// Replaces the list, then removes the stored password of every previously
// saved site that is gone or no longer keeps its password.
Status saveSites(const std::vector<Site>& sites);

}  // namespace vt
