// The idle limit as users meet it, with the real 30 s: a server that stops
// answering ends a listing or a download in 30 s, not in one limit for the
// data and another for the reply.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "fake_ftp_server.hpp"
#include "remote/ftp/ftp_session.hpp"
#include "support/memory_streams.hpp"

namespace vt {
namespace {

using namespace test::fake;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::vector<test::FakeStep> concat(std::vector<test::FakeStep> a, const std::vector<test::FakeStep>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(IdleLimitSlow, FrozenServerFailsInThirtySeconds) {
    test::FakeFtpServer server({
        concat(login(),
               {on("CWD /", "250 Ok"), on("PWD", "257 \"/\""), pasv(), trickle("LIST", "", milliseconds(0))}),
        concat(login(), {pasv(), trickle("RETR /f", "", milliseconds(0))}),
    });
    ConnParams p;
    p.host = "127.0.0.1";
    p.port = server.port();
    p.user = "u";
    p.password = "p";
    // Logged in one after the other, so each meets its own script.
    auto lister = openFtpSession(p);
    auto fetcher = openFtpSession(p);
    ASSERT_TRUE(lister.has_value() && fetcher.has_value());
    auto timed = [](RemoteSession& s, auto op) {
        return std::async(std::launch::async, [&s, op] {
            auto started = std::chrono::steady_clock::now();
            std::string text = op(s);
            return std::pair{text, std::chrono::steady_clock::now() - started};
        });
    };
    auto listing = timed(**lister, [](RemoteSession& s) { return s.list("/").error().message; });
    auto download = timed(**fetcher, [](RemoteSession& s) {
        test::MemorySink sink;
        return s.download("/f", sink, [](std::uint64_t) { return true; }).error().message;
    });
    for (auto* f : {&listing, &download}) {
        auto [text, took] = f->get();
        EXPECT_EQ(text, "Connection error: Connection timed out (os error 110)");
        EXPECT_GE(took, seconds(29));
        EXPECT_LE(took, seconds(31));
    }
}

}  // namespace
}  // namespace vt
