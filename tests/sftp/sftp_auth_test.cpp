// Logging in to a real sshd: key files (plain, pass phrase, "~/"), the SSH
// agent with and without identities. Password logins are in the scripted
// server tests: sshd checks passwords only against system accounts.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "sftp_env.hpp"

extern char** environ;

namespace vt::test {
namespace {

class Logins : public SshdTest {
protected:
    void SetUp() override {
        SshdTest::SetUp();
        // Trust the server once; the cases below are about logging in.
        ASSERT_TRUE(session());
    }
};

TEST_F(Logins, KeyFiles) {
    const std::string homeKey = (home.path() / ".ssh" / "id_plain").string();
    std::filesystem::create_directories(home.path() / ".ssh");
    std::filesystem::copy_file(keys->plain, homeKey);
    const std::string secret = ClientKeys::kPassphrase;
    struct Case {
        const char* name;
        std::string keyPath, password;
        std::string error;  // empty: logs in; otherwise the start of the text
    } cases[] = {
        {"plain key", keys->plain, "", ""},
        {"key under ~/", "~/.ssh/id_plain", "", ""},
        {"key with its pass phrase", keys->locked, secret, ""},
        {"wrong pass phrase", keys->locked, "not it", "Key login failed (" + keys->locked + "): [Session("},
        {"pass phrase missing", keys->locked, "", "Key login failed (" + keys->locked + "): [Session("},
        {"missing key file", "/nonexistent/id", "", "Key login failed (/nonexistent/id): [Session("},
        {"missing key under ~/", "~/.ssh/none", "",
         "Key login failed (" + home.path().string() + "/.ssh/none): [Session("},
        // A blank key path means "no key": the password method is tried, and
        // this sshd takes no passwords.
        {"blank key path falls back to the password", "   ", secret, "Login failed: [Session("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = sftpParams(port(), currentUser());
        p.keyPath = c.keyPath;
        p.password = c.password;
        auto s = openSftpSession(p, paths);
        if (c.error.empty()) {
            ASSERT_TRUE(s) << s.error();
            EXPECT_TRUE((*s)->isAlive());
        } else {
            ASSERT_FALSE(s);
            EXPECT_TRUE(s.error().starts_with(c.error)) << s.error();
            EXPECT_EQ(s.error().find(c.password.empty() ? "\x01" : c.password), std::string::npos)
                << s.error();
        }
    }
}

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

TEST_F(Logins, AgentWithAKey) {
    Agent agent;
    ASSERT_TRUE(agent.add(keys->plain));
    AuthSock env(agent.socket());
    auto s = openSftpSession(sftpParams(port(), currentUser()), paths);
    ASSERT_TRUE(s) << s.error();
    EXPECT_TRUE((*s)->currentDir());
}

TEST_F(Logins, AgentWithoutIdentities) {
    Agent agent;
    AuthSock env(agent.socket());
    auto s = openSftpSession(sftpParams(port(), currentUser()), paths);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(),
              "No password or key file given, and SSH agent login failed: "
              "[Session(-34)] no identities found in the ssh agent");
}

TEST_F(Logins, NoAgentAtAll) {
    AuthSock env(std::nullopt);
    auto s = openSftpSession(sftpParams(port(), currentUser()), paths);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().starts_with("No password or key file given, and SSH agent login failed: [Session("))
        << s.error();
}

}  // namespace
}  // namespace vt::test
