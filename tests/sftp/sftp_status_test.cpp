// Failures the server reports with an SFTP status reach the user as
// "[SFTP(N)] text" with the server's own N, however many requests the session
// made before. The SFTP server runs as an unprivileged user (or the tests
// do), so that permissions refuse what they should.
#include <unistd.h>

#include "sftp_env.hpp"

namespace vt::test {
namespace {

// Starts one SSH server, builds a folder tree on the local disk that the server sees under the
// same absolute paths, and drives a single session through a table of operations that must fail.
// Each case compares the whole error text, number included. Since the cases share the session and
// the last repeats an earlier failure, a number that depended on the count of earlier requests
// would show up as a mismatch. At the end the session must still be alive and the folders that
// refused to be replaced or deleted must still hold their contents.
TEST(SftpStatus, TheServersStatusReachesTheText) {
    ClientKeys keys;
    TempDir serverDir("vt-sshd-status");
    std::vector<std::string> argv{sourcePath("tests/servers/sftp/sshd.sh"), "--dir", serverDir.str(),
                                  "--authorized-keys", keys.authorized};
    const bool root = ::geteuid() == 0;
    // Permission bits do not stop root, so a server running as root would list the "locked" folder
    // and the two [SFTP(3)] cases could not occur.
    if (root) {
        argv.push_back("--sftp-as");
        argv.push_back("nobody");
    }
    ServerProcess sshd(argv, std::chrono::seconds(60));
    ASSERT_TRUE(sshd.ok()) << sshd.error();

    TempDir work("vt-sftp-status");
    const std::string w = work.str();
    auto at = [&](const std::string& name) { return w + "/" + name; };
    std::filesystem::create_directories(work.path() / "full" / "inner");
    std::filesystem::create_directories(work.path() / "target" / "kept");
    std::filesystem::create_directories(work.path() / "locked" / "sub");
    writeFile(work.path() / "file", "x");
    if (root) {
        // The server's user has to own the tree, or the rename and delete cases would be refused
        // for lack of permission, status 3, instead of the failure, status 4, they are about.
        ASSERT_EQ(run("chown -R nobody: " + w), 0);
    }
    std::filesystem::permissions(work.path(), std::filesystem::perms(0755));
    // This comes after the tree is built: once the folder has no permission bits, an unprivileged
    // test process could not create "sub" in it. The owner is refused as well, so the earlier
    // change of owner does not weaken the case.
    std::filesystem::permissions(work.path() / "locked", std::filesystem::perms::none);

    TempHome home;
    SshPaths paths = sshPaths(home);
    auto p = sftpParams(sshd.port(), currentUser());
    p.keyPath = keys.plain;
    auto s = connectTrusting(p, paths);
    ASSERT_TRUE(s) << s.error().message;
    auto& session = **s;

    // List errors carry the path in front of the status text, while the rename and delete errors
    // in the table start directly with "[SFTP(".
    auto listError = [&](const std::string& path) {
        auto l = session.list(path);
        return l ? std::string("listed") : l.error().message;
    };
    auto statusError = [](const Status& st) { return st ? std::string("done") : st.error().message; };
    // Building the table sends nothing. Each operation sits in a function that the loop calls, so
    // the order of the rows is the order of the requests.
    struct Case {
        const char* name;
        std::function<std::string()> run;
        std::string error;
    } cases[] = {
        {"missing folder", [&] { return listError(at("none")); }, at("none") + ": [SFTP(2)] no such file"},
        {"missing parent", [&] { return listError(at("none/sub")); },
         at("none/sub") + ": [SFTP(2)] no such file"},
        {"file listed as a folder", [&] { return listError(at("file")); },
         at("file") + ": [SFTP(2)] no such file"},
        {"folder without permission", [&] { return listError(at("locked")); },
         at("locked") + ": [SFTP(3)] permission denied"},
        {"below a folder without permission", [&] { return listError(at("locked/sub")); },
         at("locked/sub") + ": [SFTP(3)] permission denied"},
        {"rename a file onto an existing folder",
         [&] { return statusError(session.rename(at("file"), at("target"))); }, "[SFTP(4)] failure"},
        {"rename a folder onto a non-empty folder",
         [&] { return statusError(session.rename(at("full"), at("target"))); }, "[SFTP(4)] failure"},
        {"delete a non-empty folder", [&] { return statusError(session.removeDir(at("full"))); },
         "[SFTP(4)] failure"},
        {"missing folder again, after all that", [&] { return listError(at("none/sub")); },
         at("none/sub") + ": [SFTP(2)] no such file"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.run(), c.error) << c.name;
    EXPECT_TRUE(session.isAlive());
    EXPECT_TRUE(std::filesystem::exists(work.path() / "full" / "inner"));
    EXPECT_TRUE(std::filesystem::exists(work.path() / "target" / "kept"));
    // Gives the folder its bits back, so that an unprivileged process can enter it again and
    // delete the tree.
    std::filesystem::permissions(work.path() / "locked", std::filesystem::perms(0755));
}

}  // namespace
}  // namespace vt::test
