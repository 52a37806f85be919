#pragma once
// Files that must survive a crash or a power cut whole: either the old
// content or the new one is on the disk, never a mix or an empty file.
// Failures are the errno of the call that failed, for the caller to word.
#include <expected>
#include <string>
#include <string_view>

namespace vt::platform {

// The whole file.
std::expected<std::string, int> readWholeFile(const std::string& path);

// Replaces the file at path with data: written to `path + ".tmp"`, flushed,
// renamed over path, and the folder flushed so the new name lasts too. On a
// failure path is untouched; the temporary file is removed unless it was
// complete and only the rename failed. A failure to flush the folder after the rename is not reported:
// the file is replaced by then.
std::expected<void, int> replaceFileDurably(const std::string& path, std::string_view data);

// Appends text to the file (made with mode 0644 when missing) under an
// exclusive lock, so that appends from other processes don't interleave,
// and flushes it. When the file's last byte is not a newline, one is written
// first, so the text starts a line of its own.
std::expected<void, int> appendLineDurably(const std::string& path, std::string_view text);

}  // namespace vt::platform
