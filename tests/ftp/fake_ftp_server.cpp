/*
 * Plays scripted FTP conversations over loopback TCP, inside the test process. The constructor
 * opens the listener and starts a thread in run(), which accepts one control connection per script
 * and gives each its own thread in serve(). There each step after a greeting takes one command
 * line, notes a mismatch and acts by its kind; passive and PORT steps leave behind what the next
 * transfer step needs to get its data connection. The connection threads share the recorded
 * results under mutex_, and waits for input poll stop_, so the destructor can end a script that is
 * still waiting.
 */
#include "fake_ftp_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vt::test {

namespace fake {
std::vector<FakeStep> login(const std::string& user, const std::string& password) {
    return {greet("220 Fake FTP ready"), on("USER " + user, "331 Password please"),
            on("PASS " + password, "230 Logged in"), on("TYPE I", "200 Binary"),
            on("FEAT", "211-Features:\r\n SIZE\r\n PASV\r\n211 End")};
}
}  // namespace fake

namespace {

// Waits for fd to be readable, checking `stop` every 50 ms. False on stop.
bool waitReadable(int fd, const std::atomic<bool>& stop) {
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        // The 50 ms limit bounds how long a set stop flag goes unnoticed. A result of 0 just means
        // another round, and a hang-up counts as readable, so the caller's recv gets to see the
        // end.
        int r = ::poll(&p, 1, 50);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
    return false;
}

// Takes the text by value because it may add the line end. A text already ending in "\n" goes out
// untouched, which lets a script supply several complete reply lines at once.
void sendAll(int fd, std::string text) {
    if (text.empty() || text.back() != '\n') text += "\r\n";
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
        // A client that has hung up ends the sending quietly. MSG_NOSIGNAL turns the broken pipe
        // into an error return; a SIGPIPE would kill the whole test process.
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Returns the listening socket, or -1 when bind or listen fails; `port` is written only on
// success.
int listenOn(bool ipv6, std::uint16_t& port) {
    int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and the kernel picks a free one. That is why getsockname has to
    // follow bind: it tells which port was chosen.
    sockaddr_storage ss{};
    socklen_t len;
    if (ipv6) {
        auto& a = reinterpret_cast<sockaddr_in6&>(ss);
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        len = sizeof a;
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(ss);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof a;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(ss).sin6_port
                      : reinterpret_cast<sockaddr_in&>(ss).sin_port);
    return fd;
}

}  // namespace

FakeFtpServer::FakeFtpServer(std::vector<std::vector<FakeStep>> scripts, bool ipv6)
    : scripts_(std::move(scripts)), ipv6_(ipv6) {
    listenFd_ = listenOn(ipv6_, port_);
    // Started last, in the body: run() uses the listener, and also mutex_ and transcripts_, which
    // are declared after thread_ and so would not exist yet if the initializer list started it.
    thread_ = std::thread([this] { run(); });
}

FakeFtpServer::~FakeFtpServer() {
    stop_ = true;
    // run() joins the connection threads before it returns, so after this join no thread uses the
    // members or the listener, which can then be closed.
    thread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
}

std::vector<std::vector<std::string>> FakeFtpServer::transcripts() {
    // Hands out a copy under the lock, as connection threads may still be adding lines while a
    // test looks.
    std::lock_guard lock(mutex_);
    return transcripts_;
}

std::vector<std::string> FakeFtpServer::received() {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<std::string> FakeFtpServer::mismatches() {
    std::lock_guard lock(mutex_);
    return mismatches_;
}

void FakeFtpServer::run() {
    // Connections are served side by side: a client may log in afresh while
    // its previous control connection is still open.
    std::vector<std::thread> connections;
    for (std::size_t i = 0; i < scripts_.size() && !stop_; ++i) {
        if (!waitReadable(listenFd_, stop_)) break;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) break;
        {
            std::lock_guard lock(mutex_);
            // The entry must exist before the connection's thread starts, since nextLine writes to
            // transcripts_[index]. Adding it here also keeps the lists in order of arrival.
            transcripts_.emplace_back();
        }
        // `fd` and `i` are captured by value because the loop moves on while the thread runs.
        connections.emplace_back([this, fd, i] {
            serve(fd, scripts_[i], i);
            ::close(fd);
        });
    }
    for (auto& t : connections) t.join();
}

void FakeFtpServer::serve(int fd, const std::vector<FakeStep>& script, std::size_t index) {
    // Bytes received but not yet used. A client may send RNFR, RNTO and PASV in one go; each is
    // then cut off and answered in its turn.
    std::string pending;
    int dataListen = -1;
    auto closeData = [&] {
        if (dataListen >= 0) ::close(dataListen);
        dataListen = -1;
    };
    // Next command line without CRLF; false when the client went away.
    auto nextLine = [&](std::string& line) {
        while (true) {
            auto nl = pending.find("\r\n");
            if (nl != std::string::npos) {
                line = pending.substr(0, nl);
                pending.erase(0, nl + 2);
                std::lock_guard lock(mutex_);
                transcripts_[index].push_back(line);
                return true;
            }
            if (!waitReadable(fd, stop_)) return false;
            char buf[4096];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            pending.append(buf, static_cast<std::size_t>(n));
        }
    };
    int activePort = 0;
    std::string intruder;
    // Active mode: connect to the client from `from`.
    auto connectBack = [&](const std::string& from) -> int {
        int d = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        ::bind(d, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(activePort));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(d, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(d);
            return -1;
        }
        return d;
    };
    // Gets the data connection for a transfer step, or -1. A noted PORT wins over a passive
    // listener, and either one serves a single transfer.
    auto acceptData = [&]() -> int {
        if (activePort) {
            if (!intruder.empty()) {
                // The intruder connects first and lingers for 100 ms, so the client meets it
                // before the real connection.
                int evil = connectBack(intruder);
                if (evil >= 0) {
                    ::send(evil, "INTRUDER", 8, MSG_NOSIGNAL);
                    ::usleep(100000);
                    ::close(evil);
                }
            }
            int d = connectBack("127.0.0.1");
            activePort = 0;
            return d;
        }
        if (dataListen < 0 || !waitReadable(dataListen, stop_)) return -1;
        int d = ::accept4(dataListen, nullptr, nullptr, SOCK_CLOEXEC);
        closeData();
        return d;
    };

    for (const FakeStep& step : script) {
        if (step.kind == FakeStep::Kind::Greet) {
            sendAll(fd, step.reply);
            continue;
        }
        std::string line;
        if (!nextLine(line)) {
            closeData();
            return;
        }
        if (line != step.command) {
            std::lock_guard lock(mutex_);
            // A mismatch is only noted; the scripted answer still goes out, so the conversation
            // carries on and the test can report it afterwards.
            mismatches_.push_back("expected \"" + step.command + "\", got \"" + line + "\"");
        }
        switch (step.kind) {
            case FakeStep::Kind::Greet:
                break;
            case FakeStep::Kind::Reply:
                sendAll(fd, step.reply);
                break;
            case FakeStep::Kind::Pasv:
            case FakeStep::Kind::Epsv: {
                // A new passive step replaces a listener that no transfer has used.
                closeData();
                std::uint16_t port = 0;
                dataListen = listenOn(ipv6_, port);
                if (step.kind == FakeStep::Kind::Epsv) {
                    sendAll(fd, "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)");
                } else {
                    // The address is whatever the script announces, though the listener is on
                    // loopback. The port is split into two bytes: 50000 becomes 195,80, as 195 *
                    // 256 + 80 = 50000.
                    sendAll(fd, "227 Entering Passive Mode (" + step.data + "," + std::to_string(port / 256) +
                                    "," + std::to_string(port % 256) + ")");
                }
                break;
            }
            case FakeStep::Kind::Port: {
                // "PORT h1,h2,h3,h4,p1,p2"
                unsigned h[6] = {};
                std::sscanf(line.c_str(), "PORT %u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &h[4], &h[5]);
                activePort = static_cast<int>(h[4] * 256 + h[5]);
                intruder = step.data;
                sendAll(fd, step.reply);
                break;
            }
            case FakeStep::Kind::Send: {
                sendAll(fd, step.opening.empty() ? "150 Opening data connection" : step.opening);
                int d = acceptData();
                if (d >= 0) {
                    ::send(d, step.data.data(), step.data.size(), MSG_NOSIGNAL);
                    ::close(d);
                }
                // Sent after the data connection is closed, and also when there was none.
                sendAll(fd, step.reply);
                break;
            }
            case FakeStep::Kind::Receive: {
                sendAll(fd, "150 Ok to send data");
                int d = acceptData();
                std::string got;
                if (d >= 0) {
                    char buf[65536];
                    while (waitReadable(d, stop_)) {
                        ssize_t n = ::recv(d, buf, sizeof buf, 0);
                        if (n <= 0) break;
                        got.append(buf, static_cast<std::size_t>(n));
                    }
                    ::close(d);
                }
                {
                    // Recorded before the final reply, so a client that has read that reply can
                    // count on the bytes being listed. The inner scope releases the lock before
                    // sending.
                    std::lock_guard lock(mutex_);
                    received_.push_back(got);
                }
                sendAll(fd, step.reply);
                break;
            }
            case FakeStep::Kind::Trickle: {
                sendAll(fd, "150 Opening data connection");
                int d = acceptData();
                // Paces each byte, and notices when the client hangs up.
                auto clientLeft = [&](std::chrono::milliseconds pause) {
                    pollfd p{d, POLLIN, 0};
                    if (::poll(&p, 1, static_cast<int>(pause.count())) <= 0) return false;
                    char c;
                    return ::recv(d, &c, 1, 0) <= 0;
                };
                bool whole = d >= 0;
                for (std::size_t i = 0; whole && i < step.data.size(); ++i) {
                    if (clientLeft(step.every) || ::send(d, &step.data[i], 1, MSG_NOSIGNAL) != 1)
                        whole = false;
                }
                while (whole && step.data.empty() && !stop_) {
                    if (clientLeft(std::chrono::milliseconds(50))) whole = false;
                }
                if (d >= 0) ::close(d);
                if (whole) {
                    sendAll(fd, step.reply);
                    break;
                }
                // Without a complete transfer the rest of the script is dropped: commands are
                // still recorded but get no answer until the client leaves.
                std::string ignored;
                while (nextLine(ignored)) {
                }
                closeData();
                return;
            }
            case FakeStep::Kind::Silent: {
                std::string ignored;
                while (nextLine(ignored)) {
                }
                closeData();
                return;
            }
            case FakeStep::Kind::Drop:
                closeData();
                return;
        }
    }
    // Script done: record whatever else arrives (QUIT, usually) until the
    // client leaves, answering 221 to QUIT and 500 otherwise.
    std::string line;
    while (nextLine(line)) sendAll(fd, line == "QUIT" ? "221 Bye" : "500 Not in script");
    closeData();
}

}  // namespace vt::test
