#include "platform/file_status.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace vt::platform {

std::expected<FileStatus, int> fileStatus(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno);
    return FileStatus{S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_size),
                      static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace vt::platform
