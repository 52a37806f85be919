// The real vintrel window under a private X server and session bus, driven by
// WebKitWebDriver: it opens at its size, loads the embedded page, and the
// page's calls reach the host and come back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/json.hpp"

namespace vt {
namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;
using namespace std::chrono_literals;

// A child process, ended with SIGTERM when the test is done.
struct Child {
    // Stays -1 while there is no process to end; the destructor skips such an object, which also
    // covers a failed fork and a moved-from Child.
    pid_t pid = -1;
    Child() = default;
    // Forks and returns at once in the parent with the child's pid; everything after the pid test
    // runs only in the new process. keepFd is the one descriptor above stderr that the new program
    // inherits, and an empty log leaves the output where it was.
    Child(std::vector<std::string> argv, int keepFd = -1, const fs::path& log = {}) {
        pid = fork();
        if (pid != 0) return;
        // Makes the child the leader of a group whose id equals its pid. The destructor signals
        // -pid, which reaches the processes the child started only because this group exists.
        setpgid(0, 0);
        if (!log.empty()) {
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
        // Without this the program would inherit the test's other descriptors, such as the read
        // end of the pipe. The log's own descriptor goes too, its copies on stdout and stderr
        // being enough.
        for (int fd = 3; fd < 256; ++fd)
            if (fd != keepFd) close(fd);
        // execvp wants mutable pointers ending in a null one. They point into argv's strings,
        // which stay alive because argv is a by-value parameter.
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit ends the forked copy without running the test
        // program's exit handlers or flushing its buffers a second time.
        _exit(127);
    }
    // Leaves -1 behind, so a process is signalled and waited for by one owner only.
    Child(Child&& o) noexcept : pid(std::exchange(o.pid, -1)) {}
    // Swapping hands the old process to the right-hand side. With a temporary there, as in
    // `driver_ = Child()`, its destructor ends the old process before the next statement runs.
    Child& operator=(Child&& o) noexcept {
        std::swap(pid, o.pid);
        return *this;
    }
    ~Child() {
        if (pid <= 0) return;
        kill(-pid, SIGTERM);  // the whole group: the driver's app as well
        // Blocks until the direct child has exited and reaps it, so no zombie is left. Other
        // members of the group are signalled but not waited for.
        waitpid(pid, nullptr, 0);
    }
};

// Starts `argv` with a pipe on which it writes one line (Xvfb -displayfd,
// dbus-daemon --print-address) and returns that line.
std::string startAndReadLine(Child& child, std::vector<std::string> argv, const std::string& fdPlaceholder,
                             const fs::path& log) {
    int p[2];
    if (pipe(p) != 0) return {};
    for (auto& a : argv) {
        auto at = a.find(fdPlaceholder);
        // If the write end is descriptor 5, "--print-address=@FD@" becomes "--print-address=5".
        // The same number goes to Child as keepFd, so it is still open after the exec.
        if (at != std::string::npos) a.replace(at, fdPlaceholder.size(), std::to_string(p[1]));
    }
    child = Child(argv, p[1], log);
    // The parent must drop its copy of the write end before reading. Otherwise a child that dies
    // early would never produce end of file and the read loop would hang.
    close(p[1]);
    // Filled byte by byte up to a newline or end of file. A program that fails to start leaves it
    // empty, which SetUp turns into a failed assertion.
    std::string line;
    char c;
    while (read(p[0], &c, 1) == 1 && c != '\n') line += c;
    close(p[0]);
    return line;
}

// Binding to port 0 lets the kernel choose an unused port. The acceptor closes on return, which
// frees the number for the driver to bind.
std::uint16_t freePort() {
    boost::asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    return a.local_endpoint().port();
}

// Collects six bits per character and emits a byte whenever eight are waiting. "UE5H" goes 6, then
// 12 bits (emits 'P', keeps 4), 10 (emits 'N', keeps 2), 8 (emits 'G', keeps 0).
std::string base64Decode(const std::string& in) {
    std::string out;
    int bits = 0, value = 0;
    for (char c : in) {
        int d = c >= 'A' && c <= 'Z'   ? c - 'A'
                : c >= 'a' && c <= 'z' ? c - 'a' + 26
                : c >= '0' && c <= '9' ? c - '0' + 52
                : c == '+'             ? 62
                : c == '/'             ? 63
                                       : -1;
        // Padding and line breaks are skipped rather than ending the loop. Leftover bits short of
        // a byte are dropped: "UA==" gives just 'P', with four bits unused.
        if (d < 0) continue;
        value = (value << 6) | d;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xff);
        }
    }
    return out;
}

// A file that can't be opened reads as an empty string, not as an error.
std::string readFile(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class WindowTest : public ::testing::Test {
protected:
    // The environment has to be complete before each process starts, since children take a copy of
    // it at fork: directories first, then display, then bus, then the driver, which passes it all
    // on to the app. A failed assertion here skips the test body, but TearDown still runs.
    void SetUp() override {
        char tmpl[] = "/tmp/vt-window-XXXXXX";
        home_ = mkdtemp(tmpl);
        for (const char* var :
             {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            // HOME is the temporary directory itself; the others are subdirectories named after
            // their variable, such as <home>/XDG_CONFIG_HOME.
            fs::path dir = std::string(var) == "HOME" ? home_ : home_ / var;
            fs::create_directories(dir);
            fs::permissions(dir, fs::perms::owner_all);
            setenv(var, dir.c_str(), 1);
        }
        // GTK could otherwise pick a running Wayland session over the private X server, and the
        // window would open on the real desktop.
        unsetenv("WAYLAND_DISPLAY");
        // Data of the application's former identifier, for the start-up migration.
        fs::create_directories(home_ / "XDG_CONFIG_HOME" / "app.skellan.ftp");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the app starts.
        std::ofstream(home_ / "XDG_CONFIG_HOME" / "app.skellan.ftp" / "sites.json") << "[]";

        std::string display = startAndReadLine(
            xvfb_, {"Xvfb", "-displayfd", "@FD@", "-screen", "0", "1400x900x24", "-nolisten", "tcp"}, "@FD@",
            home_ / "servers.log");
        ASSERT_FALSE(display.empty()) << "Xvfb did not start";
        // Xvfb picks a free display and writes only its number, so "99" becomes ":99".
        setenv("DISPLAY", (":" + display).c_str(), 1);
        std::string bus =
            startAndReadLine(dbus_, {"dbus-daemon", "--session", "--nofork", "--print-address=@FD@"}, "@FD@",
                             home_ / "servers.log");
        ASSERT_FALSE(bus.empty()) << "dbus-daemon did not start";
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);

        // The app inherits the driver's output: its console lines land here.
        port_ = freePort();
        driver_ = Child({"WebKitWebDriver", "--port=" + std::to_string(port_)}, -1, log());
        // Waits up to ten seconds. If the driver never answers, the session request below throws
        // on connecting and the test fails there.
        for (int i = 0; i < 100 && !driverUp(); ++i) std::this_thread::sleep_for(100ms);

        // The browserOptions capability makes the driver launch the vintrel executable in place of
        // a browser, with no extra arguments.
        Json caps = {
            {"capabilities",
             {{"alwaysMatch",
               {{"webkitgtk:browserOptions", {{"binary", VT_VINTREL_EXE}, {"args", Json::array()}}}}}}}};
        Json created = call(http::verb::post, "/session", caps);
        ASSERT_TRUE(created["value"].contains("sessionId")) << created.dump();
        session_ = "/session/" + created["value"]["sessionId"].get<std::string>();
        // The page has loaded once the transport script and the page's own
        // script have run.
        for (int i = 0; i < 150; ++i) {
            // Comparing with true also treats a driver error, which arrives as an object, as "not
            // yet". The loop gives up after about fifteen seconds without failing; the tests' own
            // checks then report what is missing.
            if (script(
                    "return document.readyState === 'complete' && typeof window.__VINTREL__ === 'object'") ==
                true)
                break;
            std::this_thread::sleep_for(100ms);
        }
    }

    // Deleting the session comes first, while the driver can still answer. The driver goes before
    // the bus and display its app depends on, and the directory last, because the processes log
    // into it.
    void TearDown() override {
        if (!session_.empty()) call(http::verb::delete_, session_, nullptr);
        driver_ = Child();
        dbus_ = Child();
        xvfb_ = Child();
        std::error_code ec;
        fs::remove_all(home_, ec);
    }

    fs::path log() const { return home_ / "driver.log"; }

    // A refused connection throws while the driver is still starting, and that counts as "not up"
    // so SetUp can keep polling.
    bool driverUp() {
        try {
            return call(http::verb::get, "/status", nullptr)["value"]["ready"] == true;
        } catch (const std::exception&) {
            return false;
        }
    }

    // Sends one blocking request on a fresh connection and parses the reply. A null body means
    // none is sent, as for GET and DELETE. The HTTP status is not looked at: WebDriver errors come
    // back as JSON under "value", so callers see them as an unexpected value.
    Json call(http::verb verb, const std::string& target, const Json& body) {
        boost::asio::io_context io;
        beast::tcp_stream stream(io);
        stream.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port_));
        http::request<http::string_body> req(verb, target, 11);
        req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
        if (!body.is_null()) {
            req.set(http::field::content_type, "application/json");
            req.body() = body.dump();
        }
        // Derives Content-Length from the body, so it must follow the body's assignment.
        req.prepare_payload();
        http::write(stream, req);
        beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(stream, buffer, res);
        return Json::parse(res.body());
    }

    // The driver runs `source` as a function body, so it needs an explicit `return` to give back a
    // value; `args` appear there as `arguments`.
    Json script(const std::string& source, Json args = Json::array()) {
        return call(http::verb::post, session_ + "/execute/sync",
                    {{"script", source}, {"args", args}})["value"];
    }
    // Runs `source`, which ends by calling the last argument with its result.
    Json asyncScript(const std::string& source, Json args = Json::array()) {
        return call(http::verb::post, session_ + "/execute/async",
                    {{"script", source}, {"args", args}})["value"];
    }
    // A host command through the page's own transport: {"ok": v} or {"err": text}.
    Json invoke(const std::string& cmd, const Json& args) {
        // The driver appends its callback after the supplied arguments: the command is
        // arguments[0], its arguments arguments[1], and the callback arguments[2]. Scripts sent
        // without arguments find it at arguments[0].
        return asyncScript(
            "const done = arguments[2];"
            "window.__VINTREL__.invoke(arguments[0], arguments[1]).then(v => done({ok: v}), e => done({err: "
            "e}));",
            Json::array({cmd, args}));
    }

    fs::path home_;
    Child xvfb_, dbus_, driver_;
    std::uint16_t port_ = 0;
    // Holds the "/session/<id>" prefix of later requests; empty means no session was created, so
    // TearDown has none to delete.
    std::string session_;
};

TEST_F(WindowTest, OpensThePageAndCommandsRoundTrip) {
    ASSERT_FALSE(session_.empty());
    EXPECT_EQ(script("return document.title"), "Vintrel FTP");
    EXPECT_EQ(script("return [window.innerWidth, window.innerHeight]"), Json::array({1280, 780}));
    EXPECT_EQ(script("return location.href.startsWith('app://main/')"), true);
    EXPECT_EQ(script("return window.__VINTREL__.platform"), "linux");
    EXPECT_TRUE(fs::exists(home_ / "XDG_CONFIG_HOME" / "app.vintrel.ftp" / "sites.json"))
        << "start-up migration";
    // `every` is true for an empty list, so the length is tested as well.
    EXPECT_EQ(script("const sheets = [...document.styleSheets];"
                     "return sheets.length > 0 && sheets.every(s => s.cssRules.length > 0)"),
              true)
        << "the page's style sheets did not load";

    EXPECT_EQ(invoke("local_home", Json::object()), Json({{"ok", home_.string()}}));
    std::ofstream(home_ / "marker.txt") << "x";
    Json listed = invoke("local_list", {{"path", home_.string()}});
    ASSERT_TRUE(listed.contains("ok")) << listed.dump();
    EXPECT_EQ(listed["ok"]["path"], home_.string());
    // The directory also holds the logs and the XDG directories, so the marker is searched for
    // rather than expected at a fixed place.
    bool found = false;
    for (const Json& e : listed["ok"]["entries"]) found = found || e["name"] == "marker.txt";
    EXPECT_TRUE(found);
    EXPECT_EQ(invoke("no_such_command", Json::object()), Json({{"err", "unknown command no_such_command"}}));

    // The window's own facilities.
    EXPECT_EQ(asyncScript("window.__VINTREL__.window.isFullscreen().then(arguments[0])"), false);
    // The media query is read as soon as the promise resolves, so the theme must already be in
    // effect by then. A rejection passes its error to done, which doesn't equal true.
    EXPECT_EQ(
        asyncScript("const done = arguments[0]; window.__VINTREL__.window.setTheme('dark')"
                    ".then(() => done(matchMedia('(prefers-color-scheme: dark)').matches), e => done(e))"),
        true);
    EXPECT_EQ(asyncScript("const done = arguments[0]; window.__VINTREL__.window.setTheme(null)"
                          ".then(() => done('ok'), e => done(e))"),
              "ok");
    // Arrow functions have no `arguments` of their own, so arguments[0] inside them is still the
    // driver's callback.
    EXPECT_EQ(
        asyncScript(
            "window.__VINTREL__.window.setTheme('sepia').then(() => arguments[0]('resolved'), arguments[0])"),
        "theme must be \"light\", \"dark\" or null");

    // Two animation frames, so the screenshot shows the page as it is now.
    asyncScript("requestAnimationFrame(() => requestAnimationFrame(() => arguments[0]()))");
    Json shot = call(http::verb::get, session_ + "/screenshot", nullptr);
    std::string png = base64Decode(shot["value"].get<std::string>());
    ASSERT_GT(png.size(), 1000u);
    // A PNG file begins with the byte 0x89 followed by these three letters, hence offset 1.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // Written outside home_, so the picture outlives TearDown.
    std::ofstream(fs::path(VT_SCREENSHOT_DIR) / "window-screenshot.png", std::ios::binary) << png;
}

// Messages reach the page as text it parses itself; a listing too large to
// parse within a frame shows its head first, and names that look like the
// reply's own structure must come through as the names they are.
TEST_F(WindowTest, LargeListingsArriveWholeWithTheirHeadFirst) {
    ASSERT_FALSE(session_.empty());
    const fs::path dir = home_ / "big";
    fs::create_directory(dir);
    const std::vector<std::string> odd = {"a \"quoted\" \\ name", "a\u2028b\u2029c", "x\"},{\"name\":\"y",
                                          "\xF0\x9F\x93\x81 folder", "<script>&amp;<b>"};
    for (const auto& n : odd) std::ofstream(dir / n) << "x";
    const std::string pad(60, 'p');
    // Starting at 100000 keeps every number six digits long. Each name has 1 + 6 + 60 = 67
    // characters, so the 9000 names alone come to about 600 kB.
    for (int i = 0; i < 9000; ++i) std::ofstream(dir / ("f" + std::to_string(100000 + i) + pad));

    // head stays null unless the preview callback runs before the promise resolves, and the null
    // is passed on so that the is_array check below catches it.
    Json got = asyncScript(
        "const done = arguments[1]; let head = null;"
        "window.__VINTREL__.invoke('local_list', {path: arguments[0]}, {preview: p => { head = p; }})"
        ".then(v => done({head: head && head.entries.map(e => e.name), names: v.entries.map(e => e.name)}),"
        "      e => done({err: String(e)}));",
        Json::array({dir.string()}));
    ASSERT_FALSE(got.contains("err")) << got.dump();
    const Json& names = got["names"];
    // An exact count shows that no name was lost, doubled or split in two: 5 + 9000 = 9005.
    ASSERT_EQ(names.size(), odd.size() + 9000);
    for (const auto& n : odd) EXPECT_NE(std::find(names.begin(), names.end(), Json(n)), names.end()) << n;
    ASSERT_TRUE(got["head"].is_array()) << "no head before the whole listing";
    ASSERT_GT(got["head"].size(), 0u);
    // The head must be a prefix of the full listing in the same order, not just a subset of it.
    for (std::size_t i = 0; i < got["head"].size(); ++i) EXPECT_EQ(got["head"][i], names[i]) << i;
}

TEST_F(WindowTest, StaysOnItsOwnPageWithinItsPolicy) {
    ASSERT_FALSE(session_.empty());
    // Loading the page broke no rule of its policy and no other security
    // rule (a style sheet or script served with the wrong type)...
    const std::string console = readFile(log());
    EXPECT_EQ(console.find("Content Security Policy"), std::string::npos) << console;
    EXPECT_EQ(console.find("SECURITY ERROR"), std::string::npos) << console;
    // ...and a broken rule would have shown in the same log.
    EXPECT_EQ(asyncScript("fetch('http://127.0.0.1:9/').then(() => arguments[0]('fetched'), () => "
                          "arguments[0]('refused'))"),
              "refused");
    // The message crosses from the app to the log file on its own time. The log check matters
    // because a fetch to a port with no listener would be refused even without a policy.
    std::this_thread::sleep_for(200ms);
    EXPECT_NE(readFile(log()).find("Content Security Policy"), std::string::npos) << readFile(log());

    // What a file dropped onto the window, a link or a script would do: the
    // view keeps its page and opens no other window.
    for (const char* away : {"https://example.com/", "about:blank", "app://other/index.html"}) {
        script(std::string("location.href = '") + away + "'");
        // Assigning location only starts a navigation, so one that was allowed needs time to show.
        std::this_thread::sleep_for(300ms);
        // Yields "object" only if both hold: the address is still the app's and the transport
        // object still exists. A changed address gives false instead.
        EXPECT_EQ(script("return location.href.startsWith('app://main/') && typeof window.__VINTREL__"),
                  "object")
            << away;
    }
    script("window.open('https://example.com/')");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(call(http::verb::get, session_ + "/window/handles", nullptr)["value"].size(), 1u);
}

TEST_F(WindowTest, ResizesWithinItsMinimumAndTellsThePage) {
    ASSERT_FALSE(session_.empty());
    // The callback fires once onResized has resolved, so the listener is in place before the first
    // resize.
    asyncScript(
        "window.__sizes = []; window.__VINTREL__.window.onResized(s => window.__sizes.push(s)).then(() => "
        "arguments[0]())");

    call(http::verb::post, session_ + "/window/rect", {{"width", 1000}, {"height", 640}});
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(script("return [window.innerWidth, window.innerHeight]"), Json::array({1000, 640}));
    // A resize may report several sizes on the way, so only the last one is compared.
    EXPECT_EQ(script("const s = window.__sizes.at(-1); return [s.width, s.height]"),
              Json::array({1000, 640}));

    // Both dimensions lie below the minimum, so the window must stop at 820 by 520 and report that
    // size, not the requested one.
    call(http::verb::post, session_ + "/window/rect", {{"width", 400}, {"height", 300}});
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(script("return [window.innerWidth, window.innerHeight]"), Json::array({820, 520}));
    EXPECT_EQ(script("const s = window.__sizes.at(-1); return [s.width, s.height]"), Json::array({820, 520}));
}

// A right-click shows the page's own menu, never the engine's (Back, Reload…),
// and a reload never wipes the page with its session, transfers and log.
TEST_F(WindowTest, RightClickOpensOurMenuAndReloadIsRefused) {
    ASSERT_FALSE(session_.empty());
    // The local listing arrives after the page has loaded, so its first row is awaited for up to
    // ten seconds.
    for (int i = 0; i < 100 && script("return !!document.querySelector('.pane-local .entry-row')") != true;
         ++i)
        std::this_thread::sleep_for(100ms);
    Json row = call(http::verb::post, session_ + "/element",
                    {{"using", "css selector"}, {"value", ".pane-local .entry-row"}})["value"];
    ASSERT_TRUE(row.is_object() && !row.empty()) << row.dump();
    // With an element as origin, x and y count from its centre, so 0, 0 is the middle of the row.
    // Button 2 is the right one.
    Json mouse = {
        {"type", "pointer"},
        {"id", "mouse"},
        {"parameters", {{"pointerType", "mouse"}}},
        {"actions",
         Json::array({{{"type", "pointerMove"}, {"duration", 0}, {"origin", row}, {"x", 0}, {"y", 0}},
                      {{"type", "pointerDown"}, {"button", 2}},
                      {{"type", "pointerUp"}, {"button", 2}}})}};
    call(http::verb::post, session_ + "/actions", {{"actions", Json::array({mouse})}});
    Json labels;
    for (int i = 0; i < 50; ++i) {
        labels = script(
            "return [...document.querySelectorAll('.context-menu [role=menuitem]')].map(e => e.textContent)");
        if (!labels.empty()) break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(labels.is_array() && !labels.empty()) << "no menu of ours";
    EXPECT_NE(std::find(labels.begin(), labels.end(), Json("Copy path")), labels.end()) << labels.dump();

    // A property on window is lost with its document, so it survives only if no reload takes
    // place.
    script("window.__stayed = 42");
    // A refused reload may never count as loaded, so the driver's wait is cut to two seconds. The
    // reply to the refresh is ignored, as a timeout is acceptable there.
    call(http::verb::post, session_ + "/timeouts", {{"pageLoad", 2000}});
    call(http::verb::post, session_ + "/refresh", Json::object());
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(script("return window.__stayed"), 42) << "the page was reloaded";
}

// Without a display the app must say so in one line, not abort inside GTK.
TEST(WindowWithoutDisplay, FailsWithOneClearLine) {
    char tmpl[] = "/tmp/vt-nodisplay-XXXXXX";
    const fs::path home = mkdtemp(tmpl);
    fs::create_directories(home / "app.skellan.ftp");
    std::ofstream(home / "app.skellan.ftp" / "sites.json") << "[]";
    // `env -u` removes the variables for this one process only. Standard error is merged into the
    // pipe, so stray toolkit warnings would show up in the line count below.
    std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY HOME='" + home.string() + "' XDG_CONFIG_HOME='" +
                          home.string() + "' '" + VT_VINTREL_EXE + "' 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    int status = pclose(p);
    // An abort could not pass for this: a shell reports SIGABRT as 134, and a process killed
    // directly has no exit code of 1.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(out.starts_with("error while running Vintrel FTP: cannot open a display")) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_FALSE(fs::exists(home / "app.vintrel.ftp")) << "the start-up migration ran without a window";
    fs::remove_all(home);
}

}  // namespace
}  // namespace vt
