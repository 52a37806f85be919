#pragma once
// What a local path names, following links: whether it is a folder, its size
// in bytes, and the device and inode that tell one folder from another.
// Failures are the system's error number.
#include <cstdint>
#include <expected>
#include <string>

namespace vt::platform {

struct FileStatus {
    bool isDirectory = false;
    std::uint64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

std::expected<FileStatus, int> fileStatus(const std::string& path);

}  // namespace vt::platform
