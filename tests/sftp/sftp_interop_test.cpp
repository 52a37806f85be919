// Logging in to servers set up as people run them: sshd with OpenSSH's
// default algorithms and one host key type at a time, and everyday user keys
// of each type, in OpenSSH's own key format and in PEM, with and without a
// pass phrase, from the file and through ssh-agent; asyncssh with a password
// and with keyboard-interactive. One login per row; each row starts from an
// empty known_hosts, so the host key is trusted anew and written down as
// OpenSSH would write it.
#include "sftp_env.hpp"

namespace vt::test {
namespace {

constexpr const char* kPassphrase = "open sesame";

// User keys, made side by side (RSA takes a while on a busy machine).
struct UserKeys {
    TempDir dir{"vt-interop-keys"};
    std::string authorized = (dir.path() / "authorized_keys").string();

    UserKeys() {
        struct Spec {
            const char *name, *type, *format;
            bool locked;
        } specs[] = {
            {"ed25519", "ed25519", "RFC4716", false}, {"ed25519_locked", "ed25519", "RFC4716", true},
            {"ecdsa", "ecdsa", "RFC4716", false},     {"ecdsa_pem_locked", "ecdsa", "PEM", true},
            {"rsa", "rsa", "RFC4716", false},         {"rsa_locked", "rsa", "RFC4716", true},
            {"rsa_pem", "rsa", "PEM", false},         {"rsa_pem_locked", "rsa", "PEM", true},
        };
        // -m RFC4716 on a private key means OpenSSH's own format.
        std::string script;
        for (const auto& s : specs)
            script += std::string("ssh-keygen -q -t ") + s.type + " -m " + s.format + " -N '" +
                      (s.locked ? kPassphrase : "") + "' -C " + s.name + " -f " + path(s.name) + " & ";
        run(script + "wait; cat " + dir.str() + "/*.pub > " + authorized);
    }
    std::string path(const std::string& name) const { return (dir.path() / name).string(); }
};

std::string hostFingerprint(const std::string& pub) {
    auto line = firstLine("ssh-keygen -l -E sha256 -f " + pub);  // "BITS SHA256:... comment (TYPE)"
    auto b = line.find(' ') + 1;
    return line.substr(b, line.find(' ', b) - b);
}

TEST(Interop, EveryDayKeysAgainstStockServers) {
    UserKeys keys;
    struct Host {
        Host(std::string t, const UserKeys& keys)
            : type(std::move(t)),
              server(std::vector<std::string>{sourcePath("tests/servers/sftp/sshd.sh"), "--dir", dir.str(),
                                              "--host-key", type, "--authorized-keys", keys.authorized},
                     std::chrono::seconds(60)) {}
        std::string type;  // as sshd.sh names it
        TempDir dir{"vt-interop-sshd"};
        ServerProcess server;
    };
    Host hosts[3] = {{"ed25519", keys}, {"ecdsa", keys}, {"rsa", keys}};
    auto password = startAsyncssh({});
    auto kbdint = startAsyncssh({"--kbdint-only"});
    for (auto& h : hosts) ASSERT_TRUE(h.server.ok()) << h.type << ": " << h.server.error();
    ASSERT_TRUE(password->ok()) << password->error();
    ASSERT_TRUE(kbdint->ok()) << kbdint->error();

    enum class Via { File, Agent, Password };
    struct Case {
        const char* name;
        const Host* host;             // null: an asyncssh server
        const ServerProcess* server;  // for asyncssh
        Via via;
        std::string key;  // file name under keys.dir
        bool locked;
        const char* knownType;  // key type in the known_hosts line
    } cases[] = {
        {"ed25519 host, ed25519 key", &hosts[0], nullptr, Via::File, "ed25519", false, "ssh-ed25519"},
        {"ed25519 host, RSA key", &hosts[0], nullptr, Via::File, "rsa", false, "ssh-ed25519"},
        {"ed25519 host, ed25519 key in the agent", &hosts[0], nullptr, Via::Agent, "ed25519", false,
         "ssh-ed25519"},
        {"ECDSA host, ECDSA key", &hosts[1], nullptr, Via::File, "ecdsa", false, "ecdsa-sha2-nistp256"},
        {"ECDSA host, ECDSA PEM key with pass phrase", &hosts[1], nullptr, Via::File, "ecdsa_pem_locked",
         true, "ecdsa-sha2-nistp256"},
        {"ECDSA host, ed25519 key with pass phrase", &hosts[1], nullptr, Via::File, "ed25519_locked", true,
         "ecdsa-sha2-nistp256"},
        {"ECDSA host, ECDSA key in the agent", &hosts[1], nullptr, Via::Agent, "ecdsa", false,
         "ecdsa-sha2-nistp256"},
        {"RSA host, RSA key", &hosts[2], nullptr, Via::File, "rsa", false, "ssh-rsa"},
        {"RSA host, RSA key with pass phrase", &hosts[2], nullptr, Via::File, "rsa_locked", true, "ssh-rsa"},
        {"RSA host, RSA PEM key", &hosts[2], nullptr, Via::File, "rsa_pem", false, "ssh-rsa"},
        {"RSA host, RSA PEM key with pass phrase", &hosts[2], nullptr, Via::File, "rsa_pem_locked", true,
         "ssh-rsa"},
        {"RSA host, ECDSA key", &hosts[2], nullptr, Via::File, "ecdsa", false, "ssh-rsa"},
        {"RSA host, RSA key in the agent", &hosts[2], nullptr, Via::Agent, "rsa", false, "ssh-rsa"},
        {"asyncssh, password", nullptr, password.get(), Via::Password, "", false, "ssh-ed25519"},
        {"asyncssh, keyboard-interactive", nullptr, kbdint.get(), Via::Password, "", false, "ssh-ed25519"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        SshPaths paths = sshPaths(home);
        auto p = c.host ? sftpParams(c.host->server.port(), currentUser())
                        : sftpParams(c.server->port(), "tester");
        std::optional<Agent> agent;
        std::optional<std::string> sock;
        if (c.via == Via::Agent) {
            agent.emplace();
            ASSERT_TRUE(agent->add(keys.path(c.key)));
            sock = agent->socket();
        }
        AuthSock env(sock);
        if (c.via == Via::File) p.keyPath = keys.path(c.key);
        if (c.locked) p.password = kPassphrase;
        if (c.via == Via::Password) p.password = "secret";

        auto first = openSftpSession(p, paths);
        ASSERT_FALSE(first);
        ASSERT_TRUE(first.error().message.starts_with("HOSTKEY_UNKNOWN|")) << first.error().message;
        std::string fingerprint = first.error().message.substr(first.error().message.rfind('|') + 1);
        if (c.host) {
            EXPECT_EQ(fingerprint, hostFingerprint(c.host->dir.str() + "/host_" + c.host->type + ".pub"));
        }
        p.trustHostKey = fingerprint;
        // The connect's steps reach the log in words, and no secret does.
        std::vector<std::string> logged;
        paths.log = [&](LogKind, const std::string& text) { logged.push_back(text); };
        auto s = openSftpSession(p, paths);
        ASSERT_TRUE(s) << s.error().message;
        EXPECT_TRUE((*s)->currentDir());
        const char* method = c.via == Via::File    ? "public key"
                             : c.via == Via::Agent ? "the SSH agent"
                                                   : "password";
        for (std::string step :
             {std::string("Host key checked"), "Authenticated as " + p.user + " by " + method,
              std::string("SFTP started")}) {
            auto begins = [&](const std::string& line) { return line.starts_with(step); };
            EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), begins)) << step;
        }
        for (const auto& line : logged) {
            EXPECT_EQ(line.find("secret"), std::string::npos) << line;
            EXPECT_EQ(line.find(kPassphrase), std::string::npos) << line;
        }

        auto known = readFile(paths.appKnownHosts);
        EXPECT_NE(known.find(std::string(" ") + c.knownType + " "), std::string::npos) << known;
        if (c.host) {
            auto pub = readFile(c.host->dir.path() / ("host_" + c.host->type + ".pub"));
            auto blob = pub.substr(pub.find(' ') + 1);
            blob = blob.substr(0, blob.find(' '));
            EXPECT_NE(known.find(blob), std::string::npos) << known;
        }
    }
}

}  // namespace
}  // namespace vt::test
