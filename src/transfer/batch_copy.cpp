#include "transfer/batch_copy.hpp"

#include <filesystem>
#include <system_error>
#include <vector>

#include "transfer/job_files.hpp"
#include "transfer/local_files.hpp"

namespace vt {
namespace fs = std::filesystem;
namespace {

// The whole of a small local file, or none when it cannot be read or has
// grown past the batch's limit: then it is copied alone.
std::optional<std::string> readSmall(const std::string& path) {
    auto source = LocalSource::open(path);
    if (!source) return std::nullopt;
    std::string data;
    std::vector<std::byte> buf(kChunkSize);
    while (true) {
        auto n = (*source)->read(buf);
        if (!n) return std::nullopt;
        if (*n == 0) return data;
        data.append(reinterpret_cast<const char*>(buf.data()), *n);
        if (data.size() >= kBatchFileLimit) return std::nullopt;
    }
}

Status land(const FileCopy& f, const std::string& data) {
    const fs::path target(f.target);
    if (const fs::path parent = target.parent_path(); !parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return fail(pathError(parent, ec.value()));
    }
    auto part = PartFile::create(target);
    if (!part) return fail(part.error());
    if (auto ok = (*part)->write(std::as_bytes(std::span(data))); !ok) {
        (*part)->discard();
        return ok;
    }
    return (*part)->commit();
}

}  // namespace

std::size_t batchLength(const TransferJob& job, const RemoteSession& session,
                        std::span<const FileCopy> files) {
    // A batch's uploads land through a sibling that takes the target's name;
    // where this server's rename will not replace a file, they go alone.
    if (!job.isDir || !session.copiesBatches() ||
        (job.direction == Direction::Upload && session.renameReplaces() == false))
        return files.empty() ? 0 : 1;
    std::size_t n = 0;
    std::uint64_t bytes = 0;
    while (n < files.size() && n < kBatchFiles && files[n].size < kBatchFileLimit &&
           bytes + files[n].size <= kBatchBytes) {
        bytes += files[n].size;
        ++n;
    }
    return n == 0 && !files.empty() ? 1 : n;
}

Status copyBatch(const TransferJob& job, std::unique_ptr<RemoteSession>& connection,
                 const SessionOpener& open, EventSink& events, std::span<const FileCopy> files,
                 TransferProgress& progress) {
    RemoteSession& session = *connection;
    if (auto go = stopIfCancelled(job); !go) return go;
    const bool upload = job.direction == Direction::Upload;
    std::vector<BatchFile> batch;
    std::vector<const FileCopy*> inBatch;
    for (const FileCopy& f : files) {
        progress.startFile(f.source);
        BatchFile b;
        if (upload) {
            auto data = readSmall(f.source);
            if (!data) continue;
            b.remote = f.target;
            b.part = remotePartPath(f.target);
            b.data = std::move(*data);
        } else {
            b.remote = f.source;
            b.size = f.size;
        }
        batch.push_back(std::move(b));
        inBatch.push_back(&f);
    }
    const BatchCancelled cancelled = [&job] { return job.cancel && job.cancel->load(); };
    Status ran = upload ? session.uploadBatch(batch, cancelled) : session.downloadBatch(batch, cancelled);
    if (!ran && ran.error().is(ErrorCode::Cancelled)) return ran;
    // A failed link leaves the files not done to be copied alone, which is
    // where a dropped connection is replaced and the copy tried again.
    std::size_t at = 0;
    for (const FileCopy& f : files) {
        const BatchFile* b = at < inBatch.size() && inBatch[at] == &f ? &batch[at++] : nullptr;
        if (b && b->done) {
            if (!upload) {
                if (auto landed = land(f, b->data); !landed) return landed;
            }
            if (!b->data.empty()) (void)progress.onChunk(b->data.size());
            continue;
        }
        if (auto go = stopIfCancelled(job); !go) return go;
        if (auto copied = copyOne(job, connection, open, events, f, progress, std::nullopt); !copied)
            return copied;
    }
    return {};
}

}  // namespace vt
