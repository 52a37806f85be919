// sshd's Banner file reaching the welcome text: as sent, less the trailing
// line end; bytes that are not UTF-8 replaced; a long one whole. (libssh2
// takes no packet over 40000 bytes, so a banner that would be cut at 64 KiB
// never arrives from a real server; the cut is checked without one.)
#include <fstream>

#include "sftp_env.hpp"

namespace vt::test {
namespace {

TEST(SshdBanner, BecomesTheWelcomeText) {
    ClientKeys keys;
    TempDir dir("vt-sshd-banner");
    const auto bannerFile = dir.path() / "banner";
    auto write = [&](const std::string& text) { std::ofstream(bannerFile, std::ios::binary) << text; };
    write("placeholder\n");
    ServerProcess sshd({sourcePath("tests/servers/sftp/sshd.sh"), "--dir", dir.str(), "--authorized-keys",
                        keys.authorized, "--banner", bannerFile.string()},
                       std::chrono::seconds(60));
    ASSERT_TRUE(sshd.ok()) << sshd.error();
    TempHome home;
    SshPaths paths = sshPaths(home);
    auto p = sftpParams(sshd.port(), currentUser());
    p.keyPath = keys.plain;

    std::string big;
    while (big.size() < 32 * 1024) big += "Authorized use only. \xE2\x82\xAC\n";
    // sshd reads the file afresh for each connection.
    struct Case {
        const char* name;
        std::string file;
        std::optional<std::string> welcome;
    } cases[] = {
        {"several lines", "Authorized use only.\nAll access is logged.\n",
         "Authorized use only.\nAll access is logged."},
        {"not UTF-8", "Bienvenue \xE0 bord\n", "Bienvenue \xEF\xBF\xBD bord"},
        {"32 KiB", big, big.substr(0, big.size() - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.file);
        auto s = connectTrusting(p, paths);
        ASSERT_TRUE(s) << s.error().message;
        EXPECT_EQ((*s)->welcome(), c.welcome);
    }
}

}  // namespace
}  // namespace vt::test
