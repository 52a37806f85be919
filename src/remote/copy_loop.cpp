/*
 * Pumps bytes from a reader to a writer through one reused buffer, and offers a byte-counting
 * progress wrapper and a length check for judging the finished transfer.
 */
#include "remote/copy_loop.hpp"

#include <vector>

namespace vt {

Result<CopyEnd> copyChunks(const ChunkReader& read, const ChunkWriter& write, const Progress& progress) {
    std::vector<std::byte> buffer(kChunkSize);
    while (true) {
        auto got = read(buffer);
        if (!got) return fail(std::move(got.error()));
        if (*got == 0) return CopyEnd::Finished;
        auto chunk = std::span<const std::byte>(buffer.data(), *got);
        if (auto wrote = write(chunk); !wrote) return fail(std::move(wrote.error()));
        if (progress && !progress(*got)) return CopyEnd::Cancelled;
    }
}

Status checkWhole(std::uint64_t received, std::optional<std::uint64_t> announced) {
    if (!announced || received >= *announced) return {};
    return fail(Error{ErrorCode::LinkLost, "Transfer cut short: received " + std::to_string(received) +
                                               " of " + std::to_string(*announced) + " bytes"});
}

Progress counting(const Progress& progress, std::uint64_t& count) {
    // Both references are captured, not copied, so the callback and the counter must outlive the
    // returned function. A chunk is counted before the callback can cancel on it.
    return [&progress, &count](std::uint64_t n) {
        count += n;
        return !progress || progress(n);
    };
}

}  // namespace vt
