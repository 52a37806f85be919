// The real vintrel-bridge executable: its first line, a real command over the
// WebSocket, refusals, and that it listens on loopback only.
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "core/json.hpp"
#include "fake_ftp_server.hpp"
#include "loopback_client.hpp"

namespace vt {
namespace {

namespace fs = std::filesystem;
using test::httpGet;
using test::WsClient;

// A folder of its own, removed at the end; also the child's HOME and
// XDG_CONFIG_HOME, so nothing of the real user is read or written.
struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/vt-bridge-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

class Bridge {
public:
    explicit Bridge(const fs::path& home, std::vector<std::string> args = {}) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            setenv("HOME", home.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(VT_BRIDGE_EXE)};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(VT_BRIDGE_EXE, argv.data());
            _exit(127);
        }
        close(out[1]);
        out_ = fdopen(out[0], "r");
        char line[512] = {};
        if (out_ && std::fgets(line, sizeof line, out_)) firstLine_ = line;
        std::smatch m;
        if (std::regex_match(firstLine_, m,
                             std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)\n)"))) {
            port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
            token_ = m[2];
        }
    }
    ~Bridge() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_) std::fclose(out_);
    }
    // SIGTERM, then the exit status (-1 when it did not exit normally within
    // `limit`, in which case it is killed).
    int quit(std::chrono::seconds limit) {
        kill(pid_, SIGTERM);
        int status = 0;
        auto until = std::chrono::steady_clock::now() + limit;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                pid_ = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Resident memory in KiB, from /proc.
    long rssKiB() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
        return -1;
    }
    const std::string& firstLine() const { return firstLine_; }
    std::uint16_t port() const { return port_; }
    const std::string& token() const { return token_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    std::string firstLine_;
    std::uint16_t port_ = 0;
    std::string token_;
};

// AddressSanitizer's allocator holds freed memory back on purpose, so memory
// figures are only measured in the plain build.
#if defined(__SANITIZE_ADDRESS__)
#define VT_SKIP_MEMORY_FIGURES() GTEST_SKIP() << "memory figures mean nothing under AddressSanitizer"
#else
#define VT_SKIP_MEMORY_FIGURES() (void)0
#endif

std::uint16_t freePort() {
    boost::asio::io_context io;
    test::tcp::acceptor a(io, test::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    return a.local_endpoint().port();
}

TEST(BridgeProcess, PrintsItsAddressAndAnswersLocalList) {
    TempDir home;
    fs::create_directory(home.path / "list");
    fs::create_directory(home.path / "list" / "b-folder");
    std::ofstream(home.path / "list" / "a.txt") << "hello";

    Bridge bridge(home.path);
    ASSERT_NE(bridge.port(), 0) << "first line: " << bridge.firstLine();
    EXPECT_GE(bridge.token().size(), 32u);

    auto ws = WsClient::open(bridge.port(), "/ipc?token=" + bridge.token(), bridge.origin());
    ASSERT_EQ(ws->refusedWith, 0u);
    const std::string dir = (home.path / "list").string();
    ws->send(Json{{"id", 1}, {"cmd", "local_list"}, {"args", {{"path", dir}}}}.dump());
    Json reply = Json::parse(ws->receive());
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    EXPECT_EQ(reply["id"], 1);
    const Json& listing = reply["ok"];
    EXPECT_EQ(listing["path"], dir);
    EXPECT_EQ(listing["parent"], home.path.string());
    ASSERT_EQ(listing["entries"].size(), 2u);
    EXPECT_EQ(listing["entries"][0]["name"], "b-folder");  // folders first
    EXPECT_EQ(listing["entries"][0]["kind"], "dir");
    EXPECT_EQ(listing["entries"][1]["name"], "a.txt");
    EXPECT_EQ(listing["entries"][1]["size"], 5);

    ws->send(R"({"id":2,"cmd":"no_such_command","args":{}})");
    EXPECT_EQ(ws->receive(), R"({"id":2,"err":"unknown command no_such_command"})");
}

TEST(BridgeProcess, RefusesStrangers) {
    TempDir home;
    Bridge bridge(home.path);
    ASSERT_NE(bridge.port(), 0) << "first line: " << bridge.firstLine();
    EXPECT_EQ(httpGet(bridge.port(), "/").status, 403u);
    EXPECT_EQ(httpGet(bridge.port(), "/?token=" + std::string(bridge.token().size(), '0')).status, 403u);
    EXPECT_EQ(httpGet(bridge.port(), "/?token=" + bridge.token()).status, 200u);
    EXPECT_EQ(WsClient::open(bridge.port(), "/ipc?token=0", bridge.origin())->refusedWith, 403u);
    EXPECT_EQ(
        WsClient::open(bridge.port(), "/ipc?token=" + bridge.token(), "http://example.com")->refusedWith,
        403u);
}

TEST(BridgeProcess, TakesTheGivenPortAndANewTokenEachRun) {
    TempDir home;
    const std::uint16_t port = freePort();
    Bridge first(home.path, {"--port", std::to_string(port)});
    EXPECT_EQ(first.port(), port) << first.firstLine();
    Bridge second(home.path);
    ASSERT_NE(second.port(), 0);
    EXPECT_NE(first.token(), second.token());
}

// Quitting stops every session thread before the objects they use go away:
// a download in progress is cancelled and a connect to a silent server is
// cut short, and the process exits at once and cleanly (the sanitizer build
// reports any use after free as a failed exit).
TEST(BridgeProcess, QuitsCleanlyMidTransferAndMidConnect) {
    using namespace test::fake;
    using test::FakeStep;
    std::vector<FakeStep> browse = login();
    browse.push_back(on("PWD", "257 \"/\""));
    std::vector<FakeStep> worker = login();
    for (FakeStep step : {on("SIZE /big", "213 100000"), pasv(),
                          trickle("RETR /big", std::string(100000, 'x'), std::chrono::milliseconds(50))})
        worker.push_back(step);
    test::FakeFtpServer busy({browse, worker});
    test::FakeFtpServer silent({{FakeStep{FakeStep::Kind::Silent, "", "", "", ""}}});
    auto connectTo = [](int id, std::uint16_t port) {
        return Json{{"id", id},
                    {"cmd", "connect"},
                    {"args", {{"params", {{"protocol", "ftp"}, {"host", "127.0.0.1"}, {"port", port}}}}}}
            .dump();
    };

    TempDir home;
    {
        Bridge bridge(home.path);
        ASSERT_NE(bridge.port(), 0) << "first line: " << bridge.firstLine();
        auto ws = WsClient::open(bridge.port(), "/ipc?token=" + bridge.token(), bridge.origin());
        ws->send(connectTo(1, busy.port()));
        // The server dialogue comes as log events before the reply.
        Json connected = Json::parse(ws->receive());
        while (connected.contains("event")) connected = Json::parse(ws->receive());
        ASSERT_TRUE(connected.contains("ok")) << connected.dump();
        ws->send(Json{{"id", 2},
                      {"cmd", "enqueue_transfer"},
                      {"args",
                       {{"sessionId", connected["ok"]["sessionId"]},
                        {"direction", "download"},
                        {"localPath", (home.path / "big").string()},
                        {"remotePath", "/big"},
                        {"isDir", false}}}}
                     .dump());
        // Wait until the file is on its way.
        for (int i = 0; i < 50; ++i) {
            Json msg = Json::parse(ws->receive());
            if (msg.contains("event") && msg["payload"]["state"] == "active" &&
                !msg["payload"]["current"].is_null())
                break;
        }
        EXPECT_EQ(bridge.quit(std::chrono::seconds(5)), 0) << "mid-transfer";
    }
    {
        Bridge bridge(home.path);
        ASSERT_NE(bridge.port(), 0) << "first line: " << bridge.firstLine();
        auto ws = WsClient::open(bridge.port(), "/ipc?token=" + bridge.token(), bridge.origin());
        ws->send(connectTo(1, silent.port()));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(bridge.quit(std::chrono::seconds(5)), 0) << "mid-connect";
    }
}

// A client that asks and never reads its answers is no longer read once a few
// MiB wait for it, so the bridge's memory stays bounded. Each answer here is
// some 150 KB; 1,500 of them would be over 200 MB. The bound leaves room for
// the answers still being built when reading stops (up to 64 calls at once,
// each listing's JSON several times its text while it is made), which put the
// growth between 48 and 66 MiB on a busy machine.
TEST(BridgeProcess, ClientThatNeverReadsIsHeldBack) {
    VT_SKIP_MEMORY_FIGURES();
    TempDir home;
    fs::create_directory(home.path / "many");
    for (int i = 0; i < 1500; ++i)
        std::ofstream(home.path / "many" / ("file-with-a-longish-name-" + std::to_string(i)));
    Bridge bridge(home.path);
    ASSERT_NE(bridge.port(), 0) << "first line: " << bridge.firstLine();
    auto ws = WsClient::open(bridge.port(), "/ipc?token=" + bridge.token(), bridge.origin());
    ws->send(
        Json{{"id", 0}, {"cmd", "local_list"}, {"args", {{"path", (home.path / "many").string()}}}}.dump());
    ASSERT_TRUE(Json::parse(ws->receive()).contains("ok"));
    const long idle = bridge.rssKiB();

    const std::string request =
        Json{{"id", 1}, {"cmd", "local_list"}, {"args", {{"path", (home.path / "many").string()}}}}.dump();
    for (int i = 0; i < 1500; ++i) ws->send(request);
    long peak = 0;
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        peak = std::max(peak, bridge.rssKiB());
    }
    EXPECT_LT(peak - idle, 96 * 1024) << "idle " << idle << " KiB, peak " << peak << " KiB";
}

// After a large listing has gone out, the memory it took goes back to the
// system: the bridge returns to within 50 MiB of its size before it.
TEST(BridgeProcess, MemoryOfALargeListingIsHandedBack) {
    VT_SKIP_MEMORY_FIGURES();
    TempDir home;
    fs::create_directory(home.path / "many");
    for (int i = 0; i < 60000; ++i)
        std::ofstream(home.path / "many" /
                      ("a-file-with-a-rather-long-name-to-make-the-listing-large-" + std::to_string(i)));
    Bridge bridge(home.path);
    ASSERT_NE(bridge.port(), 0) << "first line: " << bridge.firstLine();
    auto ws = WsClient::open(bridge.port(), "/ipc?token=" + bridge.token(), bridge.origin());
    ws->send(R"({"id":0,"cmd":"local_home","args":{}})");
    ASSERT_TRUE(Json::parse(ws->receive()).contains("ok"));
    const long idle = bridge.rssKiB();
    for (int id = 1; id <= 3; ++id) {
        ws->send(Json{{"id", id}, {"cmd", "local_list"}, {"args", {{"path", (home.path / "many").string()}}}}
                     .dump());
        Json reply = Json::parse(ws->receive());
        ASSERT_EQ(reply["ok"]["entries"].size(), 60000u);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long after = bridge.rssKiB();
    EXPECT_LT(after - idle, 50 * 1024) << "idle " << idle << " KiB, after " << after << " KiB";
}

// Every address of this machine other than loopback must refuse connections.
TEST(BridgeProcess, IsNotReachableOnOtherAddresses) {
    TempDir home;
    Bridge bridge(home.path);
    ASSERT_NE(bridge.port(), 0);

    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    int tried = 0;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6))
            continue;
        sockaddr_storage addr{};
        socklen_t len;
        if (i->ifa_addr->sa_family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(&addr);
            *in = *reinterpret_cast<sockaddr_in*>(i->ifa_addr);
            if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
            in->sin_port = htons(bridge.port());
            len = sizeof(sockaddr_in);
        } else {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
            *in6 = *reinterpret_cast<sockaddr_in6*>(i->ifa_addr);
            if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) continue;
            in6->sin6_port = htons(bridge.port());
            len = sizeof(sockaddr_in6);
        }
        int fd = socket(addr.ss_family, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
        int err = errno;
        close(fd);
        ++tried;
        EXPECT_NE(rc, 0) << "reachable on interface " << i->ifa_name;
        if (rc != 0) {
            EXPECT_EQ(err, ECONNREFUSED) << i->ifa_name;
        }
    }
    freeifaddrs(list);
    if (tried == 0) GTEST_SKIP() << "this machine has no address besides loopback";
}

}  // namespace
}  // namespace vt
