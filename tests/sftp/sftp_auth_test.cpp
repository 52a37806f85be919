// Logging in to a real sshd: key files (plain, pass phrase, "~/"), the SSH
// agent with and without identities. Password logins are in the scripted
// server tests: sshd checks passwords only against system accounts.
#include <fstream>

#include "sftp_env.hpp"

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
    // A PuTTY key file as PuTTYgen writes it (the key itself is made up).
    const std::string ppk = (home.path() / "id.ppk").string();
    writeFile(
        ppk,
        "PuTTY-User-Key-File-3: ssh-ed25519\r\nEncryption: none\r\nComment: ed25519-key\r\n"
        "Public-Lines: 2\r\nAAAAC3NzaC1lZDI1NTE5AAAAIBGEOjD0kqF2YGxD0yJGcYB6O2FUxQpHXo3kXnq7\r\n7m3P\r\n"
        "Private-Lines: 1\r\nAAAAIC6gYq5r6i7Wmhxd4q3Hk7aWnZ1CjC8zF0bN9Xv0kq1G\r\n"
        "Private-MAC: 8e1f4d9b6f3c0a2e7d5b4c3a2f1e0d9c8b7a6f5e4d3c2b1a0f9e8d7c6b5a4f3e\r\n");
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
        {"PuTTY key file", ppk, "",
         "Key login failed (" + ppk +
             "): [Session(-16)] PuTTY key files (.ppk) are not supported; export the key in "
             "OpenSSH format (PuTTYgen: Conversions, Export OpenSSH key) and use that file"},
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
            ASSERT_TRUE(s) << s.error().message;
            EXPECT_TRUE((*s)->isAlive());
        } else {
            ASSERT_FALSE(s);
            EXPECT_TRUE(s.error().message.starts_with(c.error)) << s.error().message;
            EXPECT_EQ(s.error().message.find(c.password.empty() ? "\x01" : c.password), std::string::npos)
                << s.error().message;
        }
    }
}

TEST_F(Logins, AgentWithAKey) {
    Agent agent;
    ASSERT_TRUE(agent.add(keys->plain));
    AuthSock env(agent.socket());
    auto s = openSftpSession(sftpParams(port(), currentUser()), paths);
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_TRUE((*s)->currentDir());
}

TEST_F(Logins, EveryAgentKeyIsTriedInTurn) {
    TempDir dir("vt-agent-keys");
    std::string script;
    for (int i = 1; i <= 7; ++i)
        script += "ssh-keygen -q -t ed25519 -N '' -f " + dir.str() + "/k" + std::to_string(i) + " & ";
    ASSERT_EQ(run(script + "wait"), 0);
    Agent agent;
    for (int i = 1; i <= 7; ++i) ASSERT_TRUE(agent.add(dir.str() + "/k" + std::to_string(i)));
    AuthSock env(agent.socket());

    // sshd reads the authorized keys afresh for each login.
    const auto authorized = serverDir->path() / "authorized_keys";
    const std::string original = readFile(authorized);
    auto authorize = [&](const std::string& text) { std::ofstream(authorized, std::ios::trunc) << text; };
    const std::string refused = "No password or key file given, and SSH agent login failed: ";
    // sshd ends the attempts after six refused keys (MaxAuthTries): the
    // seventh is never offered, and the server's reason is reported.
    const std::string tooMany =
        refused + "[Session(-13)] the server closed the connection: Too many authentication failures";
    struct Case {
        const char* name;
        int authorized;     // 0: none
        std::string error;  // empty: logs in
    } cases[] = {
        {"second key", 2, ""},
        {"third key", 3, ""},
        {"none of them", 0, tooMany},
        {"seventh key", 7, tooMany},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        authorize(c.authorized ? readFile(dir.str() + "/k" + std::to_string(c.authorized) + ".pub") : "");
        auto s = openSftpSession(sftpParams(port(), currentUser()), paths);
        if (c.error.empty()) {
            EXPECT_TRUE(s) << s.error().message;
        } else {
            ASSERT_FALSE(s);
            EXPECT_EQ(s.error().message, c.error);
        }
    }
    authorize(original);
}

TEST_F(Logins, AgentWithoutIdentities) {
    Agent agent;
    AuthSock env(agent.socket());
    auto s = openSftpSession(sftpParams(port(), currentUser()), paths);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message,
              "No password or key file given, and SSH agent login failed: "
              "[Session(-34)] no identities found in the ssh agent");
}

TEST_F(Logins, NoAgentAtAll) {
    AuthSock env(std::nullopt);
    auto s = openSftpSession(sftpParams(port(), currentUser()), paths);
    ASSERT_FALSE(s);
    EXPECT_TRUE(
        s.error().message.starts_with("No password or key file given, and SSH agent login failed: [Session("))
        << s.error().message;
}

}  // namespace
}  // namespace vt::test
