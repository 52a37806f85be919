// vintrel-bridge [--port N]: the host's commands and the embedded page over
// loopback, for browser tests and page development. The first line on stdout
// is the address to open, token included; nothing else is printed there.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "bridge/bridge_server.hpp"
#include "service/app_state.hpp"
#include "service/dispatcher.hpp"
#include "sites/migration.hpp"

namespace {

int usage(const char* why) {
    std::fprintf(stderr, "vintrel-bridge: %s\nusage: vintrel-bridge [--port N]\n", why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // A server that drops the connection while we write must fail that
    // write, not end the process: OpenSSL writes TLS records with write(2).
    std::signal(SIGPIPE, SIG_IGN);
    std::uint16_t port = 0;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view value;
        if (arg == "--version") {
            std::printf("vintrel-bridge %s\n", VT_VERSION);
            return 0;
        }
        if (arg == "--help") {
            std::printf(
                "usage: vintrel-bridge [--port N]\n"
                "Serves the Vintrel FTP page on 127.0.0.1 and prints the address to open.\n");
            return 0;
        }
        if (arg == "--port" && i + 1 < argc)
            value = argv[++i];
        else if (arg.starts_with("--port="))
            value = arg.substr(7);
        else
            return usage(("unknown argument " + std::string(arg)).c_str());
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
        if (ec != std::errc() || end != value.data() + value.size())
            return usage("--port takes a number from 0 to 65535");
    }

    auto token = vt::bridge::randomToken();
    if (!token) {
        std::fprintf(stderr, "vintrel-bridge: %s\n", token.error().message.c_str());
        return 1;
    }
    boost::asio::io_context io(1);
    auto server = vt::bridge::BridgeServer::create(io, port, std::move(*token));
    if (!server) {
        std::fprintf(stderr, "vintrel-bridge: %s\n", server.error().message.c_str());
        return 1;
    }

    vt::AppState state;
    vt::Dispatcher dispatcher(state, (*server)->events(), (*server)->poster());
    vt::registerAllCommands(dispatcher);
    vt::runStartupMigration();
    (*server)->start(dispatcher);

    boost::asio::signal_set stop(io, SIGINT, SIGTERM);
    stop.async_wait([&io](const boost::system::error_code&, int) { io.stop(); });

    std::printf("%s\n", (*server)->url().c_str());
    std::fflush(stdout);
    io.run();
    // Every session thread ends (running jobs cancelled, waits cut short)
    // while the dispatcher and the server it emits into still exist.
    state.threads.stopAll();
    return 0;
}
