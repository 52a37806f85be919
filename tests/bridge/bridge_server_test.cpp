// The bridge in-process, with a dispatcher of test commands: the wire form of
// calls and replies, events to every socket, and who may reach it at all.
#include "bridge/bridge_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <thread>

#include "ipc/assets.hpp"
#include "loopback_client.hpp"
#include "service/app_state.hpp"
#include "service/dispatcher.hpp"

namespace vt {
namespace {

using test::httpGet;
using test::WsClient;

// Runs a real BridgeServer with its io_context on a thread of its own, while the test body plays
// the client over loopback. Each test gets a new server, so nothing carries over from one to the
// next.
class BridgeServerTest : public ::testing::Test {
protected:
    // The order matters: the dispatcher is built from the server's event sink and poster, so the
    // server comes first. The commands are added and the server started before the thread runs
    // io_, so no request is handled while the setup is still under way. Port 0 lets the system
    // pick a free one, which port() then reports.
    void SetUp() override {
        auto s = bridge::BridgeServer::create(io_, 0, "00112233445566778899aabbccddeeff");
        ASSERT_TRUE(s) << s.error().message;
        server_ = std::move(*s);
        dispatcher_ = std::make_unique<Dispatcher>(state_, server_->events(), server_->poster(), 2);
        dispatcher_->add("echo", CommandKind::Sync,
                         [](const Json& args, CommandContext&) -> Reply { return args; });
        // Does the same as echo but as an Async command, so the tests can show that both kinds
        // answer in the same form.
        dispatcher_->add("echo_later", CommandKind::Async,
                         [](const Json& args, CommandContext&) -> Reply { return args; });
        dispatcher_->add("fail", CommandKind::Sync,
                         [](const Json&, CommandContext&) -> Reply { return fail("boom"); });
        server_->start(*dispatcher_);
        thread_ = std::thread([this] { io_.run(); });
    }
    // Stopping io_ makes run() return even with sockets still open. The thread is joined before
    // the dispatcher goes, so no handler can be calling into it as it is destroyed.
    void TearDown() override {
        work_.reset();
        io_.stop();
        // When an assertion in SetUp fails, the test body is skipped but TearDown still runs,
        // possibly before the thread was started.
        if (thread_.joinable()) thread_.join();
        dispatcher_.reset();
    }

    std::uint16_t port() const { return server_->port(); }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }
    std::string ipc() const { return "/ipc?token=" + token_; }
    // Uses EXPECT because gtest's fatal assertions can only return from void functions. The client
    // comes back even when it was refused.
    std::unique_ptr<WsClient> socket() {
        auto ws = WsClient::open(port(), ipc(), origin());
        EXPECT_EQ(ws->refusedWith, 0u);
        return ws;
    }

    // Must stay the same text as the token given to create() in SetUp, or every request built from
    // it is refused.
    const std::string token_ = "00112233445566778899aabbccddeeff";
    boost::asio::io_context io_;
    // Keeps run() from returning while no handler is pending, such as before the first client
    // connects.
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{
        io_.get_executor()};
    // Members are destroyed in reverse order, so the dispatcher goes before the state and the
    // server it was built with, and the server goes before io_.
    std::unique_ptr<bridge::BridgeServer> server_;
    AppState state_;
    std::unique_ptr<Dispatcher> dispatcher_;
    std::thread thread_;
};

TEST_F(BridgeServerTest, AnswersEachCallInTheWireForm) {
    struct Case {
        const char* request;
        const char* reply;
    };
    const Case cases[] = {
        {R"({"id":1,"cmd":"echo","args":{"path":"/tmp","n":2}})", R"({"id":1,"ok":{"path":"/tmp","n":2}})"},
        {R"({"id":2,"cmd":"echo_later","args":{"b":[1,2]}})", R"({"id":2,"ok":{"b":[1,2]}})"},
        {R"({"id":3,"cmd":"fail","args":{}})", R"({"id":3,"err":"boom"})"},
        {R"({"id":4,"cmd":"local_nothing","args":{}})", R"({"id":4,"err":"unknown command local_nothing"})"},
        {R"({"id":5,"cmd":"echo"})", R"({"id":5,"ok":{}})"},
        {R"({"id":6,"cmd":"echo","args":null})", R"({"id":6,"ok":{}})"},
        {R"({"id":7,"cmd":"echo","args":[1]})",
         R"({"id":7,"err":"invalid request: `args` must be an object, found array"})"},
        {R"({"id":8,"cmd":7,"args":{}})",
         R"({"id":8,"err":"invalid request: `cmd` must be a text, found number"})"},
        {R"({"id":9,"args":{}})", R"({"id":9,"err":"invalid request: missing `cmd`"})"},
        {R"({"id":"a7","cmd":"echo","args":{}})", R"({"id":"a7","ok":{}})"},
        {R"({"id":10,"cmd":"echo","cmd":"fail","args":{}})",
         R"({"id":10,"err":"invalid request: duplicate field `cmd`"})"},
        {R"({"id":11,"win":"isFullscreen","args":{}})",
         R"({"id":11,"err":"unknown window call isFullscreen"})"},
        {R"({"id":12,"cmd":"echo","args":{"name":"caf\u00e9 \u2028"}})",
         "{\"id\":12,\"ok\":{\"name\":\"caf\xc3\xa9 \xe2\x80\xa8\"}}"},
    };
    auto ws = socket();
    // Each reply is read before the next request is sent, so the order in which calls finish
    // cannot mix up the rows.
    for (const Case& c : cases) {
        ws->send(c.request);
        EXPECT_EQ(ws->receive(), c.reply) << c.request;
    }
}

// A message whose id cannot be read cannot be answered: the page hears why in
// an event instead, and the socket lives on.
TEST_F(BridgeServerTest, UnreadableMessagesAreReportedAndTheSocketLivesOn) {
    // The position in a parse error counts from 1 and may lie one past the end: the cut-off object
    // has 20 characters and fails at column 21, the empty message at column 1. The row with 100000
    // brackets must end in the recursion limit, not in a stack overflow.
    struct Case {
        std::string request;
        std::string names;  // how the event's message begins
    } cases[] = {
        {"not json", "unreadable message: parse error at line 1, column 2: syntax error"},
        {"{\"id\":1,\"cmd\":\"echo\"", "unreadable message: parse error at line 1, column 21"},
        {"", "unreadable message: parse error at line 1, column 1"},
        {"[1,2]", "unreadable message: expected a JSON object, found array"},
        {"42", "unreadable message: expected a JSON object, found number"},
        {R"({"cmd":"echo","args":{}})", "unreadable message: missing `id`"},
        {R"({"id":1.5,"cmd":"echo"})",
         "unreadable message: `id` must be an integer or a text, found a fraction"},
        {R"({"id":{},"cmd":"echo"})", "unreadable message: `id` must be an integer or a text, found object"},
        {R"({"id":1,"cmd":"echo","args":{"x":)" + std::string(100000, '[') + "}}",
         "unreadable message: recursion limit exceeded"},
    };
    auto ws = socket();
    for (const Case& c : cases) {
        ws->send(c.request);
        Json event = Json::parse(ws->receive());
        // Cuts the printed request short, as one row is over 100000 characters long.
        EXPECT_EQ(event["event"], "message_error") << c.request.substr(0, 40);
        std::string text = event["payload"]["message"];
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test and the parser's own wording after it may vary.
        EXPECT_EQ(text.rfind(c.names, 0), 0u) << text;
    }
    ws->send(R"({"id":2,"cmd":"echo","args":{}})");
    EXPECT_EQ(ws->receive(), R"({"id":2,"ok":{}})");
}

TEST_F(BridgeServerTest, EventsReachEverySocket) {
    auto a = socket();
    auto b = socket();
    auto c = socket();
    // The sockets are registered once the server has answered on each.
    for (auto* ws : {a.get(), b.get(), c.get()}) {
        ws->send(R"({"id":1,"cmd":"echo","args":{}})");
        ASSERT_EQ(ws->receive(), R"({"id":1,"ok":{}})");
    }
    // One socket leaves before the event is sent, to show that a closed one does not keep it from
    // the others.
    c->ws.close(test::websocket::close_code::normal);

    const Json payload = {{"id", 2}, {"state", "queued"}};
    // Emits from a thread that is neither the test's nor the one running io_, as a caller outside
    // the server's thread would. The join only means that emit has returned; receive() below waits
    // for delivery.
    std::thread([&] { server_->events().emit("transfer", payload); }).join();
    for (auto* ws : {a.get(), b.get()})
        EXPECT_EQ(ws->receive(), R"({"event":"transfer","payload":{"id":2,"state":"queued"}})");
}

TEST_F(BridgeServerTest, EveryRequestNeedsTheToken) {
    struct Case {
        const char* what;
        std::string target;
        std::map<std::string, std::string> headers;
        unsigned status;
    };
    // Browsers share cookies between all ports of a host, so the port is part of the name to keep
    // two bridges apart.
    const std::string cookie = "vintrel_token_" + std::to_string(port());
    // The wrong token differs from the right one in its last character only, and the prefix row
    // shows that a partial match is not enough. The 404 and 400 rows carry the right token: these
    // answers come only once it has been accepted.
    const Case cases[] = {
        {"no token", "/", {}, 403},
        {"wrong token", "/?token=00112233445566778899aabbccddeefe", {}, 403},
        {"token prefix", "/?token=0011223344", {}, 403},
        {"page file without token", "/index.html", {}, 403},
        {"cookie of another port", "/index.html", {{"Cookie", "vintrel_token_1=" + token_}}, 403},
        {"ipc without token", "/ipc", {}, 403},
        {"right token", "/?token=" + token_, {}, 200},
        {"cookie", "/index.html", {{"Cookie", "a=b; " + cookie + "=" + token_}}, 200},
        {"file that was not embedded", "/../../etc/passwd?token=" + token_, {}, 404},
        {"ipc without upgrade", "/ipc?token=" + token_, {}, 400},
    };
    for (const Case& c : cases) EXPECT_EQ(httpGet(port(), c.target, c.headers).status, c.status) << c.what;
}

TEST_F(BridgeServerTest, ServesThePageWithItsPolicyAndTheTransportScriptFirst) {
    auto page = httpGet(port(), "/?token=" + token_);
    ASSERT_EQ(page.status, 200u);
    EXPECT_EQ(page.headers["content-security-policy"],
              "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src ws://127.0.0.1:" +
                  std::to_string(port()));
    EXPECT_EQ(page.headers["set-cookie"], "vintrel_token_" + std::to_string(port()) + "=" + token_ +
                                              "; Path=/; HttpOnly; SameSite=Strict");
    // The tag must be present and also be the first script tag of the page.
    auto inject = page.body.find("<script src=\"/__vintrel/inject.js\"></script>");
    ASSERT_NE(inject, std::string::npos);
    EXPECT_EQ(page.body.find("<script"), inject) << "the transport must run before the page's scripts";

    auto script = httpGet(port(), "/__vintrel/inject.js?token=" + token_);
    EXPECT_EQ(script.status, 200u);
    EXPECT_EQ(script.headers["content-type"], "text/javascript; charset=utf-8");
    EXPECT_NE(script.body.find("__VINTREL__"), std::string::npos);
}

TEST_F(BridgeServerTest, ServesEveryEmbeddedFileWithItsType) {
    ASSERT_NE(assets::find("/"), nullptr);
    EXPECT_EQ(assets::find("/"), assets::find("/index.html"));
    for (const assets::Asset& a : assets::all()) {
        EXPECT_NE(a.mime, "application/octet-stream") << a.path;
        auto got = httpGet(port(), std::string(a.path) + "?token=" + token_);
        EXPECT_EQ(got.status, 200u) << a.path;
        EXPECT_EQ(got.headers["content-type"], a.mime) << a.path;
        // The page itself is left out of the byte comparison; the test above checks its script tag
        // instead.
        if (a.path != "/index.html") {
            EXPECT_EQ(got.body, a.data) << a.path;
        }
    }
}

TEST_F(BridgeServerTest, WebSocketNeedsTheTokenAndThePagesOwnOrigin) {
    struct Case {
        const char* what;
        std::string target;
        std::string origin;
        unsigned refused;
    };
    // A refused value of 0 means the upgrade went through. The origin is compared as text, so
    // localhost is refused although it names the same machine. An empty origin makes the client
    // leave the header out.
    const Case cases[] = {
        {"own origin", ipc(), origin(), 0},
        {"foreign origin", ipc(), "http://evil.example", 403},
        {"other port", ipc(), "http://127.0.0.1:1", 403},
        {"localhost spelling", ipc(), "http://localhost:" + std::to_string(port()), 403},
        {"no origin", ipc(), "", 403},
        {"wrong token", "/ipc?token=ffff", origin(), 403},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WsClient::open(port(), c.target, c.origin)->refusedWith, c.refused) << c.what;
}

// Each hex digit carries 4 bits, so 32 digits make the 128. At that length two equal tokens in a
// row would point to a broken source, not to chance.
TEST(BridgeToken, IsLongHexAndNewEachTime) {
    auto a = bridge::randomToken();
    auto b = bridge::randomToken();
    ASSERT_TRUE(a && b);
    EXPECT_GE(a->size(), 32u);  // 128 bits at least
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace vt
