// Host-key verification against a real sshd: the two known-hosts files,
// trusting a new key, changed and revoked keys, odd lines.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <thread>

#include "core/json.hpp"
#include "sftp_env.hpp"

namespace vt::test {
namespace {

// Writes known-hosts files, connects to an sshd and compares the connect's outcome and the files
// left behind. The helpers take the expected text from the server's .pub files and from
// ssh-keygen, so it does not depend on the code being tested. Both known-hosts files lie under the
// fixture's temporary home, which is new for each test, while the sshd and its keys are shared by
// the suite. The last test starts servers of its own, because it needs the host keys to change on
// a fixed port.
class HostKeys : public SshdTest {
protected:
    std::string hostName() const { return "[127.0.0.1]:" + std::to_string(port()); }
    // "type base64" of one of the server's host keys.
    std::string keyFields(const char* type) const {
        auto line = hostKeyLine(type);
        // The inner find stops at the first space and the outer one starts behind it, so the cut
        // falls at the second: "ssh-ed25519 AAAA... comment" loses its comment. Without a comment
        // find gives npos and the whole line stays.
        return line.substr(0, line.find(' ', line.find(' ') + 1));
    }
    // A well-formed ed25519 key that is not the server's: the client's own. It has the same type
    // as the server's ed25519 key, so just the key data differs.
    std::string otherKeyFields() const {
        auto line = readFile(keys->plain + ".pub");
        return line.substr(0, line.find(' ', line.find(' ') + 1));
    }
    std::string fingerprint(const char* type) const {
        // "256 SHA256:... comment (ED25519)"
        auto line = firstLine("ssh-keygen -lf " +
                              (serverDir->path() / (std::string("host_") + type + ".pub")).string());
        auto start = line.find("SHA256:");
        return line.substr(start, line.find(' ', start) - start);
    }
    std::filesystem::path userFile() const { return home.path() / ".ssh" / "known_hosts"; }
    std::filesystem::path appFile() const { return paths.appKnownHosts; }
};

// OpenSSH's hashed host form: |1|base64(salt)|base64(HMAC-SHA1(salt, name)).
std::string hashedName(const std::string& name) {
    unsigned char salt[20];
    // A fixed salt keeps the entry the same on every run. The values go from 3 to 136 and fit a
    // byte.
    for (int i = 0; i < 20; ++i) salt[i] = static_cast<unsigned char>(i * 7 + 3);
    unsigned char mac[20];
    unsigned int len = 0;
    HMAC(EVP_sha1(), salt, 20, reinterpret_cast<const unsigned char*>(name.data()), name.size(), mac, &len);
    auto b64 = [](const unsigned char* d, int n) {
        // EVP_EncodeBlock also writes a closing NUL that its return value leaves out, hence the
        // extra byte and the resize. 20 bytes need 4 * 7 + 1 = 29, cut back to 28.
        std::string out(4 * ((n + 2) / 3) + 1, '\0');
        out.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), d, n));
        return out;
    };
    return "|1|" + b64(salt, 20) + "|" + b64(mac, 20);
}

TEST_F(HostKeys, FilesDecide) {
    const std::string host = hostName(), ed = keyFields("ed25519"), rsa = keyFields("rsa"),
                      other = otherKeyFields();
    const std::string fp = fingerprint("ed25519");
    // An empty user or app text means that the file does not exist, not that it is empty.
    struct Case {
        const char* name;
        std::string user, app;
        bool trust;           // connect with the current fingerprint in trustHostKey
        const char* outcome;  // "ok" or the marker the connect fails with
        bool noHome = false;  // no profile folder known
    } cases[] = {
        {"user file knows the key", host + " " + ed + "\n", "", false, "ok"},
        {"hashed entry in the user file", hashedName(host) + " " + ed + "\n", "", false, "ok"},
        {"host list in the user file", "example.org," + host + " " + ed + "\n", "", false, "ok"},
        {"an entry for port 22 does not vouch for another port", "127.0.0.1 " + ed + "\n", "", false,
         "HOSTKEY_UNKNOWN"},
        {"user file has another key, even with trust and an app match", host + " " + other + "\n",
         host + " " + ed + "\n", true, "HOSTKEY_CHANGED"},
        {"app file has another key, even with trust", "", host + " " + other + "\n", true, "HOSTKEY_CHANGED"},
        {"revoked in the user file wins over a match", "@revoked * " + ed + "\n", host + " " + ed + "\n",
         true, "HOSTKEY_CHANGED"},
        {"revoked for another host does not matter", "@revoked other.example " + ed + "\n",
         host + " " + ed + "\n", false, "ok"},
        {"junk lines hide nothing after them", "",
         "garbage\n|1|notbase64| ssh-ed25519 x\n@cert-authority * " + other + "\n" + host +
             " ssh-foo AAAAB3Nz\n\x01\x02\x03\n" + host + " " + ed + "\n",
         false, "ok"},
        {"a known RSA key is asked for first", host + " " + rsa + "\n", "", false, "ok"},
        {"without a profile folder only the app file counts", host + " " + ed + "\n", "", false,
         "HOSTKEY_UNKNOWN", true},
    };
    // The row that knows just the RSA key sets no trust, so it passes only if the connect gets the
    // server to present that key rather than its ed25519 one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one home, so files from the row before must go first. Removing a missing
        // file is no error.
        std::filesystem::remove(userFile());
        std::filesystem::remove(appFile());
        if (!c.user.empty()) writeFile(userFile(), c.user);
        if (!c.app.empty()) writeFile(appFile(), c.app);
        auto p = keyParams();
        if (c.trust) p.trustHostKey = fp;
        // A copy, so that dropping the home folder for one row does not carry over to the next.
        SshPaths ps = paths;
        if (c.noHome) ps.homeDir.reset();
        auto s = openSftpSession(p, ps);
        if (std::string(c.outcome) == "ok") {
            EXPECT_TRUE(s) << s.error().message;
        } else {
            ASSERT_FALSE(s);
            // The marker must be followed by a key type; the type itself and the fingerprint are
            // left open.
            EXPECT_TRUE(s.error().message.starts_with(std::string(c.outcome) + "|ssh-")) << s.error().message;
        }
        // Checking never writes: the app file is as it was.
        EXPECT_EQ(fileText(appFile()), c.app.empty() ? "<missing>" : c.app);
    }
}

// The steps build on one another through the app file: two refusals leave it missing, the trusted
// connect writes it, and the last connect lives off what was written.
TEST_F(HostKeys, UnknownThenTrustedThenKnown) {
    const std::string fp = fingerprint("ed25519");
    auto first = openSftpSession(keyParams(), paths);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message, "HOSTKEY_UNKNOWN|ssh-ed25519|" + fp);
    // "SHA256:" is 7 characters and a 32-byte digest in base64 without padding is 43.
    EXPECT_EQ(fp.size(), 50u);
    EXPECT_EQ(fileText(appFile()), "<missing>");

    // The fingerprint must match exactly, letter case included.
    auto p = keyParams();
    std::string lower = fp;
    // tolower is undefined for negative values, hence the cast to unsigned char. The "SHA256"
    // prefix turns lower case as well.
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    p.trustHostKey = lower;
    auto wrongCase = openSftpSession(p, paths);
    ASSERT_FALSE(wrongCase);
    EXPECT_EQ(wrongCase.error().message, "HOSTKEY_UNKNOWN|ssh-ed25519|" + fp);

    p.trustHostKey = fp;
    auto trusted = openSftpSession(p, paths);
    ASSERT_TRUE(trusted) << trusted.error().message;
    const std::string saved = hostName() + " " + keyFields("ed25519") + " added by Vintrel FTP\n";
    EXPECT_EQ(fileText(appFile()), saved);

    // Fresh parameters carry no trusted fingerprint, so this success rests on the saved line. The
    // unchanged file shows that a known key is not appended again.
    auto third = openSftpSession(keyParams(), paths);
    ASSERT_TRUE(third) << third.error().message;
    EXPECT_EQ(fileText(appFile()), saved);
}

TEST_F(HostKeys, TrustAppendsAndKeepsEveryExistingLine) {
    // A last line without its newline, and lines libssh2 cannot read.
    const std::string before = "@cert-authority *.example ssh-ed25519 AAAA\nnot a host line\nexample.org " +
                               otherKeyFields() + " kept";
    // No line here names this server, so the key counts as unknown and the trust leads to an
    // append.
    writeFile(appFile(), before);
    auto p = keyParams();
    p.trustHostKey = fingerprint("ed25519");
    auto s = openSftpSession(p, paths);
    ASSERT_TRUE(s) << s.error().message;
    // The newline after the old text has to be added by the append; without it the new entry would
    // run into the comment "kept". Comparing the whole text also catches unreadable lines being
    // dropped or rewritten.
    EXPECT_EQ(fileText(appFile()),
              before + "\n" + hostName() + " " + keyFields("ed25519") + " added by Vintrel FTP\n");
}

TEST_F(HostKeys, ConcurrentTrustsLoseNothing) {
    auto p = keyParams();
    p.trustHostKey = fingerprint("ed25519");
    constexpr int kConnects = 4;
    std::vector<std::thread> threads;
    // The threads only count successes; the assertions stay on the main thread, after the joins.
    std::atomic<int> ok{0};
    for (int i = 0; i < kConnects; ++i)
        threads.emplace_back([&] { ok += openSftpSession(p, paths).has_value() ? 1 : 0; });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), kConnects);
    // Every connect that found no entry appended one whole line.
    auto text = fileText(appFile());
    std::size_t lines = 0;
    std::istringstream in(text);
    // Two entries run together or cut short by overlapping writes would show up here as a line
    // that differs.
    for (std::string line; std::getline(in, line); ++lines)
        EXPECT_EQ(line, hostName() + " " + keyFields("ed25519") + " added by Vintrel FTP");
    EXPECT_GE(lines, 1u);
    // Fewer than four lines is fine: a connect that already finds another's entry has nothing to
    // append.
    EXPECT_LE(lines, static_cast<std::size_t>(kConnects));
}

TEST_F(HostKeys, ChangedKeyAfterRestartIsRefusedEvenWhenTrusted) {
    // Host keys live in the server's folder, so two folders give two identities.
    TempDir firstDir("vt-sshd-a"), secondDir("vt-sshd-b");
    auto server = startSshd(*keys, firstDir.str());
    ASSERT_TRUE(server->ok()) << server->error();
    const int serverPort = server->port();
    auto p = sftpParams(serverPort, currentUser());
    p.keyPath = keys->plain;
    // The session is a temporary and ends with this statement; what remains is the first server's
    // key in the app file.
    ASSERT_TRUE(connectTrusting(p, paths));
    const std::string saved = fileText(appFile());
    // The first server has to let go of the port before the second can bind it.
    server.reset();

    // Same address and port, new host keys.
    server = startSshd(*keys, secondDir.str(), serverPort);
    ASSERT_TRUE(server->ok()) << server->error();
    auto changed = openSftpSession(p, paths);
    ASSERT_FALSE(changed);
    ASSERT_TRUE(changed.error().message.starts_with("HOSTKEY_CHANGED|ssh-ed25519|SHA256:"))
        << changed.error().message;
    // The text is marker|type|new fingerprint; the saved key and the file
    // that holds it come as details beside it.
    std::vector<std::string> parts;
    // Neither key types nor base64 contain '|', so the split gives exactly three parts for a
    // well-formed message.
    std::stringstream fields(changed.error().message);
    for (std::string f; std::getline(fields, f, '|');) parts.push_back(f);
    ASSERT_EQ(parts.size(), 3u) << changed.error().message;
    // With false as the last argument a parse error gives a discarded value instead of an
    // exception, and the is_object check then reports it.
    Json detail = Json::parse(changed.error().detail, nullptr, false);
    ASSERT_TRUE(detail.is_object()) << changed.error().detail;
    const std::string savedKey = detail.value("savedFingerprint", "");
    EXPECT_TRUE(savedKey.starts_with("SHA256:")) << savedKey;
    EXPECT_NE(savedKey, parts[2]);
    EXPECT_EQ(detail.value("knownHostsFile", ""), appFile().string());
    // This is the very fingerprint the server just presented, so a refusal can come only from the
    // saved entry, not from a mistyped trust.
    p.trustHostKey = parts[2];
    auto stillChanged = openSftpSession(p, paths);
    ASSERT_FALSE(stillChanged);
    EXPECT_EQ(stillChanged.error().message, changed.error().message);
    EXPECT_EQ(fileText(appFile()), saved);
}

}  // namespace
}  // namespace vt::test
