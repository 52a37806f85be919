#pragma once
// A TCP relay for tests of dropped connections: it sits between a client and
// a real server on loopback, carries bytes both ways, counts them, and cuts
// every connection it carries once a set number of bytes has passed.
//
// For FTP the relay also stands in for the server's passive data ports: it
// listens on the same port numbers on its own address and forwards each to
// the server's, so data connections pass through it as well. The client sees
// the relay as the control connection's peer and connects there, whatever
// address the PASV reply names. Only bytes on data connections are counted
// then; otherwise every byte counts.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vt::test {

class TcpRelay {
public:
    // Listens on `listenIp` (a free port) and forwards to targetIp:targetPort.
    TcpRelay(std::string listenIp, std::string targetIp, std::uint16_t targetPort,
             std::vector<std::uint16_t> dataPorts = {});
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    bool ok() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }

    // Each entry is one cut: after that many counted bytes since the start
    // or the previous cut, every open connection is shut both ways.
    void cutAfter(std::vector<std::uint64_t> counts);
    // How long a cut waits, passing no more counted bytes, before it shuts
    // the connections (50 ms unless set): the grace that lets replies already
    // on their way arrive first. A benchmark that times the cuts sets 0,
    // which cuts at once.
    void setCutGrace(std::chrono::milliseconds grace) { grace_ = grace.count(); }
    // Cuts every open connection now, as a link that went down while idle.
    void cutNow() { cutAll(); }
    // Counted bytes carried so far, and cuts made.
    std::uint64_t carried() const { return carried_.load(); }
    int cuts() const { return cuts_.load(); }
    void resetCount() { carried_ = 0; }

    // A run of `count` consecutive ports free on both addresses, for a
    // server's passive range; empty if none was found.
    static std::vector<std::uint16_t> freePorts(const std::string& ipA, const std::string& ipB, int count);

private:
    struct Pair;
    void acceptLoop(int listenFd, std::uint16_t targetPort, bool counted);
    void pump(std::shared_ptr<Pair> pair, int from, int to, bool counted);
    // How many of `n` bytes may pass before the next cut; sets `cut` when
    // the next cut is due after them.
    std::size_t allow(std::size_t n, bool& cut);
    void cutAll();

    std::string targetIp_;
    std::uint16_t port_ = 0;
    std::vector<int> listeners_;
    std::vector<std::thread> acceptors_;
    std::mutex mu_;
    std::vector<std::thread> pumps_;
    std::vector<std::weak_ptr<Pair>> pairs_;
    std::deque<std::uint64_t> cutPlan_;
    std::uint64_t sinceCut_ = 0;
    std::atomic<std::uint64_t> carried_{0};
    std::atomic<int> cuts_{0};
    std::atomic<std::int64_t> grace_{50};
    std::atomic<bool> stopping_{false};
};

}  // namespace vt::test
