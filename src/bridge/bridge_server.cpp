#include "bridge/bridge_server.hpp"

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <cerrno>
#include <chrono>
#include <deque>
#include <optional>
#include <set>

#include "ipc/assets.hpp"
#include "ipc/page_ipc.hpp"
#include "platform/folders.hpp"
#include "platform/memory.hpp"
#include "platform/random.hpp"

namespace vt::bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kInjectPath = "/__vintrel/inject.js";
constexpr std::size_t kMaxRequestBody = 64 * 1024;
constexpr std::size_t kMaxMessage = 16 * 1024 * 1024;
// Back-pressure on a client that does not read what it is sent: past this
// much waiting output its socket is no longer read, so it cannot ask for
// more; reading resumes once the output has drained below a quarter of it.
constexpr std::size_t kPauseReadingAt = 4 * 1024 * 1024;
// Calls are answered later than they are read, so the calls still unanswered
// are limited too: without that, a client could have every request read
// before the first answer counts against it.
constexpr std::size_t kMaxCallsInFlight = 64;
// Events still reach a paused client; past this much, or after this long
// without a write going through, it is cut off.
constexpr std::size_t kCutOffAt = 64 * 1024 * 1024;
constexpr auto kStalledWrites = std::chrono::seconds(30);

// Equal-length texts compared without an early exit, so response timing says
// nothing about how much of a guessed token was right.
bool sameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::optional<std::string_view> queryValue(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        auto eq = pair.find('=');
        if (pair.substr(0, eq) == key)
            return eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

std::optional<std::string_view> cookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        auto semi = header.find(';');
        std::string_view item = header.substr(0, semi);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        auto eq = item.find('=');
        if (eq != std::string_view::npos && item.substr(0, eq) == name) return item.substr(eq + 1);
        if (semi == std::string_view::npos) break;
        header.remove_prefix(semi + 1);
    }
    return std::nullopt;
}

// The page with the transport script as the first thing in <head>, so it runs
// before any of the page's own scripts. A separate file, not an inline
// script: the page's policy allows scripts from its own origin only.
std::string pageWithScript(std::string_view html) {
    const std::string tag = std::string("<script src=\"") + kInjectPath + "\"></script>";
    std::string page(html);
    auto head = page.find("<head");
    auto close = head == std::string::npos ? std::string::npos : page.find('>', head);
    page.insert(close == std::string::npos ? 0 : close + 1, tag);
    return page;
}

}  // namespace

class WsSession;

struct BridgeServer::Hub : EventSink, std::enable_shared_from_this<Hub> {
    explicit Hub(asio::io_context& io) : io(io), acceptor(io) {}

    asio::io_context& io;
    tcp::acceptor acceptor;
    std::string token;
    std::uint16_t port = 0;
    std::string origin;      // the only Origin a WebSocket upgrade may carry
    std::string cookieName;  // per port: browsers share cookies across ports of one host
    std::string csp;
    std::string index;
    Dispatcher* dispatcher = nullptr;
    std::set<WsSession*> sockets;  // open WebSockets; touched on the I/O thread only

    void emit(const std::string& name, const Json& payload) override;
    void accept();
};

class WsSession : public std::enable_shared_from_this<WsSession> {
public:
    WsSession(tcp::socket&& socket, std::shared_ptr<BridgeServer::Hub> hub)
        : ws_(std::move(socket)), hub_(std::move(hub)), stall_(ws_.get_executor()) {}
    ~WsSession() { hub_->sockets.erase(this); }

    void accept(http::request<http::string_body> req) {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(kMaxMessage);
        // A reply goes out as one frame. Beast otherwise cuts it into 4 KiB
        // fragments, one write each, and a listing of 100,000 entries (some
        // 12 MB) became thousands of frames for the browser to put together.
        ws_.auto_fragment(false);
        ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return;
            self->hub_->sockets.insert(self.get());
            self->read();
        });
    }

    void send(std::string text) {
        if (cutOff_) return;
        queued_ += text.size();
        out_.push_back(std::move(text));
        if (queued_ > kCutOffAt) return cutOff();
        if (out_.size() == 1) write();
    }

private:
    void read() {
        if (queued_ >= kPauseReadingAt || inFlight_ >= kMaxCallsInFlight) {
            // Resumed by resumeReading() once the client has taken enough.
            readPaused_ = true;
            if (queued_ >= kPauseReadingAt) watchStall();
            return;
        }
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return;  // closed or broken: the session ends with its last handler
            std::string text = beast::buffers_to_string(self->buffer_.data());
            self->buffer_.consume(self->buffer_.size());
            std::weak_ptr<WsSession> weak = self;
            // Counts the call until the last copy of its responder is gone,
            // answered or not; that may happen on any thread.
            ++self->inFlight_;
            std::shared_ptr<void> call(nullptr, [weak, io = self->ws_.get_executor()](void*) {
                asio::post(io, [weak] {
                    if (auto s = weak.lock()) {
                        --s->inFlight_;
                        s->resumeReading();
                    }
                });
            });
            ipc::handleMessage(*self->hub_->dispatcher, text, [weak, call](const Json& msg) {
                if (auto s = weak.lock()) s->send(ipc::encode(msg, false));
            });
            self->read();
        });
    }

    void resumeReading() {
        if (!readPaused_ || cutOff_ || queued_ >= kPauseReadingAt / 4 || inFlight_ >= kMaxCallsInFlight)
            return;
        readPaused_ = false;
        stall_.cancel();
        read();
    }

    // While reading is paused, a client that takes nothing for a while is
    // not coming back for its output.
    void watchStall() {
        stall_.expires_after(kStalledWrites);
        stall_.async_wait([weak = weak_from_this()](beast::error_code ec) {
            auto self = weak.lock();
            if (!ec && self && self->readPaused_) self->cutOff();
        });
    }

    // The output still queued goes when the write in flight fails; its
    // buffer must live until then.
    void cutOff() {
        cutOff_ = true;
        stall_.cancel();
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

    // One write at a time, as WebSocket frames must not interleave.
    void write() {
        ws_.text(true);
        ws_.async_write(asio::buffer(out_.front()),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec || self->cutOff_) {
                                self->out_.clear();
                                self->queued_ = 0;
                                return;
                            }
                            const std::size_t sent = self->out_.front().size();
                            self->queued_ -= sent;
                            self->out_.pop_front();
                            if (sent >= platform::kLargeMessage) platform::returnFreedMemory();
                            if (!self->out_.empty()) self->write();
                            if (self->readPaused_) {
                                self->watchStall();  // it is taking its output: give it time for the rest
                                self->resumeReading();
                            }
                        });
    }

    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    std::shared_ptr<BridgeServer::Hub> hub_;
    std::deque<std::string> out_;
    std::size_t queued_ = 0;    // bytes in out_
    std::size_t inFlight_ = 0;  // calls read and not yet answered
    bool readPaused_ = false;
    bool cutOff_ = false;
    asio::steady_timer stall_;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket&& socket, std::shared_ptr<BridgeServer::Hub> hub)
        : stream_(std::move(socket)), hub_(std::move(hub)) {}

    void read() {
        parser_.emplace();
        parser_->body_limit(kMaxRequestBody);
        stream_.expires_after(std::chrono::seconds(30));
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec) {
                                 beast::error_code ignored;
                                 self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
                                 return;
                             }
                             self->handle(self->parser_->release());
                         });
    }

private:
    using Request = http::request<http::string_body>;
    using Response = http::response<http::string_body>;

    void handle(Request req) {
        std::string_view target = req.target();
        auto q = target.find('?');
        std::string_view path = target.substr(0, q);
        std::string_view query = q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);

        auto fromQuery = queryValue(query, "token");
        auto fromCookie = cookieValue(req[http::field::cookie], hub_->cookieName);
        bool queryOk = fromQuery && sameSecret(*fromQuery, hub_->token);
        if (!queryOk && !(fromCookie && sameSecret(*fromCookie, hub_->token)))
            return reply(req, http::status::forbidden, "text/plain; charset=utf-8", "forbidden\n");

        if (path == "/ipc") {
            if (!websocket::is_upgrade(req))
                return reply(req, http::status::bad_request, "text/plain; charset=utf-8",
                             "expected a WebSocket upgrade\n");
            // Browsers always send Origin on a WebSocket handshake and let no
            // page forge it: only the bridge's own page may open the socket.
            if (req[http::field::origin] != hub_->origin)
                return reply(req, http::status::forbidden, "text/plain; charset=utf-8", "forbidden\n");
            stream_.expires_never();
            std::make_shared<WsSession>(stream_.release_socket(), hub_)->accept(std::move(req));
            return;
        }
        if (req.method() != http::verb::get && req.method() != http::verb::head)
            return reply(req, http::status::method_not_allowed, "text/plain; charset=utf-8",
                         "method not allowed\n");

        std::string body;
        std::string_view mime;
        if (path == "/" || path == "/index.html") {
            body = hub_->index;
            mime = "text/html; charset=utf-8";
        } else if (path == kInjectPath) {
            body = assets::injectedScript();
            mime = "text/javascript; charset=utf-8";
        } else if (const assets::Asset* a = assets::find(path)) {
            body = a->data;
            mime = a->mime;
        } else {
            return reply(req, http::status::not_found, "text/plain; charset=utf-8", "not found\n");
        }
        // The token came in the address: remember it for the page's own
        // requests (scripts, styles, fonts), which carry no query.
        std::string cookie;
        if (queryOk) cookie = hub_->cookieName + "=" + hub_->token + "; Path=/; HttpOnly; SameSite=Strict";
        reply(req, http::status::ok, mime, std::move(body), cookie);
    }

    void reply(const Request& req, http::status status, std::string_view mime, std::string body,
               const std::string& cookie = {}) {
        auto res = std::make_shared<Response>(status, req.version());
        res->set(http::field::server, "vintrel-bridge");
        res->set(http::field::content_type, mime);
        res->set("Content-Security-Policy", hub_->csp);
        res->set(http::field::cache_control, "no-store");
        res->set("X-Content-Type-Options", "nosniff");
        if (!cookie.empty()) res->set(http::field::set_cookie, cookie);
        res->keep_alive(req.keep_alive());
        res->body() = std::move(body);
        res->prepare_payload();
        if (req.method() == http::verb::head) res->body().clear();
        http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
            if (ec || res->need_eof()) {
                beast::error_code ignored;
                self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                return;
            }
            self->read();
        });
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::shared_ptr<BridgeServer::Hub> hub_;
    std::optional<http::request_parser<http::string_body>> parser_;
};

void BridgeServer::Hub::emit(const std::string& name, const Json& payload) {
    std::string text = ipc::encode(ipc::eventMessage(name, payload), false);
    asio::post(io, [weak = weak_from_this(), text = std::move(text)] {
        if (auto hub = weak.lock())
            for (WsSession* s : hub->sockets) s->send(text);
    });
}

void BridgeServer::Hub::accept() {
    acceptor.async_accept([weak = weak_from_this()](beast::error_code ec, tcp::socket socket) {
        auto hub = weak.lock();
        if (!hub || ec == asio::error::operation_aborted) return;
        if (!ec) std::make_shared<HttpSession>(std::move(socket), hub)->read();
        hub->accept();
    });
}

Result<std::string> randomToken() {
    unsigned char bytes[32];
    if (auto ok = platform::fillRandom(bytes); !ok)
        return fail("cannot draw a random token: " + platform::systemErrorText(ok.error()));
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

BridgeServer::BridgeServer(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}

BridgeServer::~BridgeServer() {
    beast::error_code ignored;
    hub_->acceptor.close(ignored);
}

Result<std::unique_ptr<BridgeServer>> BridgeServer::create(asio::io_context& io, std::uint16_t port,
                                                           std::string token) {
    auto hub = std::make_shared<Hub>(io);
    // Loopback only: the bridge must never be reachable from another machine.
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    beast::error_code ec;
    hub->acceptor.open(endpoint.protocol(), ec);
    if (!ec) hub->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) hub->acceptor.bind(endpoint, ec);
    if (!ec) hub->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
    hub->port = hub->acceptor.local_endpoint().port();
    hub->token = std::move(token);
    hub->origin = "http://127.0.0.1:" + std::to_string(hub->port);
    hub->cookieName = "vintrel_token_" + std::to_string(hub->port);
    hub->csp = assets::contentSecurityPolicy("ws://127.0.0.1:" + std::to_string(hub->port));
    if (const assets::Asset* page = assets::find("/index.html")) hub->index = pageWithScript(page->data);
    return std::unique_ptr<BridgeServer>(new BridgeServer(std::move(hub)));
}

std::uint16_t BridgeServer::port() const { return hub_->port; }

std::string BridgeServer::url() const { return hub_->origin + "/?token=" + hub_->token; }

EventSink& BridgeServer::events() { return *hub_; }

PostToMain BridgeServer::poster() {
    return [&io = hub_->io](std::function<void()> fn) { asio::post(io, std::move(fn)); };
}

void BridgeServer::start(Dispatcher& dispatcher) {
    hub_->dispatcher = &dispatcher;
    hub_->accept();
}

}  // namespace vt::bridge
