#include "transfer/file_copy.hpp"

#include <filesystem>
#include <system_error>

#include "remote/copy_loop.hpp"
#include "transfer/local_files.hpp"

namespace vt {
namespace fs = std::filesystem;
namespace {

// A server's reply need not say which file it refused; the job's message does.
std::string withPath(const std::string& path, const std::string& text) {
    if (text.find(path) != std::string::npos) return text;
    return path + ": " + text;
}

// The failure of a copy, as the job reports it: a cancel untouched, our own
// local failure in preference to whatever the session made of it, else the
// session's text with the path.
Error copyFailure(const Error& session, const std::optional<std::string>& localFailure,
                  const std::string& remotePath) {
    if (session.is(ErrorCode::Cancelled)) return session;
    if (localFailure) return *localFailure;
    return withPath(remotePath, session.message);
}

}  // namespace

Result<std::unique_ptr<PartFile>> openPartFile(const std::string& target) {
    const fs::path path(target);
    if (const fs::path parent = path.parent_path(); !parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return fail(pathError(parent, ec.value()));
    }
    return PartFile::create(path);
}

Status downloadFile(RemoteSession& session, const FileCopy& f, TransferProgress& progress,
                    std::optional<std::uint64_t> announced) {
    auto part = openPartFile(f.target);
    if (!part) return fail(part.error());
    const Progress onChunk = progress.callback();
    std::uint64_t received = 0;
    auto done = session.download(f.source, **part, counting(onChunk, received));
    if (done) done = checkWhole(received, announced);
    if (!done) {
        // The target keeps its old contents: only a whole file replaces it.
        (*part)->discard();
        return fail(copyFailure(done.error(), (*part)->failure(), f.source));
    }
    return (*part)->commit();
}

Status uploadFile(RemoteSession& session, const FileCopy& f, TransferProgress& progress) {
    auto source = LocalSource::open(f.source);
    if (!source) return fail(source.error());
    const Progress onChunk = progress.callback();
    std::uint64_t sent = 0;
    auto done = session.upload(**source, f.target, counting(onChunk, sent));
    if (!done) return fail(copyFailure(done.error(), (*source)->failure(), f.target));
    // A server that lost the end of the data may still report success; what
    // it holds now tells. A size it cannot give is no verdict.
    if (auto held = checkWhole(session.fileSize(f.target).value_or(sent), sent); !held)
        return fail(withPath(f.target, held.error().message));
    return {};
}

}  // namespace vt
