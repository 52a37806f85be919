#pragma once
// The local ends of a copy: a file read for an upload, and the temporary
// sibling a download writes into before it takes the target's name.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "platform/local_file.hpp"
#include "remote/remote_session.hpp"

namespace vt {

// A kept part file not written to for this long is taken for abandoned.
inline constexpr std::chrono::hours kStalePartAge{24 * 7};

// The note (an extended attribute) on a part file with the remote file's
// modification time when its bytes were begun (see PartFile::origin). A note
// rather than the part file's own time: that one moves with every write and
// tells how long the part file lay unused. Whatever refills a part file with
// other bytes removes the note.
inline constexpr const char* kPartOriginNote = "user.vintrel.remote-mtime";

// The name of the hidden sibling a copy of `name` is written to before it
// takes the name: made from the name, the same for every copy of it.
std::string partFileName(const std::string& name);
// The same sibling for a remote path ("/dir/name" -> "/dir/.name.part-...").
std::string remotePartPath(const std::string& target);

// "PATH: <system message> (os error N)".
std::string pathError(const std::filesystem::path& path, int err);

class LocalSource final : public ByteSource {
public:
    // Fails with pathError; a folder is refused here rather than at the first read.
    static Result<std::unique_ptr<LocalSource>> open(const std::filesystem::path& path);
    ~LocalSource() override = default;
    LocalSource(const LocalSource&) = delete;
    LocalSource& operator=(const LocalSource&) = delete;

    Result<std::size_t> read(std::span<std::byte> buf) override;
    // Moves to byte `offset`, where the next read starts (for a resumed upload).
    Status seek(std::uint64_t offset);
    std::uint64_t size() const { return size_; }
    // The text of a failed read, which beats whatever the session made of it.
    const std::optional<std::string>& failure() const { return failure_; }

private:
    LocalSource(std::filesystem::path path, platform::LocalFile file, std::uint64_t size)
        : path_(std::move(path)), file_(std::move(file)), size_(size) {}
    std::filesystem::path path_;
    platform::LocalFile file_;
    std::uint64_t size_;
    std::optional<std::string> failure_;
};

// A download target that appears under its name only when complete: bytes go
// to a hidden sibling in the same folder, and commit() renames it over the
// target in one step. Whatever was under the target name before stays intact
// until then. A cancelled download leaves nothing; a failed one may keep()
// what it has, under a name made from the target's, so that a later download
// of the same target carries on from there.
class PartFile final : public ByteSink {
public:
    // Opens the target's kept part file, or starts one. Kept part files of
    // the folder older than kStalePartAge are removed on the way (looked for
    // once per folder in ten minutes, not for every file of a large job).
    static Result<std::unique_ptr<PartFile>> create(const std::filesystem::path& target);
    ~PartFile() override { discard(); }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    Status write(std::span<const std::byte> chunk) override;
    // Closes the temporary file and renames it over the target.
    Status commit();
    // Closes and removes the temporary file; failures are ignored.
    void discard();
    // Closes the temporary file and leaves it for a later download; an empty
    // one is removed.
    void keep();
    // Bytes held so far; writes append after them.
    std::uint64_t size() const { return size_; }
    // Drops what it holds, to start from byte 0; the origin goes with it.
    Status truncate();
    // The modification time (ms since 1970 UTC) the remote file had when
    // the bytes held were begun, kept with the part file so that a later
    // download can tell a file that changed since. None when not noted: a
    // part file from before such notes, or a file system that keeps none.
    std::optional<std::int64_t> origin() const { return origin_; }
    void noteOrigin(std::optional<std::int64_t> modified);
    // Reads held bytes back, for comparing with what the server sends again.
    Result<std::size_t> readAt(std::uint64_t offset, std::span<std::byte> buf);
    const std::optional<std::string>& failure() const { return failure_; }

private:
    PartFile(std::filesystem::path target, std::filesystem::path temp, platform::LocalFile file,
             std::uint64_t size);
    std::filesystem::path target_;
    std::filesystem::path temp_;
    platform::LocalFile file_;
    std::uint64_t size_;
    std::optional<std::int64_t> origin_;
    bool done_ = false;
    std::optional<std::string> failure_;
};

}  // namespace vt
