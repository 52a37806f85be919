#pragma once
// What the SFTP tests share: client keys, an sshd on loopback, a temporary
// HOME, and small byte sinks and sources.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "remote/remote_session.hpp"
#include "support/server_process.hpp"

extern char** environ;

namespace vt::test {

inline int run(const std::string& command) { return std::system(command.c_str()); }

// The first line a command prints.
inline std::string firstLine(const std::string& command) {
    std::string out;
    if (FILE* f = ::popen(command.c_str(), "r")) {
        char buf[4096];
        if (std::fgets(buf, sizeof buf, f)) out = buf;
        ::pclose(f);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Client keys made once per test process: one plain, one with a pass phrase.
struct ClientKeys {
    static constexpr const char* kPassphrase = "correct horse battery";
    TempDir dir{"vt-sftp-keys"};
    std::string plain = (dir.path() / "id_plain").string();
    std::string locked = (dir.path() / "id_locked").string();
    std::string authorized = (dir.path() / "authorized_keys").string();

    ClientKeys() {
        run("ssh-keygen -q -t ed25519 -N '' -C plain -f " + plain);
        run(std::string("ssh-keygen -q -t ed25519 -N '") + kPassphrase + "' -C locked -f " + locked);
        run("cat " + plain + ".pub " + locked + ".pub > " + authorized);
    }
};

// sshd with its own folder (host keys live there; a new folder is a new
// server identity).
inline std::unique_ptr<ServerProcess> startSshd(const ClientKeys& keys, const std::string& dir,
                                                int port = 0) {
    std::vector<std::string> argv{sourcePath("tests/servers/sftp/sshd.sh"), "--dir", dir, "--authorized-keys",
                                  keys.authorized};
    if (port) {
        argv.push_back("--port");
        argv.push_back(std::to_string(port));
    }
    // Key generation is slow on a busy machine: allow it a minute.
    return std::make_unique<ServerProcess>(argv, std::chrono::seconds(60));
}

inline std::unique_ptr<ServerProcess> startAsyncssh(std::vector<std::string> args) {
    args.insert(args.begin(), sourcePath("tests/servers/sftp/asyncssh_server.py"));
    return std::make_unique<ServerProcess>(args, std::chrono::seconds(60));
}

// The application's known_hosts and the user's profile folder under HOME.
inline SshPaths sshPaths(const TempHome& home) {
    SshPaths paths;
    paths.appKnownHosts = (home.path() / ".config" / "app.vintrel.ftp" / "known_hosts").string();
    paths.homeDir = home.path().string();
    return paths;
}

inline ConnParams sftpParams(std::uint16_t port, std::string user) {
    ConnParams p;
    p.protocol = Protocol::Sftp;
    p.host = "127.0.0.1";
    p.port = port;
    p.user = std::move(user);
    return p;
}

// Connects, trusting the host key on first sight the way the window does:
// read the fingerprint from the HOSTKEY_UNKNOWN text and connect again.
inline Result<std::unique_ptr<RemoteSession>> connectTrusting(ConnParams p, const SshPaths& paths) {
    auto first = openSftpSession(p, paths);
    if (first || !first.error().message.starts_with("HOSTKEY_UNKNOWN|")) return first;
    p.trustHostKey = first.error().message.substr(first.error().message.rfind('|') + 1);
    return openSftpSession(p, paths);
}

inline std::string currentUser() {
    const char* u = std::getenv("USER");
    if (u && *u) return u;
    return std::getenv("LOGNAME") ? std::getenv("LOGNAME") : "root";
}

struct VectorSink : ByteSink {
    std::string data;
    std::vector<std::size_t> chunks;
    Status write(std::span<const std::byte> chunk) override {
        data.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        chunks.push_back(chunk.size());
        return {};
    }
};

// Hands out its bytes in reads of at most `step`.
struct StringSource : ByteSource {
    std::string data;
    std::size_t pos = 0;
    std::size_t step = 65536;
    explicit StringSource(std::string d) : data(std::move(d)) {}
    Result<std::size_t> read(std::span<std::byte> buf) override {
        std::size_t n = std::min({buf.size(), data.size() - pos, step});
        std::memcpy(buf.data(), data.data() + pos, n);
        pos += n;
        return n;
    }
};

// ssh-agent in the foreground on a socket of our own, killed at the end.
class Agent {
public:
    Agent() {
        std::string sock = socket();
        const char* argv[] = {"ssh-agent", "-D", "-a", sock.c_str(), nullptr};
        posix_spawnp(&pid_, "ssh-agent", nullptr, nullptr, const_cast<char**>(argv), environ);
        for (int i = 0; i < 200 && !std::filesystem::exists(sock); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Agent() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::string socket() const { return (dir_.path() / "agent.sock").string(); }
    bool add(const std::string& key) {
        return run("SSH_AUTH_SOCK=" + socket() + " ssh-add -q " + key + " 2>/dev/null") == 0;
    }

private:
    TempDir dir_{"vt-agent"};
    pid_t pid_ = -1;
};

// Points SSH_AUTH_SOCK somewhere for one test.
class AuthSock {
public:
    explicit AuthSock(const std::optional<std::string>& value) {
        if (const char* old = std::getenv("SSH_AUTH_SOCK")) saved_ = old;
        if (value)
            ::setenv("SSH_AUTH_SOCK", value->c_str(), 1);
        else
            ::unsetenv("SSH_AUTH_SOCK");
    }
    ~AuthSock() {
        if (saved_)
            ::setenv("SSH_AUTH_SOCK", saved_->c_str(), 1);
        else
            ::unsetenv("SSH_AUTH_SOCK");
    }

private:
    std::optional<std::string> saved_;
};

inline std::string randomBytes(std::size_t n, unsigned seed = 7) {
    std::string s(n, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    return s;
}

inline std::string fileText(const std::filesystem::path& p) {
    std::error_code ec;
    if (!std::filesystem::exists(p, ec)) return "<missing>";
    return readFile(p);
}

}  // namespace vt::test

namespace vt::test {

// One sshd per test process (ctest runs each test in its own process, so
// this is one per test there and one for the whole binary when run alone).
class SshdTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (sshd) return;
        keys = new ClientKeys();
        serverDir = new TempDir("vt-sshd");
        sshd = startSshd(*keys, serverDir->str()).release();
    }
    static void TearDownTestSuite() {
        delete sshd;
        delete serverDir;
        delete keys;
        sshd = nullptr;
        serverDir = nullptr;
        keys = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(sshd->ok()) << sshd->error(); }

    std::uint16_t port() const { return sshd->port(); }
    std::string hostKeyLine(const char* type) const {
        auto text = readFile(serverDir->path() / (std::string("host_") + type + ".pub"));
        return text.substr(0, text.find_last_not_of("\n") + 1);
    }
    ConnParams keyParams() const {
        auto p = sftpParams(port(), currentUser());
        p.keyPath = keys->plain;
        return p;
    }
    // A logged-in session with the host key already trusted.
    std::unique_ptr<RemoteSession> session() {
        auto s = connectTrusting(keyParams(), paths);
        EXPECT_TRUE(s) << (s ? "" : s.error().message);
        return s ? std::move(*s) : nullptr;
    }

    inline static ClientKeys* keys = nullptr;
    inline static TempDir* serverDir = nullptr;
    inline static ServerProcess* sshd = nullptr;
    TempHome home;
    SshPaths paths = sshPaths(home);
};

}  // namespace vt::test
