#include "server_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#ifndef VT_SOURCE_DIR
#error "VT_SOURCE_DIR must be defined by the build"
#endif

namespace vt::test {

std::string sourcePath(const std::string& relative) {
    return (std::filesystem::path(VT_SOURCE_DIR) / relative).string();
}

ServerProcess::ServerProcess(std::vector<std::string> argv, std::chrono::milliseconds timeout,
                             std::vector<std::pair<std::string, std::string>> extraEnv) {
    char logTemplate[] = "/tmp/vt-server-log-XXXXXX";
    int logFd = ::mkstemp(logTemplate);
    if (logFd < 0) {
        error_ = std::string("mkstemp: ") + std::strerror(errno);
        return;
    }
    logPath_ = logTemplate;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        ::close(logFd);
        return;
    }
    pid_ = ::fork();
    if (pid_ < 0) {
        error_ = std::string("fork: ") + std::strerror(errno);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::close(logFd);
        return;
    }
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::dup2(logFd, STDERR_FILENO);
        int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
        for (auto& [k, v] : extraEnv) ::setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
        ::_exit(127);
    }
    ::setpgid(pid_, pid_);  // also from the parent, so stop() never races the child
    ::close(pipeFds[1]);
    ::close(logFd);
    stdoutFd_ = pipeFds[0];

    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error_ = "server did not print \"ready PORT\" in time";
            break;
        }
        pollfd p{stdoutFd_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        char c;
        ssize_t n = ::read(stdoutFd_, &c, 1);
        if (n <= 0) {
            error_ = "server exited before it was ready";
            break;
        }
        if (c != '\n') {
            line.push_back(c);
            continue;
        }
        if (line.rfind("ready ", 0) == 0) {
            int port = std::atoi(line.c_str() + 6);
            if (port > 0 && port < 65536) {
                port_ = static_cast<std::uint16_t>(port);
                return;
            }
        }
        error_ = "unexpected first line from server: " + line;
        break;
    }
    error_ += "\n--- server stderr ---\n" + log();
    stop();
}

ServerProcess::~ServerProcess() {
    stop();
    if (!logPath_.empty()) ::unlink(logPath_.c_str());
}

std::string ServerProcess::log() const {
    if (logPath_.empty()) return {};
    return readFile(logPath_);
}

void ServerProcess::stop() {
    if (pid_ > 0) {
        ::kill(-pid_, SIGTERM);
        int status = 0;
        bool reaped = false;
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped = true;
                break;
            }
            ::usleep(20000);
        }
        ::kill(-pid_, SIGKILL);  // whatever is left of the group (children of the launcher)
        if (!reaped) ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (stdoutFd_ >= 0) {
        ::close(stdoutFd_);
        stdoutFd_ = -1;
    }
}

TempDir::TempDir(const std::string& prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make everything writable first: tests sometimes drop permissions.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

TempHome::TempHome() : dir_("vt-home") {
    std::filesystem::create_directories(dir_.path() / ".config");
    std::filesystem::create_directories(dir_.path() / ".local/share");
    const std::pair<const char*, std::filesystem::path> vars[] = {
        {"HOME", dir_.path()},
        {"XDG_CONFIG_HOME", dir_.path() / ".config"},
        {"XDG_DATA_HOME", dir_.path() / ".local/share"},
    };
    for (auto& [name, value] : vars) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }
}

TempHome::~TempHome() {
    for (auto& [name, value] : saved_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

void writeFile(const std::filesystem::path& p, const std::string& text) {
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace vt::test
