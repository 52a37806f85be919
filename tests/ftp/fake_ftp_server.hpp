#pragma once
// A scripted FTP server for the replies and faults real servers won't
// produce on cue. Each accepted control connection plays the next script: a
// list of steps, each waiting for one command line and answering it. Every
// command line received is recorded, so tests compare the exact transcript.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vt::test {

struct FakeStep {
    enum class Kind {
        Greet,    // sent as soon as the connection is accepted
        Reply,    // answer the command with `reply`
        Pasv,     // open a data listener; answer 227 naming `host` (default ours) and its port
        Epsv,     // open a data listener; answer 229 with its port
        Port,     // active mode: note the PORT address, answer 200; the next Send
                  // first connects from `data` (another loopback address) and
                  // offers "INTRUDER", then connects from 127.0.0.1
        Send,     // answer 150, send `data` on the data connection, close it, answer `reply`
        Receive,  // answer 150, read the data connection to its end, answer `reply`
        Trickle,  // answer 150, send `data` a byte every `every` on the data connection,
                  // then answer `reply`; with no `data`, the data connection stays silent.
                  // A client that gives up meets a control connection gone silent too.
        Silent,   // never answer; wait until the client goes away
        Drop,     // close the control connection without answering
    };
    Kind kind = Kind::Reply;
    std::string command;                 // the command line expected (recorded either way)
    std::string reply;                   // raw reply text; "\r\n" is added to a text without line end
    std::string data;                    // Send: the bytes; Pasv: the address to announce, e.g. "10,9,8,7"
    std::string opening;                 // Send: the 150 reply, when not the plain default
    std::chrono::milliseconds every{0};  // Trickle: the pause before each byte
};

namespace fake {
inline FakeStep greet(std::string reply) { return {FakeStep::Kind::Greet, "", std::move(reply), "", ""}; }
inline FakeStep on(std::string command, std::string reply) {
    return {FakeStep::Kind::Reply, std::move(command), std::move(reply), "", ""};
}
inline FakeStep pasv(std::string announce = "127,0,0,1") {
    return {FakeStep::Kind::Pasv, "PASV", "", std::move(announce), ""};
}
inline FakeStep epsv() { return {FakeStep::Kind::Epsv, "EPSV", "", "", ""}; }
inline FakeStep port(std::string command, std::string intruderFrom) {
    return {FakeStep::Kind::Port, std::move(command), "200 PORT ok", std::move(intruderFrom), ""};
}
inline FakeStep send(std::string command, std::string data, std::string final = "226 Transfer complete") {
    return {FakeStep::Kind::Send, std::move(command), std::move(final), std::move(data), ""};
}
// Send, opening with a 150 reply of our own (one that announces a size, say).
inline FakeStep sendAfter(std::string opening, std::string command, std::string data,
                          std::string final = "226 Transfer complete") {
    return {FakeStep::Kind::Send, std::move(command), std::move(final), std::move(data), std::move(opening)};
}
inline FakeStep receive(std::string command, std::string final = "226 Transfer complete") {
    return {FakeStep::Kind::Receive, std::move(command), std::move(final), "", ""};
}
inline FakeStep trickle(std::string command, std::string data, std::chrono::milliseconds every,
                        std::string final = "226 Transfer complete") {
    return {FakeStep::Kind::Trickle, std::move(command), std::move(final), std::move(data), "", every};
}
inline FakeStep silent(std::string command) {
    return {FakeStep::Kind::Silent, std::move(command), "", "", ""};
}
inline FakeStep drop(std::string command) { return {FakeStep::Kind::Drop, std::move(command), "", "", ""}; }
// The usual opening: greeting, USER/PASS, TYPE I, and FEAT listing neither
// MLST nor UTF8.
std::vector<FakeStep> login(const std::string& user = "u", const std::string& password = "p");
}  // namespace fake

class FakeFtpServer {
public:
    // One script per control connection, in order of arrival. Listens on
    // 127.0.0.1, or ::1 when ipv6 is set.
    explicit FakeFtpServer(std::vector<std::vector<FakeStep>> scripts, bool ipv6 = false);
    ~FakeFtpServer();
    FakeFtpServer(const FakeFtpServer&) = delete;
    FakeFtpServer& operator=(const FakeFtpServer&) = delete;

    std::uint16_t port() const { return port_; }
    // Commands received, one list per connection.
    std::vector<std::vector<std::string>> transcripts();
    // Bytes received by Receive steps, in order.
    std::vector<std::string> received();
    // Steps whose command did not match what arrived ("expected X, got Y").
    std::vector<std::string> mismatches();

private:
    void run();
    void serve(int fd, const std::vector<FakeStep>& script, std::size_t index);

    std::vector<std::vector<FakeStep>> scripts_;
    bool ipv6_;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::vector<std::string>> transcripts_;
    std::vector<std::string> received_;
    std::vector<std::string> mismatches_;
};

}  // namespace vt::test
