#pragma once
// The loopback transport: serves the embedded page over HTTP on 127.0.0.1 and
// carries calls and events over a WebSocket at /ipc. Every request must carry
// the per-run token (in the query, or in the cookie set when the page was
// first opened with it); a WebSocket upgrade must also come from the page's own
// origin, so no other site open in the same browser can drive the host.
#include <cstdint>
#include <memory>
#include <string>

#include "core/events.hpp"
#include "core/result.hpp"
#include "service/dispatcher.hpp"

namespace boost::asio {
class io_context;
}

namespace vt::bridge {

// At least 128 bits from the OS random source, as lower-case hex.
Result<std::string> randomToken();

class BridgeServer {
public:
    // Listens on 127.0.0.1:`port` (0 picks a free port). All I/O runs on `io`,
    // which the caller runs on one thread.
    static Result<std::unique_ptr<BridgeServer>> create(boost::asio::io_context& io, std::uint16_t port,
                                                        std::string token);
    ~BridgeServer();
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    std::uint16_t port() const;
    // http://127.0.0.1:PORT/?token=TOKEN
    std::string url() const;

    // Sends each event to every open socket. Callable from any thread.
    EventSink& events();
    // Runs a function on the I/O thread. Callable from any thread.
    PostToMain poster();

    // Starts accepting connections; calls go to `dispatcher`, which must
    // outlive the I/O.
    void start(Dispatcher& dispatcher);

    struct Hub;

private:
    explicit BridgeServer(std::shared_ptr<Hub> hub);
    std::shared_ptr<Hub> hub_;
};

}  // namespace vt::bridge
