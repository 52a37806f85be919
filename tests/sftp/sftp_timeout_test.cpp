// A peer that accepts the connection and then stays silent.
#include <chrono>

#include "sftp_env.hpp"

namespace vt::test {
namespace {

// Connects to a server started with --stall and measures how long openSftpSession takes to give
// up. It must end in a handshake error, neither at once nor after an unlimited wait.
TEST(SftpTimeout, SilentServerEndsTheConnectWithinTheTimeOut) {
    TempHome home;
    auto server = startAsyncssh({"--stall"});
    ASSERT_TRUE(server->ok()) << server->error();
    auto p = sftpParams(server->port(), "tester");
    p.password = "secret";
    auto started = std::chrono::steady_clock::now();
    auto s = openSftpSession(p, sshPaths(home));
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().message.starts_with("SSH handshake failed: [Session(")) << s.error().message;
    // The lower bound proves that the call really waited; the upper one leaves slack for a slow
    // machine.
    EXPECT_GE(took, std::chrono::seconds(29));
    EXPECT_LT(took, std::chrono::seconds(45));
}

}  // namespace
}  // namespace vt::test
