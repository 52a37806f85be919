/*
 * Talks to a given loopback port and hands back plain strings and numbers for tests to compare.
 * httpGet opens a new connection for each request, while a WsClient keeps one socket on which send
 * and receive are called in turn from one thread. Targets and origins go out as given, so refusals
 * can be provoked. A failed handshake is recorded in refusedWith, which callers check before using
 * the socket; a failed connect or write throws.
 */
#pragma once
// A small blocking HTTP and WebSocket client for talking to the bridge in
// tests, over 127.0.0.1 only.
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace vt::test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

struct HttpReply {
    unsigned status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

inline HttpReply httpGet(std::uint16_t port, const std::string& target,
                         const std::map<std::string, std::string>& headers = {}) {
    boost::asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(std::chrono::seconds(10));
    stream.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
    http::request<http::empty_body> req(http::verb::get, target, 11);
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    for (const auto& [k, v] : headers) req.set(k, v);
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    HttpReply out;
    out.status = res.result_int();
    for (const auto& f : res) {
        std::string name(f.name_string());
        // tolower is undefined for negative values, hence the detour through unsigned char.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A header that occurs more than once keeps its last value only.
        out.headers[name] = std::string(f.value());
    }
    out.body = res.body();
    return out;
}

// An open WebSocket, or the HTTP status the upgrade was refused with.
struct WsClient {
    // Declared before ws, which is built on it and must be destroyed first.
    boost::asio::io_context io;
    websocket::stream<beast::tcp_stream> ws{io};
    unsigned refusedWith = 0;

    static std::unique_ptr<WsClient> open(std::uint16_t port, const std::string& target,
                                          const std::string& origin) {
        auto c = std::make_unique<WsClient>();
        beast::get_lowest_layer(c->ws).connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
        // The decorator runs while the handshake request is being built, so it has to be set
        // before the handshake.
        c->ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
            if (!origin.empty()) req.set(http::field::origin, origin);
        }));
        websocket::response_type res;
        beast::error_code ec;
        c->ws.handshake(res, "127.0.0.1:" + std::to_string(port), target, ec);
        // 1 stands for a handshake that failed without any HTTP status, so that 0 still means
        // open.
        if (ec) c->refusedWith = res.result_int() ? res.result_int() : 1;
        return c;
    }

    void send(const std::string& text) {
        ws.text(true);
        ws.write(boost::asio::buffer(text));
    }

    // The next message, or "" when none arrives within the time.
    std::string receive(std::chrono::milliseconds within = std::chrono::seconds(10)) {
        beast::flat_buffer buffer;
        beast::error_code ec;
        bool done = false;
        ws.async_read(buffer, [&](beast::error_code e, std::size_t) {
            ec = e;
            done = true;
        });
        // A context that has run out of work stays stopped, so a second receive() would return at
        // once without this.
        io.restart();
        io.run_for(within);
        if (!done) {
            // The pending read refers to the locals above, so it is cancelled and its handler run
            // to the end before they go out of scope.
            beast::get_lowest_layer(ws).socket().cancel();
            io.restart();
            io.run();
            return {};
        }
        if (ec) return {};
        return beast::buffers_to_string(buffer.data());
    }
};

}  // namespace vt::test
