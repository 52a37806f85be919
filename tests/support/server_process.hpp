#pragma once
// Test helpers shared by every suite that talks to real servers.
//
// ServerProcess starts a launcher script (or any program) in its own process
// group, waits for its first stdout line "ready PORT" and kills the whole group
// when it goes out of scope, so a crashed test never leaves a server behind.
// TempHome makes a throw-away folder and points HOME and XDG_CONFIG_HOME at it
// for the lifetime of the object.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vt::test {

// Absolute path of a file in the source tree, e.g. sourcePath("tests/servers/ftp/pyftpd.py").
std::string sourcePath(const std::string& relative);

class ServerProcess {
public:
    // Spawns argv (argv[0] is run through PATH when it has no slash) and reads
    // stdout until the line "ready PORT". On time-out or early exit, ok() is
    // false and error() says why (with whatever the program printed).
    explicit ServerProcess(std::vector<std::string> argv,
                           std::chrono::milliseconds timeout = std::chrono::seconds(20),
                           std::vector<std::pair<std::string, std::string>> extraEnv = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool ok() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }
    const std::string& error() const { return error_; }
    pid_t pid() const { return pid_; }
    // Everything after the "ready" line on stdout is left to the process; its
    // stderr goes to this file (useful in failure messages).
    const std::string& logPath() const { return logPath_; }
    std::string log() const;
    // Kills the process group now (SIGTERM, then SIGKILL after a grace period).
    void stop();

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    int stdoutFd_ = -1;
    std::string error_;
    std::string logPath_;
};

// A fresh temporary folder, removed with its contents at destruction.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "vt-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// A temporary HOME with XDG_CONFIG_HOME (and XDG_DATA_HOME) inside it; the
// previous values are put back at destruction.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Writes text to a file, creating parent folders.
void writeFile(const std::filesystem::path& p, const std::string& text);
std::string readFile(const std::filesystem::path& p);

}  // namespace vt::test
