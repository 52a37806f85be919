#pragma once
// How the process's heap treats memory it gets back.

namespace vt::platform {

// Keeps freed heap memory for reuse rather than handing it back to the
// system after every large listing. A listing of 100,000 entries works in
// about 20 MB that is freed when its reply is sent; by default glibc returns
// that to the system each time (its threshold follows the largest block
// freed so far), so every refresh of a large folder paid for fresh pages
// again. Called once at start, before any thread is made.
void keepFreedMemoryForReuse();

}  // namespace vt::platform
