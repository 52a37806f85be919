#pragma once
// The chunk loop shared by every protocol's download and upload: one
// zero-filled 64 KiB buffer for the whole transfer, progress after each chunk
// has been fully written, and "Cancelled" when the callback says stop.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "remote/remote_session.hpp"

namespace vt {

enum class CopyEnd {
    Finished,   // the source reported its end
    Cancelled,  // the progress callback returned false after a chunk
};

// Reads up to buf.size() bytes; 0 means the end.
using ChunkReader = std::function<Result<std::size_t>(std::span<std::byte>)>;
// Writes every byte of the chunk or fails.
using ChunkWriter = std::function<Status(std::span<const std::byte>)>;

// Runs the loop until the end, a failure (its text) or a cancel. The caller
// finishes the transfer or cleans up after a cancel, then reports kCancelled.
Result<CopyEnd> copyChunks(const ChunkReader& read, const ChunkWriter& write, const Progress& progress);

// A transfer that ended cleanly may still have ended early: a server that
// closes the data connection half-way usually still says 226. Where the size
// was announced beforehand, fewer bytes than that fail with
// "Transfer cut short: received X of Y bytes", a link failure. More is no
// error: the file grew while it was read.
Status checkWhole(std::uint64_t received, std::optional<std::uint64_t> announced);

// Wraps a progress callback so that it also counts the bytes it is told of.
Progress counting(const Progress& progress, std::uint64_t& count);

}  // namespace vt
