#include "support/tcp_relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

namespace vt::test {
namespace {

sockaddr_in address(const std::string& ip, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

int listenOn(const std::string& ip, std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = address(ip, port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t portOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

bool writeAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

struct TcpRelay::Pair {
    int client = -1;
    int server = -1;
    ~Pair() {
        ::close(client);
        ::close(server);
    }
    void shut() {
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(server, SHUT_RDWR);
    }
};

TcpRelay::TcpRelay(std::string listenIp, std::string targetIp, std::uint16_t targetPort,
                   std::vector<std::uint16_t> dataPorts)
    : targetIp_(std::move(targetIp)) {
    int control = listenOn(listenIp, 0);
    if (control < 0) return;
    std::vector<std::pair<int, std::uint16_t>> data;
    for (std::uint16_t p : dataPorts) {
        int fd = listenOn(listenIp, p);
        if (fd < 0) {
            ::close(control);
            for (auto& d : data) ::close(d.first);
            return;
        }
        data.emplace_back(fd, p);
    }
    port_ = portOf(control);
    const bool countControl = dataPorts.empty();
    listeners_.push_back(control);
    acceptors_.emplace_back(
        [this, control, targetPort, countControl] { acceptLoop(control, targetPort, countControl); });
    for (auto [fd, p] : data) {
        listeners_.push_back(fd);
        acceptors_.emplace_back([this, fd, p] { acceptLoop(fd, p, true); });
    }
}

TcpRelay::~TcpRelay() {
    stopping_ = true;
    for (int fd : listeners_) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : acceptors_) t.join();
    cutAll();
    for (auto& t : pumps_) t.join();
    for (int fd : listeners_) ::close(fd);
}

void TcpRelay::cutAfter(std::vector<std::uint64_t> counts) {
    std::lock_guard lock(mu_);
    cutPlan_.assign(counts.begin(), counts.end());
    sinceCut_ = 0;
}

std::vector<std::uint16_t> TcpRelay::freePorts(const std::string& ipA, const std::string& ipB, int count) {
    std::mt19937 rng{std::random_device{}()};
    for (int attempt = 0; attempt < 50; ++attempt) {
        const auto base = static_cast<std::uint16_t>(20000 + rng() % 30000);
        std::vector<int> held;
        bool free = true;
        for (int i = 0; i < count && free; ++i)
            for (const std::string* ip : {&ipA, &ipB}) {
                int fd = listenOn(*ip, static_cast<std::uint16_t>(base + i));
                if (fd < 0) free = false;
                held.push_back(fd);
            }
        for (int fd : held)
            if (fd >= 0) ::close(fd);
        if (!free) continue;
        std::vector<std::uint16_t> ports;
        for (int i = 0; i < count; ++i) ports.push_back(static_cast<std::uint16_t>(base + i));
        return ports;
    }
    return {};
}

void TcpRelay::acceptLoop(int listenFd, std::uint16_t targetPort, bool counted) {
    while (!stopping_) {
        int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to = address(targetIp_, targetPort);
        if (::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(client);
            ::close(server);
            continue;
        }
        int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto pair = std::make_shared<Pair>();
        pair->client = client;
        pair->server = server;
        std::lock_guard lock(mu_);
        if (stopping_) return;
        pairs_.push_back(pair);
        pumps_.emplace_back([this, pair, counted] { pump(pair, pair->client, pair->server, counted); });
        pumps_.emplace_back([this, pair, counted] { pump(pair, pair->server, pair->client, counted); });
    }
}

// Holding the pair keeps both sockets open until both directions are done.
void TcpRelay::pump([[maybe_unused]] std::shared_ptr<Pair> pair, int from, int to, bool counted) {
    std::vector<char> buf(64 * 1024);
    while (true) {
        ssize_t n = ::recv(from, buf.data(), buf.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bool cut = false;
        std::size_t pass = counted ? allow(static_cast<std::size_t>(n), cut) : static_cast<std::size_t>(n);
        if (pass > 0 && !writeAll(to, buf.data(), pass)) break;
        if (cut) {
            // Bytes the other connections read before this point arrive
            // before the cut, as they would over a real link: FTP's reply to
            // RETR may still sit in the relay while the data races ahead.
            // The other direction's bytes still flow meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(grace_.load()));
            cutAll();
            break;
        }
    }
    // The other direction learns of the end as the peer would.
    ::shutdown(to, SHUT_WR);
}

std::size_t TcpRelay::allow(std::size_t n, bool& cut) {
    std::lock_guard lock(mu_);
    std::size_t pass = n;
    if (!cutPlan_.empty()) {
        const std::uint64_t left = cutPlan_.front() - std::min(cutPlan_.front(), sinceCut_);
        if (left <= n) {
            pass = static_cast<std::size_t>(left);
            cut = true;
            cutPlan_.pop_front();
            sinceCut_ = 0;
        } else {
            sinceCut_ += n;
        }
    }
    carried_ += pass;
    return pass;
}

void TcpRelay::cutAll() {
    std::vector<std::shared_ptr<Pair>> open;
    {
        std::lock_guard lock(mu_);
        for (auto& w : pairs_)
            if (auto p = w.lock()) open.push_back(std::move(p));
        pairs_.clear();
        if (!stopping_) cuts_ += 1;
    }
    for (auto& p : open) p->shut();
}

}  // namespace vt::test
