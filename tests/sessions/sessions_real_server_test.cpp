// The remote commands end to end through the dispatcher against pyftpdlib,
// with the application's own openSession.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "service/commands/registrars.hpp"
#include "service/dispatcher.hpp"
#include "support/server_process.hpp"

namespace vt {
namespace {

namespace fs = std::filesystem;

// Discards each event, because the test judges the commands by their replies and by the served
// folder on disk.
class NoEvents : public EventSink {
public:
    void emit(const std::string&, const Json&) override {}
};

TEST(RemoteCommands, BrowseAndChangeARealServer) {
    test::TempHome home;
    // Locals go in reverse order: the dispatcher first, then the events and state it was built
    // with, then the server process, and the folder it serves after that. Keep this order when
    // adding one.
    test::TempDir root("vt-sessions-ftp");
    test::writeFile(root.path() / "docs" / "a.txt", "alpha");
    test::writeFile(root.path() / "docs" / "deep" / "b.txt", "beta");
    test::ServerProcess server({test::sourcePath("tests/servers/ftp/pyftpd.py"), "--root", root.str(),
                                "--user", "alice", "--password", "pw"});
    ASSERT_TRUE(server.ok()) << server.error();

    AppState state;
    NoEvents events;
    // Handed-back work runs on the spot. Queueing it for the test's own thread would hang, because
    // run() blocks that thread until the reply is there.
    Dispatcher d(
        state, events, [](std::function<void()> f) { f(); }, 4);
    registerSessionCommands(d);
    // Makes the callback interface blocking. The callback refers to a promise on this stack frame,
    // which works because get() keeps the frame until the reply is set.
    auto run = [&](const std::string& cmd, Json args) {
        std::promise<Reply> p;
        d.call(cmd, std::move(args), [&](Reply r) { p.set_value(std::move(r)); });
        return p.get_future().get();
    };
    Json params = {{"protocol", "ftp"},       {"host", "127.0.0.1"}, {"port", server.port()},
                   {"user", "alice"},         {"password", "pw"},    {"keyPath", nullptr},
                   {"trustHostKey", nullptr}, {"siteId", nullptr},   {"acceptInvalidCerts", false},
                   {"passive", true}};
    // Two logins with equal parameters must give two separate sessions. The steps below switch
    // between them, so a file moved through s1 is later deleted through s2.
    auto s1 = run("connect", {{"params", params}});
    ASSERT_TRUE(s1.has_value()) << s1.error().message;
    EXPECT_EQ((*s1)["sessionId"], "s1");
    EXPECT_EQ((*s1)["cwd"], "/");
    EXPECT_EQ((*s1)["welcome"], "220 pyftpdlib test server ready.");
    auto s2 = run("connect", {{"params", params}});
    ASSERT_TRUE(s2.has_value()) << s2.error().message;
    EXPECT_EQ((*s2)["sessionId"], "s2");

    auto listing = run("remote_list", {{"sessionId", "s2"}, {"path", "/docs"}});
    ASSERT_TRUE(listing.has_value()) << listing.error().message;
    EXPECT_EQ((*listing)["path"], "/docs");
    EXPECT_EQ((*listing)["parent"], "/");
    // The folder is expected ahead of the file, although a.txt comes before deep by name. The size
    // of 5 further down is the length of "alpha".
    EXPECT_EQ((*listing)["entries"][0]["name"], "deep");
    EXPECT_EQ((*listing)["entries"][0]["kind"], "dir");
    EXPECT_EQ((*listing)["entries"][1]["path"], "/docs/a.txt");
    EXPECT_EQ((*listing)["entries"][1]["size"], 5);

    EXPECT_TRUE(run("remote_mkdir", {{"sessionId", "s1"}, {"path", "/new"}}).has_value());
    EXPECT_TRUE(fs::is_directory(root.path() / "new"));
    // Needs the /new folder made just above, and leaves only deep/b.txt under /docs for the delete
    // steps.
    EXPECT_TRUE(run("remote_rename", {{"sessionId", "s1"}, {"from", "/docs/a.txt"}, {"to", "/new/a.txt"}})
                    .has_value());
    EXPECT_TRUE(fs::exists(root.path() / "new" / "a.txt"));

    // A folder deleted as a file: the server's own refusal, no fallback.
    auto asFile = run("remote_delete", {{"sessionId", "s1"}, {"path", "/docs"}, {"isDir", false}});
    ASSERT_FALSE(asFile.has_value());
    // rfind with position 0 is a starts-with test; the text after the code is the server's own
    // wording and is left open.
    EXPECT_EQ(asFile.error().message.rfind("Invalid response: [550] ", 0), 0u) << asFile.error().message;
    // /docs still holds deep/b.txt, so this delete succeeds only if it works through nested
    // folders.
    auto tree = run("remote_delete", {{"sessionId", "s1"}, {"path", "/docs"}, {"isDir", true}});
    ASSERT_TRUE(tree.has_value()) << tree.error().message;
    EXPECT_FALSE(fs::exists(root.path() / "docs"));
    EXPECT_TRUE(
        run("remote_delete", {{"sessionId", "s2"}, {"path", "/new/a.txt"}, {"isDir", false}}).has_value());

    // Ending s1 must leave s2 usable: the same listing fails on one id and succeeds on the other.
    EXPECT_EQ(run("disconnect", {{"sessionId", "s1"}}).value(), Json(nullptr));
    EXPECT_EQ(run("remote_list", {{"sessionId", "s1"}, {"path", "/"}}).error().message, "Not connected");
    EXPECT_TRUE(run("remote_list", {{"sessionId", "s2"}, {"path", "/"}}).has_value());
}

}  // namespace
}  // namespace vt
