// `connect` with a site id and an empty password logs in with the site's
// saved password, the session's transfer worker does too, and the password
// shows up in no reply, event, output or file. Against pyftpdlib, inside
// tests/servers/with-keyring.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/events.hpp"
#include "service/app_state.hpp"
#include "service/dispatcher.hpp"
#include "sites/password_store.hpp"
#include "support/server_process.hpp"

namespace vt {
namespace {

namespace fs = std::filesystem;

// Runs the real command dispatcher against a local FTP server whose only way in, for the test's
// user, is a password made up for this run. The test saves that password for a site, connects with
// an empty one, downloads a file and then searches everything that came out for the password. This
// sink keeps each event as text for that search, and sets aside the ones that end a transfer so
// the test can wait for them. A mutex guards both lists, because events may arrive while the test
// thread waits.
class RecordingEvents : public EventSink {
public:
    void emit(const std::string& name, const Json& payload) override {
        std::lock_guard lock(mu_);
        all_.push_back(name + " " + payload.dump());
        if (payload.value("state", "") == "done" || payload.value("state", "") == "error")
            finished_.push_back(payload);
        cv_.notify_all();
    }
    // Returns the first finished event, or nothing after 20 seconds. The condition is tested
    // before waiting, so an event that came before this call is not missed.
    std::optional<Json> waitFinished() {
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return !finished_.empty(); }))
            return std::nullopt;
        return finished_.front();
    }
    // Returns a copy, so the caller can go through it without holding the lock.
    std::vector<std::string> all() {
        std::lock_guard lock(mu_);
        return all_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> all_;
    std::vector<Json> finished_;
};

TEST(ConnectWithSavedPassword, SavedPasswordLogsInAndStaysOutOfSight) {
    if (const char* k = std::getenv("VT_TEST_KEYRING"); !k || std::string(k) != "1")
        GTEST_SKIP() << "needs the throw-away keyring: run under tests/servers/with-keyring";
    test::TempHome home;
    test::TempDir root("vt-ftp-root");
    test::writeFile(root.path() / "hello.txt", "hello from the server\n");
    // The server accepts exactly this password, so a login with an empty one can succeed only if
    // the saved password was put in its place. The process id keeps the text and the site ids
    // apart from those of other runs.
    const std::string sentinel = "Sentinel-" + std::to_string(::getpid()) + "-Pw";
    const std::string siteId = "connect-" + std::to_string(::getpid()), otherId = siteId + "-none";

    test::ServerProcess server({test::sourcePath("tests/servers/ftp/pyftpd.py"), "--root", root.str(),
                                "--user", "alice", "--password", sentinel});
    ASSERT_TRUE(server.ok()) << server.error();

    AppState state;
    RecordingEvents events;
    std::vector<std::string> texts;  // every reply, as the page would see it
    {
        // The inner block ends the dispatcher before the replies, events and files are searched.
        // The state and the event sink are declared outside it and so outlive it.
        Dispatcher d(
            state, events, [](std::function<void()> f) { f(); }, 2);
        registerAllCommands(d);
        // Turns a command that may answer later into a blocking call. Waiting on the future also
        // keeps the promise alive until the callback has used it. Every reply or error text is
        // kept for the search at the end.
        auto call = [&](const std::string& name, Json args) {
            std::promise<Reply> p;
            auto f = p.get_future();
            EXPECT_TRUE(d.call(name, std::move(args), [&](Reply r) { p.set_value(std::move(r)); }));
            Reply r = f.get();
            texts.push_back(r ? r->dump() : r.error().message);
            return r;
        };
        auto params = [&](const std::string& id, const std::string& password) {
            return Json{{"params", Json{{"protocol", "ftp"},
                                        {"host", "127.0.0.1"},
                                        {"port", server.port()},
                                        {"user", "alice"},
                                        {"password", password},
                                        {"siteId", id}}}};
        };

        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ASSERT_TRUE(call("set_site_password", Json{{"id", siteId}, {"password", sentinel}}));
        // Three logins tell the rules apart: an empty password with a saved one, an empty password
        // with none saved, and a wrong password with a saved one. Only the first may succeed.
        auto connected = call("connect", params(siteId, ""));
        auto noSaved = call("connect", params(otherId, ""));
        auto wrongGiven = call("connect", params(siteId, "wrong"));
        // Starts as an error so that it has a meaning if the connect failed. No ASSERT stands
        // between here and the end of the capture, since one that failed would leave the test
        // before the saved password is removed.
        Reply queued = fail("not connected");
        if (connected) {
            const std::string sessionId = (*connected)["sessionId"];
            queued = call("enqueue_transfer", Json{{"sessionId", sessionId},
                                                   {"direction", "download"},
                                                   {"localPath", (home.path() / "got.txt").string()},
                                                   {"remotePath", "/hello.txt"},
                                                   {"isDir", false}});
        }
        // The transfer has to end before the disconnect below. If nothing was queued there is no
        // event to come, and the 20 seconds are saved.
        auto finished = queued ? events.waitFinished() : std::nullopt;
        if (connected) call("disconnect", Json{{"sessionId", (*connected)["sessionId"]}});
        (void)removeSitePassword(siteId);
        std::string output = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();

        ASSERT_TRUE(connected) << connected.error().message;
        EXPECT_TRUE(connected->contains("cwd"));
        ASSERT_FALSE(noSaved) << "no saved password: the empty one is sent and refused";
        ASSERT_FALSE(wrongGiven) << "a password given is never replaced by the saved one";
        ASSERT_TRUE(queued) << queued.error().message;
        ASSERT_TRUE(finished.has_value()) << "the transfer never finished";
        EXPECT_EQ((*finished)["state"], "done") << finished->dump();
        EXPECT_EQ(test::readFile(home.path() / "got.txt"), "hello from the server\n");

        EXPECT_EQ(output.find(sentinel), std::string::npos) << output;
    }
    for (const auto& t : texts) EXPECT_EQ(t.find(sentinel), std::string::npos) << t;
    for (const auto& e : events.all()) EXPECT_EQ(e.find(sentinel), std::string::npos) << e;
    // The walk also covers the downloaded file and whatever the commands wrote below the test's
    // home folder.
    for (const auto& e : fs::recursive_directory_iterator(home.path())) {
        if (!e.is_regular_file()) continue;
        EXPECT_EQ(test::readFile(e.path()).find(sentinel), std::string::npos) << e.path();
    }
}

}  // namespace
}  // namespace vt
