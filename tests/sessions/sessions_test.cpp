// The session registry through the dispatcher, as the page drives it:
// session ids, "Not connected", disconnect, the reconnect-once rule and
// poisoned locks. Scripted servers check exactly what reached the server.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fake_ftp_server.hpp"
#include "remote/ftp/ftp_session.hpp"
#include "service/dispatcher.hpp"
#include "service/sessions/registry.hpp"
#include "support/memory_streams.hpp"
#include "support/server_process.hpp"

namespace vt {
namespace {

using test::FakeFtpServer;
using test::FakeStep;
using namespace test::fake;

class NoEvents : public EventSink {
public:
    void emit(const std::string&, const Json&) override {}
};

// Short limits, so a test against a silent server ends in about half a second. The time checks
// below are computed from kQuick.idle, except the fixed 450 ms in
// SilentServerReleasesTheEntryLock, which has to be changed by hand along with it.
const ftp::FtpTimeouts kQuick{std::chrono::seconds(5), std::chrono::milliseconds(500),
                              std::chrono::milliseconds(500)};

// A dispatcher with an inline hand-back, the session commands, and an
// opener that counts its calls.
struct Registry {
    test::TempHome home;
    // The dispatcher is built from state and events, so both must stay declared before it; they
    // are then also destroyed after it.
    AppState state;
    NoEvents events;
    Dispatcher dispatcher{state, events, [](std::function<void()> f) { f(); }, 4};
    // Counts first connects and reopens alike, since both go through the opener below. It is
    // atomic because commands may run on other threads while the test reads it.
    std::atomic<int> opens{0};

    Registry() {
        // The count goes up before the attempt, so a refused login counts too. FTP sessions get
        // the limits of kQuick, while SFTP goes to openSession and keeps its usual ones.
        sessions::registerCommands(dispatcher, [this](const ConnParams& p, const SshPaths& paths) {
            ++opens;
            if (p.protocol == Protocol::Sftp) return openSession(p, paths);
            return ftp::openFtpSessionWith(p, kQuick);
        });
    }

    Reply run(const std::string& cmd, Json args) {
        // The callback shares ownership of the promise, so the promise outlives this frame if
        // set_value is still finishing on another thread when get() returns.
        auto promise = std::make_shared<std::promise<Reply>>();
        auto future = promise->get_future();
        dispatcher.call(cmd, std::move(args), [promise](Reply r) { promise->set_value(std::move(r)); });
        return future.get();
    }

    // The default user and password are the ones the expected login in kLogin contains, USER u and
    // PASS p.
    Reply connect(std::uint16_t port, const std::string& user = "u", const std::string& password = "p") {
        return run("connect", {{"params",
                                {{"protocol", "ftp"},
                                 {"host", "127.0.0.1"},
                                 {"port", port},
                                 {"user", user},
                                 {"password", password},
                                 {"keyPath", nullptr},
                                 {"trustHostKey", nullptr},
                                 {"siteId", nullptr},
                                 {"acceptInvalidCerts", false},
                                 {"passive", true}}}});
    }
    Reply list(const std::string& id, const std::string& path) {
        return run("remote_list", {{"sessionId", id}, {"path", path}});
    }
};

std::vector<FakeStep> concat(std::vector<FakeStep> a, const std::vector<FakeStep>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The exchange of a first connect, where the answer to PWD becomes the cwd of the reply. A reopen
// does not send that PWD, so scripts for second connections start from login() alone.
std::vector<FakeStep> loginAndPwd() { return concat(login(), {on("PWD", "257 \"/\"")}); }

// One listing as the server sees it: enter the folder, ask for its name, open a passive data
// connection, then LIST. Each entry in lines needs its own CRLF.
std::vector<FakeStep> listOf(const std::string& dir, const std::string& lines) {
    return {on("CWD " + dir, "250 Ok"), on("PWD", "257 \"" + dir + "\""), pasv(), send("LIST", lines)};
}

// What each successful login sends, in order. Expected transcripts start with it, so a change to
// the login sequence is made here once.
const std::vector<std::string> kLogin = {"USER u", "PASS p", "TYPE I", "FEAT"};
const std::string kTimedOut = "Connection error: Connection timed out (os error 110)";

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(SessionRegistry, IdsNotConnectedAndDisconnect) {
    // Each connection takes the next script in order, so the first connect gets the one with a
    // listing. The second session can only log in and ask for its folder.
    FakeFtpServer server(
        {concat(loginAndPwd(), listOf("/", "-rw-r--r-- 1 o g 3 Jan 01 2020 a\r\n")), loginAndPwd()});
    Registry r;
    auto first = r.connect(server.port());
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_EQ(*first, Json::parse(R"({"sessionId":"s1","welcome":"220 Fake FTP ready","cwd":"/"})"));
    auto second = r.connect(server.port());
    ASSERT_TRUE(second.has_value()) << second.error().message;
    EXPECT_EQ((*second)["sessionId"], "s2");

    auto listing = r.list("s1", "/");
    ASSERT_TRUE(listing.has_value()) << listing.error().message;
    EXPECT_EQ((*listing)["entries"][0]["name"], "a");

    EXPECT_EQ(r.list("s9", "/").error().message, "Not connected");
    // Disconnect answers null for a live session, for one already closed and for an id that never
    // existed, while the other commands report "Not connected".
    EXPECT_EQ(r.run("disconnect", {{"sessionId", "s1"}}).value(), Json(nullptr));
    EXPECT_EQ(r.run("disconnect", {{"sessionId", "s1"}}).value(), Json(nullptr));
    EXPECT_EQ(r.run("disconnect", {{"sessionId", "never"}}).value(), Json(nullptr));
    EXPECT_EQ(r.list("s1", "/").error().message, "Not connected");
    for (auto cmd : {"remote_mkdir", "remote_delete", "remote_rename"}) {
        // One argument object serves all three commands: each picks out the keys it needs and has
        // to tolerate the rest.
        auto reply =
            r.run(cmd, {{"sessionId", "s1"}, {"path", "/x"}, {"isDir", false}, {"from", "/a"}, {"to", "/b"}});
        EXPECT_EQ(reply.error().message, "Not connected") << cmd;
    }
    // Still only the two connects: a command on an unknown or closed id must not open a
    // connection.
    EXPECT_EQ(r.opens, 2);
    // disconnect answers at once; the goodbye follows on the session's thread.
    for (int i = 0; i < 100 && server.transcripts()[0].back() != "QUIT"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server.transcripts()[0], with(kLogin, {"PWD", "CWD /", "PWD", "PASV", "LIST", "QUIT"}));
}

TEST(SessionRegistry, FailedConnectUsesNoId) {
    std::uint16_t closedPort;
    {
        // The server is destroyed at the end of this block, which leaves a port number where
        // nothing listens, so connecting there is refused.
        FakeFtpServer gone({});
        closedPort = gone.port();
    }
    // The first script accepts the login but fails the PWD after it, so connect must also fail at
    // that late stage. The attempt on the closed port does not reach this server and uses up no
    // script.
    FakeFtpServer server({concat(login(), {on("PWD", "550 No current directory")}), loginAndPwd()});
    Registry r;
    EXPECT_EQ(r.connect(closedPort).error().message, "Connection error: Connection refused (os error 111)");
    // The code appears twice because the message puts it in brackets and then quotes the server's
    // reply line whole, with its CRLF.
    EXPECT_EQ(r.connect(server.port()).error().message,
              "Invalid response: [550] 550 No current directory\r\n");
    auto ok = r.connect(server.port());
    ASSERT_TRUE(ok.has_value()) << ok.error().message;
    // Two attempts failed before this one, yet it gets s1.
    EXPECT_EQ((*ok)["sessionId"], "s1");
    // An unknown protocol is turned down while the arguments are read, and the error names both
    // the parameter and the command.
    auto badArgs = r.run("connect", {{"params", {{"protocol", "gopher"}}}});
    ASSERT_FALSE(badArgs.has_value());
    EXPECT_EQ(badArgs.error().message.rfind("invalid args `params` for command `connect`: ", 0), 0u)
        << badArgs.error().message;
    // One success and three failures leave the counter at 1, so only a successful connect moves
    // it.
    EXPECT_EQ(r.state.nextId.load(), 1u);
}

TEST(SessionRegistry, DroppedConnectionIsReopenedOnce) {
    // The first connection breaks in the middle of the listing. The second script holds the
    // complete listing, because the retry starts the operation over instead of going on from where
    // it stopped.
    FakeFtpServer server({
        concat(loginAndPwd(), {drop("CWD /d")}),
        concat(login(), listOf("/d", "drwxr-xr-x 2 o g 0 Jan 01 2020 sub\r\n")),
    });
    Registry r;
    ASSERT_TRUE(r.connect(server.port()).has_value());
    auto listing = r.list("s1", "/d");
    ASSERT_TRUE(listing.has_value()) << listing.error().message;
    EXPECT_EQ((*listing)["path"], "/d");
    EXPECT_EQ((*listing)["entries"][0]["name"], "sub");
    auto t = server.transcripts();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0], with(kLogin, {"PWD", "CWD /d"}));
    // After the new login the listing begins again at CWD, without the PWD that follows a first
    // connect.
    EXPECT_EQ(t[1], with(kLogin, {"CWD /d", "PWD", "PASV", "LIST"}));
}

TEST(SessionRegistry, FailureOnALiveConnectionIsNotRetried) {
    // After the 550 the registry sends NOOP to learn whether the connection still works. The 200
    // shows that it does, so the refusal goes to the caller as it is and nothing is reopened.
    FakeFtpServer server(
        {concat(loginAndPwd(), {on("CWD /nope", "550 No such directory"), on("NOOP", "200 Ok")})});
    Registry r;
    ASSERT_TRUE(r.connect(server.port()).has_value());
    EXPECT_EQ(r.list("s1", "/nope").error().message, "Invalid response: [550] 550 No such directory\r\n");
    EXPECT_EQ(r.opens, 1);
    EXPECT_EQ(server.transcripts()[0], with(kLogin, {"PWD", "CWD /nope", "NOOP"}));
}

TEST(SessionRegistry, ReopenRefusedKeepsTheSessionAndTriesAgain) {
    // A server that greets and then rejects the password, used as the second of three connections.
    auto refuse =
        std::vector<FakeStep>{greet("220 Hi"), on("USER u", "331 Pw"), on("PASS p", "530 Login incorrect.")};
    FakeFtpServer server({
        concat(loginAndPwd(), {drop("MKD /n")}),
        refuse,
        concat(login(), {on("MKD /n", "257 Created")}),
    });
    Registry r;
    ASSERT_TRUE(r.connect(server.port()).has_value());
    auto mkdir = [&] { return r.run("remote_mkdir", {{"sessionId", "s1"}, {"path", "/n"}}); };
    // The caller gets the reason the reopen failed, not the drop that made it necessary.
    EXPECT_EQ(mkdir().error().message, "Login failed: Invalid response: [530] 530 Login incorrect.\r\n");
    // Still registered: the next command finds the dead connection, reopens
    // and succeeds.
    auto again = mkdir();
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(r.opens, 3);  // connect, the refused reopen, the good reopen
}

TEST(SessionRegistry, SilentServerReleasesTheEntryLock) {
    // The first script falls silent at the listing's first command; the second is for the mkdir
    // that has been waiting.
    FakeFtpServer server({
        concat(loginAndPwd(), {silent("CWD /")}),
        concat(login(), {on("MKD /m", "257 Ok")}),
    });
    Registry r;
    ASSERT_TRUE(r.connect(server.port()).has_value());
    // The listing holds the session while the server says nothing; a mkdir
    // on the same session waits for it. The idle limit ends the listing, and
    // the mkdir finds the connection closed, logs in afresh and gets its turn.
    auto started = std::chrono::steady_clock::now();
    auto promise = std::make_shared<std::promise<Reply>>();
    r.dispatcher.call("remote_list", {{"sessionId", "s1"}, {"path", "/"}},
                      [promise](Reply rep) { promise->set_value(std::move(rep)); });
    // A head start for the listing, so that it holds the session before the mkdir arrives. Without
    // it the mkdir could go first and meet the script that expects CWD.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto mk = r.run("remote_mkdir", {{"sessionId", "s1"}, {"path", "/m"}});
    auto listed = promise->get_future().get();
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(listed.error().message, kTimedOut);
    ASSERT_TRUE(mk.has_value()) << mk.error().message;
    // The lower bound shows that the listing really sat out the idle limit of half a second, with
    // 50 ms of slack. The upper one shows that the waiting mkdir was let through soon after.
    EXPECT_GE(took, std::chrono::milliseconds(450));
    EXPECT_LT(took, std::chrono::seconds(5));
    auto t = server.transcripts();
    // Two connections in all: the mkdir made the second, and the listing that timed out was not
    // repeated on it.
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[1], with(kLogin, {"MKD /m"}));
}

// A session's remote commands wait on its own queue: eight listings stuck
// behind a server that trickles a byte every two seconds hold no shared
// thread, so local commands, a connect elsewhere and the disconnect that
// ends it all answer at once.
TEST(SessionQueue, BusyServerDelaysNothingElse) {
    using namespace std::chrono;
    // At two seconds a byte, 100 bytes would take 200 seconds, so the listing is sure to be
    // running for the whole test. One script is enough, as only the first of the eight listings
    // reaches the server.
    FakeFtpServer slow({concat(loginAndPwd(), {on("CWD /", "250 Ok"), on("PWD", "257 \"/\""), pasv(),
                                               trickle("LIST", std::string(100, 'x'), seconds(2))})});
    FakeFtpServer other({loginAndPwd()});
    test::TempHome home;
    AppState state;
    NoEvents events;
    Dispatcher dispatcher(state, events, [](std::function<void()> f) { f(); });
    // Brings in local_list beside the session commands. No opener is passed, so the short limits
    // of kQuick do not apply, and it is the disconnect that must end the listing.
    registerAllCommands(dispatcher);
    // Returns the future without waiting, so that several commands can be under way at once.
    auto send = [&](const std::string& cmd, Json args) {
        auto promise = std::make_shared<std::promise<Reply>>();
        dispatcher.call(cmd, std::move(args), [promise](Reply r) { promise->set_value(std::move(r)); });
        return promise->get_future();
    };
    // Leaves out the keys that the other tests send as null or with a plain value; connect has to
    // accept that.
    auto params = [](std::uint16_t port) {
        return Json{
            {"params",
             {{"protocol", "ftp"}, {"host", "127.0.0.1"}, {"port", port}, {"user", "u"}, {"password", "p"}}}};
    };
    // One second is less than a single step of the trickle, so a command that waits for even one
    // more byte of the listing fails here.
    auto timed = [&](const std::string& cmd, Json args) {
        auto started = steady_clock::now();
        auto reply = send(cmd, std::move(args)).get();
        EXPECT_LT(steady_clock::now() - started, seconds(1)) << cmd;
        return reply;
    };

    ASSERT_EQ(send("connect", params(slow.port())).get().value()["sessionId"], "s1");
    std::vector<std::future<Reply>> lists;
    for (int i = 0; i < 8; ++i) lists.push_back(send("remote_list", {{"sessionId", "s1"}, {"path", "/"}}));
    // Time for the first listing to get as far as LIST; the transcript at the end relies on that.
    std::this_thread::sleep_for(milliseconds(300));

    EXPECT_TRUE(timed("local_list", {{"path", home.path().string()}}).has_value());
    EXPECT_EQ(timed("connect", params(other.port())).value()["sessionId"], "s2");
    EXPECT_EQ(timed("disconnect", {{"sessionId", "s1"}}).value(), Json(nullptr));
    for (std::size_t i = 0; i < lists.size(); ++i) {
        // The bounded wait turns a listing that is still stuck after the disconnect into a failure
        // instead of a hanging test.
        ASSERT_EQ(lists[i].wait_for(seconds(1)), std::future_status::ready) << i;
        auto reply = lists[i].get();
        ASSERT_FALSE(reply.has_value()) << i;
        // The running listing fails with its connection text; the rest never ran.
        if (i == 0)
            EXPECT_EQ(reply.error().message, "Connection error: connection closed before the response");
        else
            EXPECT_EQ(reply.error().message, "Not connected") << i;
    }
    // Exactly one listing's commands: the seven queued ones sent nothing, and the cut connection
    // got no QUIT.
    EXPECT_EQ(slow.transcripts()[0], with(kLogin, {"PWD", "CWD /", "PWD", "PASV", "LIST"}));
}

// One idle limit for a whole operation: the wait for data and the wait for
// the final reply share it, bytes count only a kibibyte at a time, and a
// server that went quiet is not logged into again and asked once more.
TEST(SessionTimeLimits, QuietServerFailsInOneIdleLimit) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        // Neither case makes progress that counts. At a byte every 20 ms about 25 bytes arrive in
        // the 500 ms limit, and even all 1000 would stay below the 1024 that restart it.
        FakeStep list;
    } cases[] = {
        {"data connection opens and stays silent", trickle("LIST", "", milliseconds(0))},
        {"listing trickles a byte every 20 ms", trickle("LIST", std::string(1000, 'x'), milliseconds(20))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own server and registry, so the session is s1 again and the counts
        // below start from zero.
        FakeFtpServer server(
            {concat(loginAndPwd(), {on("CWD /", "250 Ok"), on("PWD", "257 \"/\""), pasv(), c.list})});
        Registry r;
        ASSERT_TRUE(r.connect(server.port()).has_value());
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(r.list("s1", "/").error().message, kTimedOut);
        auto took = std::chrono::steady_clock::now() - started;
        // With a limit of 500 ms the accepted range is 480 to 800 ms. Two limits in a row would
        // take 1000 ms and fail.
        EXPECT_GE(took, kQuick.idle - milliseconds(20));
        EXPECT_LT(took, kQuick.idle + milliseconds(300));  // not one limit for the data and one for the reply
        // A retry would show up twice: as a second call of the opener and as a second transcript.
        EXPECT_EQ(r.opens, 1);
        EXPECT_EQ(server.transcripts().size(), 1u);
    }
}

TEST(SessionTimeLimits, FrozenDownloadFailsInOneIdleLimit) {
    // The session is opened directly, not through the connect command, so no PWD follows the login
    // and the download starts at PASV.
    FakeFtpServer server({concat(login(), {pasv(), trickle("RETR /f", "", std::chrono::milliseconds(0))})});
    ConnParams p;
    p.host = "127.0.0.1";
    p.port = server.port();
    p.user = "u";
    p.password = "p";
    auto session = ftp::openFtpSessionWith(p, kQuick);
    ASSERT_TRUE(session.has_value()) << session.error().message;
    test::MemorySink sink;
    auto started = std::chrono::steady_clock::now();
    auto got = (*session)->download("/f", sink, [](std::uint64_t) { return true; });
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(got.error().message, kTimedOut);
    EXPECT_LT(took, kQuick.idle + std::chrono::milliseconds(300));
    // The session keeps the fact that it ended by a time-out, so a caller need not read it from
    // the error text.
    EXPECT_TRUE((*session)->timedOut());
}

TEST(SessionRegistry, PoisonedLocks) {
    FakeFtpServer server({concat(loginAndPwd(), {on("QUIT", "221 Bye")})});
    Registry r;
    ASSERT_TRUE(r.connect(server.port()).has_value());
    // This is the entry the registry itself uses, so poisoning its lock affects the commands that
    // follow.
    auto entry = lookupSession(r.state, "s1");
    ASSERT_TRUE(entry.has_value());
    (*entry)->browse.lock()->poison();
    EXPECT_EQ(r.list("s1", "/").error().message, "poisoned lock: another task failed inside");
    // disconnect still succeeds: the goodbye is skipped.
    EXPECT_EQ(r.run("disconnect", {{"sessionId", "s1"}}).value(), Json(nullptr));

    // Now the lock of the whole session table. Disconnect got past a poisoned entry, but it cannot
    // do without the table, so this time it fails as well. s1 is already gone, and the listing
    // still reports the lock and not "Not connected", because the table must be locked before an
    // id can be looked up.
    r.state.sessions.lock()->poison();
    EXPECT_EQ(r.list("s1", "/").error().message, "poisoned lock: another task failed inside");
    EXPECT_EQ(r.run("disconnect", {{"sessionId", "s1"}}).error().message,
              "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace vt
