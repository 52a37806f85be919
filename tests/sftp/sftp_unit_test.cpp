// SFTP rules that need no server: texts, known-hosts names, fingerprints, key
// paths, and the checks that run before anything is sent.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "remote/sftp/host_keys.hpp"
#include "remote/sftp/ssh_auth.hpp"
#include "remote/sftp/ssh_banner.hpp"
#include "remote/sftp/ssh_error.hpp"

namespace vt::sftp {
namespace {

// Calls the helper functions of the SFTP code directly and compares their exact results, mostly
// through tables of input and expected output. The last two tests go through openSftpSession
// itself, but only as far as failures that come before any SSH exchange: a blank user, a name that
// does not resolve and a refused port. They share this function's paths, which point to a
// known-hosts file that should not exist, so the host keys of whoever runs the tests play no part.
SshPaths noKnownHosts() {
    SshPaths paths;
    paths.appKnownHosts = "/nonexistent/known_hosts";
    return paths;
}

TEST(SftpTexts, StatusMessages) {
    // The last three rows are the fallback: 0, which is no failure, and numbers without a text of
    // their own, just past the last listed one and far beyond it.
    struct Case {
        unsigned long status;
        const char* message;
    } cases[] = {{1, "end of file"},           {2, "no such file"},
                 {3, "permission denied"},     {4, "failure"},
                 {8, "operation unsupported"}, {14, "no space on filesystem"},
                 {18, "directory not empty"},  {21, "link loop"},
                 {0, "unknown error"},         {22, "unknown error"},
                 {999, "unknown error"}};
    for (const auto& c : cases) EXPECT_STREQ(sftpStatusMessage(c.status), c.message) << c.status;
}

TEST(SftpTexts, SessionTextFallsBackWhenLibssh2SaysNothing) {
    EXPECT_EQ(sessionText(-9, "Timed out waiting on socket"), "[Session(-9)] Timed out waiting on socket");
    // The number is kept even when the library gives no text, so the message still tells failures
    // apart.
    EXPECT_EQ(sessionText(-1, ""), "[Session(-1)] no other error listed");
}

TEST(SftpTexts, NulInPathIsRefused) {
    using namespace std::string_literals;
    EXPECT_TRUE(checkNoNul("/home/u/file"));
    // The s suffix keeps the full length of the literal. As a plain C string it would end at the
    // NUL, and the harmless "/home/u/a" would pass the check.
    auto bad = checkNoNul("/home/u/a\0b"s);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message,
              "[Session(-34)] provided data contained a nul byte and could not be used as as string");
}

TEST(SftpTexts, BannerBecomesWelcome) {
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    // A euro sign straddling the limit: the cut goes before it, not through it.
    const std::string straddling = std::string(kMaxBanner - 1, 'a') + euro + "tail";
    // The limit counts bytes, not characters. With kMaxBanner - 3 letters, the three bytes of the
    // euro sign end exactly on the limit, so the sign stays and only the "x" goes. A byte that is
    // not UTF-8 turns into U+FFFD, which is EF BF BD. A banner with nothing left after trimming
    // gives no value rather than an empty string.
    struct Case {
        const char* name;
        std::string raw;
        std::optional<std::string> welcome;
    } cases[] = {
        {"line end trimmed", "Authorized use only.\r\n", "Authorized use only."},
        {"inner lines kept, blanks trimmed", "\n  line one\nline two  \n\n", "line one\nline two"},
        {"not UTF-8", "caf\xE9 ok\n", "caf\xEF\xBF\xBD ok"},
        {"only white space", " \r\n\t", std::nullopt},
        {"empty", "", std::nullopt},
        {"long one cut", std::string(kMaxBanner + 10, 'b'), std::string(kMaxBanner, 'b')},
        {"cut at a character's start", straddling, std::string(kMaxBanner - 1, 'a')},
        {"character ending at the limit kept", std::string(kMaxBanner - 3, 'a') + euro + "x",
         std::string(kMaxBanner - 3, 'a') + euro},
    };
    for (const auto& c : cases) EXPECT_EQ(welcomeText(c.raw), c.welcome) << c.name;
}

TEST(SftpKnownHosts, NameCarriesThePortUnless22) {
    EXPECT_EQ(knownHostsName("example.org", 22), "example.org");
    // Without the brackets the port could not be told from the last group of an IPv6 address such
    // as ::1.
    EXPECT_EQ(knownHostsName("example.org", 2222), "[example.org]:2222");
    EXPECT_EQ(knownHostsName("::1", 2222), "[::1]:2222");
}

TEST(SftpKnownHosts, FingerprintIsUnpaddedBase64OfSha256) {
    // SHA-256 of "abc", whose Base64 is well known.
    unsigned char digest[32];
    SHA256(reinterpret_cast<const unsigned char*>("abc"), 3, digest);
    std::string fp = fingerprintText(digest);
    EXPECT_EQ(fp, "SHA256:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0");
    // 32 bytes make 44 Base64 characters, the last of them a "=" that is dropped. The 43 left plus
    // the 7 of "SHA256:" give 50.
    EXPECT_EQ(fp.size(), 50u);
}

TEST(SftpKnownHosts, KeyTypeNames) {
    EXPECT_STREQ(hostKeyTypeName(LIBSSH2_HOSTKEY_TYPE_ED25519), "ssh-ed25519");
    EXPECT_STREQ(hostKeyTypeName(LIBSSH2_HOSTKEY_TYPE_RSA), "ssh-rsa");
    EXPECT_STREQ(hostKeyTypeName(LIBSSH2_HOSTKEY_TYPE_ECDSA_384), "ecdsa-sha2-nistp384");
    EXPECT_STREQ(hostKeyTypeName(LIBSSH2_HOSTKEY_TYPE_UNKNOWN), "unknown");
}

TEST(SftpAuth, KeyPathExpansion) {
    // Only a leading "~" followed by a slash or backslash is expanded, and only when the home
    // folder is known. That one separator becomes "/" while later backslashes stay, as the second
    // row shows. A bare "~" and another user's "~other" are left as they are.
    struct Case {
        const char* path;
        std::optional<std::string> home;
        const char* expected;
    } cases[] = {
        {"~/.ssh/id_ed25519", "/home/u", "/home/u/.ssh/id_ed25519"},
        {"~\\.ssh\\id_ed25519", "/home/u", "/home/u/.ssh\\id_ed25519"},
        {"~", "/home/u", "~"},
        {"~/", "/home/u", "/home/u/"},
        {"~/.ssh/id", std::nullopt, "~/.ssh/id"},
        {"/etc/key", "/home/u", "/etc/key"},
        {"~other/key", "/home/u", "~other/key"},
    };
    for (const auto& c : cases) EXPECT_EQ(expandKeyPath(c.path, c.home), c.expected) << c.path;
}

TEST(SftpConnect, BlankUserFailsBeforeAnyNetworkActivity) {
    // Port 9 on an address nobody routes: any connect attempt would fail
    // with another text (or hang), so the user check must come first.
    for (const char* user : {"", "   ", "\t \n"}) {
        ConnParams p;
        p.protocol = Protocol::Sftp;
        p.host = "192.0.2.1";
        p.port = 9;
        p.user = user;
        auto s = openSftpSession(p, noKnownHosts());
        ASSERT_FALSE(s);
        // Spaces, tabs and line ends count as blank, so all three inputs give the same text.
        EXPECT_EQ(s.error().message, "SFTP needs a username");
    }
}

TEST(SftpConnect, UnreachableTexts) {
    ConnParams p;
    p.protocol = Protocol::Sftp;
    p.user = "u";
    // The .invalid domain is reserved and never resolves. What follows the prefix is the
    // resolver's own wording, so only the start is compared.
    p.host = "no-such-host.invalid";
    p.port = 22;
    auto s = openSftpSession(p, noKnownHosts());
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().message.starts_with("Could not resolve no-such-host.invalid: "))
        << s.error().message;

    // A loopback port with no listener is refused at once.
    p.host = "127.0.0.1";
    p.port = 1;
    s = openSftpSession(p, noKnownHosts());
    ASSERT_FALSE(s);
    // 111 is ECONNREFUSED on Linux, which ties this exact text to that platform.
    EXPECT_EQ(s.error().message, "Could not connect to 127.0.0.1:1: Connection refused (os error 111)");
}

}  // namespace
}  // namespace vt::sftp
