#include "remote/remote_session.hpp"

namespace vt {

std::string remoteJoin(const std::string& dir, std::string_view name) {
    const bool slash = !dir.empty() && dir.back() == '/';
    // One allocation at the final size: listings join every entry's name.
    std::string path;
    path.reserve(dir.size() + !slash + name.size());
    path.append(dir);
    if (!slash) path.push_back('/');
    path.append(name);
    return path;
}

std::optional<std::string> remoteParent(const std::string& path) {
    auto end = path.find_last_not_of('/');
    if (end == std::string::npos) return std::nullopt;  // "" or only slashes
    auto slash = path.rfind('/', end);
    if (slash == std::string::npos) return std::nullopt;  // a relative single name
    if (slash == 0) return std::string("/");
    return path.substr(0, slash);
}

}  // namespace vt
